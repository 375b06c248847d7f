#pragma once
// The practice cards on a synthetic three-minute track, for pel-ui-preview --panels.

namespace pel::tools {

// Draws one frame of the practice cards. The state lives for the program's lifetime.
void panels_screen();

} // namespace pel::tools
