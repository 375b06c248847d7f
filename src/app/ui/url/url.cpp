// The "Open from URL" sheet and its download.

#include <pel/ui/url/url.hpp>

#include <utility>

namespace pel::ui::url {

namespace {
JobStarter job_starter = &jobs::DownloadJob::start;
} // namespace

JobStarter replace_job_starter(JobStarter starter) { return std::exchange(job_starter, starter); }

void sheet(ImGuiContext*, AppState&) {}
void poll(AppState&, AudioHost&, Persistence&) {}

} // namespace pel::ui::url
