#pragma once
// Files dropped on the window, as SDL reports them: one drop is a begin, its files and a
// complete. Only the first file of a drop is kept; the app opens one file at a time. [ui thread]

#include <SDL_events.h>

#include <filesystem>
#include <optional>

namespace pel::ui {

class Drops {
  public:
    // Takes the event when it belongs to a drop (and frees SDL's copy of its text). True when
    // it did.
    bool feed(const SDL_Event& event);
    // The first file of the latest drop not yet taken.
    std::optional<std::filesystem::path> take();

  private:
    bool file_in_this_drop_ = false;
    std::optional<std::filesystem::path> pending_;
};

} // namespace pel::ui
