#pragma once
// The transport card's row: region start, play/pause, stop, the position and length, and the
// seek step with its two step buttons. [ui thread]

#include <cstdint>
#include <pel/host/audio_host.hpp>
#include <pel/audio/transport.hpp>

namespace pel::ui::transport_row {

// The seek step `delta` whole seconds away, kept within 1..10 s, in milliseconds.
std::int64_t stepped_seek_ms(std::int64_t seek_step_ms, int delta);

// Draws the row; every button is disabled unless `enabled`.
void row(bool enabled, AudioHost& audio);

} // namespace pel::ui::transport_row
