#pragma once
// All interface state that outlives a frame. The panels read and change these fields
// directly. [ui thread]

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <pel/core/file_settings.hpp>
#include <pel/core/pitch_unit.hpp>
#include <pel/core/stem_session.hpp>
#include <pel/host/jobs.hpp>
#include <pel/sidecar/dirs.hpp>
#include <pel/updater/host.hpp>
#include <pel/ui/kit/fields.hpp>
#include <pel/ui/panels/waveform_strip.hpp>
#include <pel/ui/panels/waveform_view.hpp>
#include <pel/ui/panels/sections.hpp>
#include <pel/ui/panels/trainer_panel.hpp>
#include <pel/ui/panels/waveform_zoom.hpp>
#include <string>
#include <vector>

namespace pel {

/// Where the "Separate Stems" sheet stands.
enum class StemPhase {
    Idle,       ///< explains and offers to start
    SettingUp,  ///< the Python environment is being built
    Working,    ///< separation running
    Cancelling, ///< cancel asked, waiting for the job to end
    Failed,     ///< shows `StemStatus::failure`
};

struct StemStatus {
    StemPhase phase = StemPhase::Idle;
    std::string failure; ///< the text shown while `Failed`

    static StemStatus failed(std::string why) { return {StemPhase::Failed, std::move(why)}; }
    bool operator==(const StemStatus&) const = default;
};

/// Stem mode: the separation sheet, the loaded stems and the two delete dialogs.
struct StemUiState {
    std::optional<double> fraction;          ///< progress 0..1 of the running separation
    std::optional<double> eta_seconds;       ///< estimated seconds remaining
    std::optional<std::uint64_t> disk_usage; ///< size of the stems folder, measured once per showing
    std::optional<jobs::StemJob> job;        ///< the running separation
    std::string message;                     ///< shown beside the spinner
    /// Present exactly while stem mode is on.
    std::optional<StemSession> loaded_stems;
    StemStatus status;
    std::optional<std::chrono::steady_clock::time_point> started; ///< when the script started
    bool show_sheet = false;
    bool loading = false; ///< the stems of `loaded_stems` are being decoded
    bool confirm_delete = false;
    bool confirm_delete_all = false;
};

using jobs::DownloadJob;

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
    ui::practice_tools::State practice_tools; // the trainer and count-in cards
    std::optional<std::filesystem::path> current_path;
    std::optional<std::string> load_error;
    std::optional<std::vector<float>> cached_peaks;
    std::optional<std::chrono::steady_clock::time_point> save_deadline;
    std::optional<ui::waveform::Drag> waveform_drag; // the drag gesture in progress on the waveform
    ui::waveform::Strip waveform_strip; // the waveform's bars as drawn last, kept between frames
    ui::waveform::Detail waveform_detail; // the zoomed-in strip: sample columns, ruler, wheel
    double zoom = 1.0;
    double view_start = 0.0;
    ui::sections::State sections; // the open file's markers and saved loops
    double waveform_width = 0.0; // the strip's width as last drawn, for the zoom keys
    double speed_step = 5.0;
    std::uint32_t startup_redraws = 3;
    PitchUnit pitch_unit = PitchUnit::Semitones;
    bool restore_on_load = false;
    bool show_settings = false;
    bool show_help = false;
    bool custom_step = false;
};

} // namespace pel
