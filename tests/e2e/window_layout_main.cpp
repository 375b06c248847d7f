// Prints where the stem-mode and download controls are, as shell assignments, for
// scripts/stem_screenshots.sh:  pel_window_layout TRACK  →  MUTE_X=674 MUTE_Y=368 ...
#include "window_layout.hpp"

#include <iostream>

// Exits with 2 unless exactly one track path is given, because the layout is measured with that
// track open.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: pel_window_layout TRACK\n";
        return 2;
    }
    const auto l = pel::e2e::measure_stems_layout(argv[1]);
    // Prints NAME_X and NAME_Y only for controls that were drawn, so the script gets no assignment
    // for a control it cannot click.
    const auto put = [](const char* name, const pel::e2e::Spot& s) {
        if (s.found()) std::cout << name << "_X=" << s.x << " " << name << "_Y=" << s.y << "\n";
    };
    put("RECENT", l.recent_link);
    put("OPEN_URL", l.open_from_url);
    put("URL_FIELD", l.url_field);
    put("DOWNLOAD", l.download_and_open);
    put("MUTE", l.mute_instruments);
    put("SEPARATE", l.separate);
    put("WORKING_CANCEL", l.working_cancel);
    put("DRUMS", l.drums);
    put("DELETE_FILES", l.delete_stem_files);
    put("GEAR", l.settings);
    put("DELETE_ALL", l.delete_all_stems);
    // Controls that were not drawn are listed on stderr, but the exit code stays 0.
    if (!l.missing.empty()) std::cerr << "not drawn: " << l.missing << "\n";
    return 0;
}
