#pragma once
// All interface state that outlives a frame. The panels read and change these fields
// directly. [ui thread]

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <pel/core/file_settings.hpp>
#include <pel/core/pitch_unit.hpp>
#include <pel/sidecar/dirs.hpp>
#include <pel/updater/host.hpp>
#include <pel/ui/kit/fields.hpp>
#include <pel/ui/panels/waveform_view.hpp>
#include <string>
#include <vector>

namespace pel {

// Stand-ins for the hosts of stem mode and downloads, which arrive with their own
// subsystems; they hold nothing yet.
struct StemUiState {};
struct DownloadJob {};

struct AppState {
    StemUiState stems;
    std::optional<DownloadJob> download_job;
    std::string url_input;
    std::filesystem::path download_dir = dirs::default_download_dir();
    std::optional<std::string> url_error;
    bool show_url_sheet = false;
    std::vector<float> peaks;
    std::string file_label;
    std::vector<std::filesystem::path> recent_files;
    FileSettings saved_settings;
    ui::FieldState speed_field;
    ui::FieldState pitch_field;
    ui::FieldState custom_step_field;
    ui::TimePicker region_start_picker;
    ui::TimePicker region_end_picker;
    ui::FieldState loop_delay_seconds_field;
    ui::FieldState loop_delay_ms_field;
    ui::FieldState hold_window_field;
    std::optional<std::filesystem::path> current_path;
    std::optional<std::string> load_error;
    std::optional<std::vector<float>> cached_peaks;
    std::optional<std::chrono::steady_clock::time_point> save_deadline;
    std::optional<ui::waveform::Drag> waveform_drag; // the drag gesture in progress on the waveform
    double zoom = 1.0;
    double view_start = 0.0;
    double speed_step = 5.0;
    std::uint32_t startup_redraws = 3;
    PitchUnit pitch_unit = PitchUnit::Semitones;
    bool restore_on_load = false;
    bool show_settings = false;
    bool show_help = false;
    bool custom_step = false;
};

} // namespace pel
