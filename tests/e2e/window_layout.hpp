#pragma once
// Where the controls that the stem-mode and download runs click are, in window coordinates.
// Measured from headless frames of the same main window at the real window's size, so a change
// of layout moves the clicks with it instead of breaking them.

#include <filesystem>
#include <string>

namespace pel::e2e {

struct Spot {
    int x = -1;
    int y = -1;
    bool found() const { return x >= 0 && y >= 0; }
    std::string sx() const { return std::to_string(x); }
    std::string sy() const { return std::to_string(y); }
};

/// A rectangle of the window, for pixel captures.
struct Area {
    int x = 0, y = 0, w = 0, h = 0;
};

struct StemsLayout {
    Spot recent_link;       ///< the empty state's first recent file (`track`)
    Spot open_from_url;     ///< the empty state's "Open from URL…"
    Spot url_field;         ///< the URL sheet's address field
    Spot download_and_open; ///< the URL sheet's "Download & Open"
    Spot mute_instruments;  ///< the Stems card with `track` open
    Spot separate;          ///< the "Separate Stems" sheet's "Separate"
    Spot drums;             ///< the Drums toggle once six stems are loaded
    Spot delete_stem_files; ///< the Stems card's "Delete stem files" in stem mode
    Spot working_cancel;    ///< the sheet's "Cancel" while a separation runs
    Spot settings;          ///< the top bar's settings button
    Spot delete_all_stems;  ///< the settings window's "Delete all stems…"
    Area stems_card;        ///< the toggles and buttons of the Stems card in stem mode
    std::string missing;    ///< what could not be found, empty when all was
};

/// Draws the window without a display with `track` (decodable, any length) open and reads where
/// each control landed.
StemsLayout measure_stems_layout(const std::filesystem::path& track);

} // namespace pel::e2e
