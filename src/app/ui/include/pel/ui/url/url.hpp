#pragma once
// The "Open from URL" sheet: an address, a download folder, and the download job that opens
// the file once it is there. [ui thread]

#include <filesystem>
#include <string>
#include <string_view>

#include <pel/host/audio_host.hpp>
#include <pel/host/jobs.hpp>
#include <pel/host/persistence.hpp>
#include <pel/ui/frame/state.hpp>

struct ImGuiContext;

namespace pel::ui::url {

/// The address field's hint.
inline constexpr std::string_view example_address = "https://example.com/audio.mp3";

/// Draws the sheet while `state.show_url_sheet` and acts on its buttons.
void sheet(ImGuiContext* ctx, AppState& state);
/// Once per frame before drawing: a finished download opens its file, a failure shows.
void poll(AppState& state, AudioHost& audio, Persistence& persistence);

/// What starts a download: `jobs::DownloadJob::start` unless replaced. Returns the one replaced.
using JobStarter = jobs::DownloadJob (*)(std::string address, std::filesystem::path folder);
JobStarter replace_job_starter(JobStarter starter);

} // namespace pel::ui::url
