#pragma once
// Editing records of the numeric entry fields. Minimal stand-ins: the panels that edit them
// bring the full records.

#include <string>

namespace pel::ui {

struct FieldState {
    std::string text; // what is being typed
    double shown = 0; // the value the field showed when editing began
    bool editing = false;
};

struct TimePicker {
    FieldState minutes, seconds, millis;
};

} // namespace pel::ui
