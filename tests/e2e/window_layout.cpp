/*
 * Records where the app draws the controls that the end-to-end tests click. It drives an
 * in-process AppRig through each screen that shows them: the start screen, the URL sheet, a loaded
 * track, the stems sheet idle and working, six loaded stems, and the settings. Finder looks each
 * label up in the latest frame. It appends every label it cannot find to `missing` and returns an
 * empty Spot for it. Each sheet's state is reset after it is measured, so it does not cover the
 * controls measured next.
 */
#include "window_layout.hpp"

#include "app_frame.hpp"

#include <algorithm>
#include <pel/sidecar/stems.hpp>
#include <pel/ui/url/url.hpp>
#include <vector>

namespace pel::e2e {

namespace {

using pel::ui::test::AppRig;

// Every place `text` was drawn in the latest frame, top to bottom.
std::vector<ImVec2> all_of(AppRig& rig, const std::string& text) {
    std::vector<ImVec2> at;
    // The count starts at 1 and stops at the first occurrence that is not found.
    for (int nth = 1;; ++nth) {
        const auto hit = pel::ui::test::find_text(rig.last, text, nth);
        if (!hit) break;
        at.push_back(*hit);
    }
    // After this sort, front() is the topmost occurrence and back() the lowest, which Finder's
    // `lowest` flag relies on.
    std::sort(at.begin(), at.end(), [](ImVec2 a, ImVec2 b) { return a.y < b.y; });
    return at;
}

// A few frames: windows that size themselves show from their second frame, centred ones move
// into place in the next.
void settle(AppRig& rig) {
    for (int i = 0; i < 4; ++i)
        rig.frame();
}

struct Finder {
    AppRig& rig;
    std::string& missing;

    // `lowest`: the last of several, a button below a title with the same words.
    Spot operator()(const std::string& text, bool lowest = false) {
        const auto at = all_of(rig, text);
        if (at.empty()) {
            missing += "\"" + text + "\" ";
            return {};
        }
        const ImVec2 p = lowest ? at.back() : at.front();
        return {static_cast<int>(p.x), static_cast<int>(p.y)};
    }
};

} // namespace

StemsLayout measure_stems_layout(const std::filesystem::path& track) {
    StemsLayout l;
    AppRig rig;
    Finder find{rig, l.missing};

    rig.state().recent_files = {track};
    settle(rig);
    l.recent_link = find(track.filename().string());
    l.open_from_url = find("Open from URL\xE2\x80\xA6");

    rig.state().show_url_sheet = true;
    settle(rig);
    l.url_field = find(std::string(pel::ui::url::example_address));
    l.download_and_open = find("Download & Open");
    rig.state().show_url_sheet = false;

    rig.open(track, false);
    settle(rig);
    l.mute_instruments = find("Mute Instruments");

    rig.state().stems.show_sheet = true;
    settle(rig);
    l.separate = find("Separate", true);
    // A Working status with a message, a fraction and an ETA brings up the progress view, where
    // Cancel is the lowest of its words.
    rig.state().stems.status = StemStatus{StemPhase::Working, {}};
    rig.state().stems.message = "Separating track";
    rig.state().stems.fraction = 0.4;
    rig.state().stems.eta_seconds = 12.0;
    settle(rig);
    l.working_cancel = find("Cancel", true);
    rig.state().stems.show_sheet = false;
    rig.state().stems.status = StemStatus{};
    rig.state().stems.fraction.reset();
    rig.state().stems.eta_seconds.reset();
    rig.state().stems.message.clear();

    StemSession six;
    for (std::string_view name : pel::stems::stem_names)
        six.stems.push_back(Stem{std::string(name), track, false});
    rig.state().stems.loaded_stems = six;
    rig.state().stems.loading = false;
    settle(rig);
    l.drums = find("Drums");
    l.delete_stem_files = find("Delete stem files");
    const Spot exit = find("Exit stem mode");
    const Spot other = find("Other");
    // Example: exit (200,300), other (350,420), drums.x 350, delete.x 320 give right 430, left 130
    // and the card {130, 286, 300, 148}.
    if (exit.found() && other.found()) {
        // From the buttons' row to the toggles' last row, across the column.
        const int right = std::max({l.delete_stem_files.x, l.drums.x, other.x}) + 80;
        const int left = std::max(0, exit.x - 70);
        l.stems_card = {left, exit.y - 14, right - left, other.y - exit.y + 28};
    }

    l.settings = find("\xE2\x9A\x99"); // ⚙
    rig.state().show_settings = true;
    settle(rig);
    l.delete_all_stems = find("Delete all stems\xE2\x80\xA6");
    return l;
}

} // namespace pel::e2e
