#pragma once
// The whole app without window, GPU or audio device, for benchmarks that time its frames.

#include <imgui.h>
#include <memory>
#include <optional>
#include <utility>

#include <pel/app/app.hpp>
#include <pel/ui/frame/main_window.hpp>
#include <pel/ui/kit/theme.hpp>

namespace pel::bench {

struct HeadlessApp {
    CommandChannel channel = make_command_channel();
    std::unique_ptr<App> app;
    ImGuiContext* ctx = nullptr;

    explicit HeadlessApp(Persistence persistence) {
        ctx = ImGui::CreateContext();
        ui::theme::install(ctx);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = {1200.0f, 860.0f};
        io.DeltaTime = 1.0f / 60.0f;
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset; // as the OpenGL 3 backend
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsAlpha8(&pixels, &w, &h); // the texture upload's input
        AppState state;
        state.recent_files = persistence.recent.all();
        app = std::make_unique<App>(
            std::move(state),
            AudioHost(Transport(std::move(channel.sink), std::make_shared<SharedPlayback>()),
                      std::nullopt),
            std::move(persistence), UpdaterHost{});
    }
    HeadlessApp(const HeadlessApp&) = delete;
    HeadlessApp& operator=(const HeadlessApp&) = delete;
    ~HeadlessApp() {
        app.reset();
        ImGui::DestroyContext(ctx);
    }
    /// One frame; returns the vertices drawn.
    int frame() {
        ImGui::SetCurrentContext(ctx);
        ImGui::NewFrame();
        ui::draw(ctx, app->state, app->audio, app->persistence, app->updater);
        ImGui::Render();
        // The audio thread's end of the queue: nobody reads it here, so empty it.
        AudioCommand c;
        while (channel.source.pop(c)) {
        }
        return ImGui::GetDrawData()->TotalVtxCount;
    }
};

} // namespace pel::bench
