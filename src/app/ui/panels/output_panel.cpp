// The Output card: volume slider, channel mode and device.
#include "panel_layout.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/core.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <limits>
#include <pel/audio/stream.hpp>
#include <pel/host/output_prefs.hpp>
#include <pel/ui/kit/cards.hpp>
#include <pel/ui/kit/theme.hpp>
#include <pel/ui/kit/widgets.hpp>
#include <pel/ui/panels/output_panel.hpp>

namespace pel::ui::output {

namespace {

// The order the channel modes appear in the combo.
constexpr ChannelMode modes[] = {ChannelMode::Stereo, ChannelMode::LeftOnly,
                                 ChannelMode::RightOnly, ChannelMode::Mono,
                                 ChannelMode::CentreRemoved};

// The row's caption, in a column as wide as the widest caption so the controls line up.
void caption(const char* text) {
    // The widest of the three captions is measured on every call, so all rows put their controls
    // at the same x, two item spacings past that width, and the next item fills the rest of the
    // row.
    float widest = 0.0f;
    for (const char* c : {"Volume", "Channels", "Device"})
        widest = std::max(widest, ImGui::CalcTextSize(c).x);
    ImGui::AlignTextToFramePadding();
    const float x = ImGui::GetCursorPosX();
    ImGui::TextUnformatted(text);
    ImGui::SameLine(x + widest + ImGui::GetStyle().ItemSpacing.x * 2);
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
}

void volume_row(Transport& t, Defaults& store) {
    caption("Volume");
    const double db = t.volume_db();
    // Silence (minus infinity) and anything at or below the floor sit at the slider's left end.
    float value = std::isfinite(db) && db > slider_floor_db ? static_cast<float>(db)
                                                              : slider_floor_db;
    const std::string text = volume_text(db);
    // The text has no conversion in it, so the slider shows it as it is.
    if (theme::slider_float("##volume", &value, slider_floor_db,
                            static_cast<float>(OutputStage::max_db), text.c_str())) {
        // Tenths of a decibel: finer than anyone hears, and the stored value stays readable.
        const double snapped = std::round(value * 10.0) / 10.0;
        // A value of 3.14 is stored as 3.1; anything at or below the floor becomes minus infinity,
        // that is silence.
        t.set_volume_db(snapped <= slider_floor_db ? -std::numeric_limits<double>::infinity()
                                                   : snapped);
    }
    // A double-click resets to 0 dB and saves at once, instead of waiting for the end of a drag.
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        // Let go of the slider, or it would take the mouse's value again next frame.
        ImGui::ClearActiveID();
        t.set_volume_db(0.0);
        output_prefs::set_volume_db(store, 0.0);
    } else if (ImGui::IsItemDeactivatedAfterEdit()) {
        // Stored once the drag ends: the store rewrites its file on every change.
        output_prefs::set_volume_db(store, t.volume_db());
    }
    widgets::tooltip("Double-click for 0 dB");
}

void mode_row(Transport& t, Defaults& store) {
    caption("Channels");
    const ChannelMode current = t.channel_mode();
    if (theme::begin_combo("##channel_mode", mode_label(current))) {
        for (ChannelMode m : modes) {
            // Picking the mode already in use writes nothing.
            if (ImGui::Selectable(mode_label(m), m == current) && m != current) {
                t.set_channel_mode(m);
                output_prefs::set_channel_mode(store, m);
            }
            if (m == ChannelMode::CentreRemoved)
                widgets::tooltip("Cancels what both channels share, often the lead part");
        }
        ImGui::EndCombo();
    }
}

void device_row(AudioHost& audio, Defaults& store, std::chrono::steady_clock::time_point now) {
    caption("Device");
    // nullopt stands for the system default device.
    const std::optional<std::string>& chosen = audio.chosen_output_device();
    const float width = ImGui::CalcItemWidth();
    // The preview text is fitted to the combo's width minus the square arrow button and the frame
    // padding.
    const std::string preview = widgets::middle_ellipsis(
        chosen ? *chosen : system_default_label,
        width - ImGui::GetFrameHeight() - ImGui::GetStyle().FramePadding.x * 2);
    // The outer optional says whether something was picked; an inner nullopt means the system
    // default.
    std::optional<std::optional<std::string>> picked;
    if (theme::begin_combo("##output_device", preview.c_str())) {
        if (ImGui::Selectable(system_default_label, !chosen) && chosen) picked.emplace();
        // Asked afresh while the list is open: devices come and go.
        const auto devices = stream::output_devices();
        if (devices) {
            for (std::size_t i = 0; i < devices->size(); ++i) {
                const std::string& name = (*devices)[i];
                // Pushing the index as the ID keeps two devices with the same name apart as
                // separate items.
                ImGui::PushID(static_cast<int>(i));
                const bool is_chosen = chosen && *chosen == name;
                if (ImGui::Selectable(name.c_str(), is_chosen) && !is_chosen) picked.emplace(name);
                ImGui::PopID();
            }
        } else {
            theme::weak_text("Looking for devices\xE2\x80\xA6");
        }
        ImGui::EndCombo();
    }
    if (picked) {
        // The choice is saved before the audio host switches to it.
        output_prefs::set_device(store, *picked);
        audio.choose_output_device(std::move(*picked), now);
    }
}

} // namespace

std::string volume_text(double db) {
    // At or below silent_db the text reads minus infinity; rounding to tenths turns -0.04 into
    // -0.0, which compares equal to 0.0 and shows as "0.0 dB" rather than with a sign, while 1.26
    // shows as "+1.3 dB".
    if (!std::isfinite(db) || db <= OutputStage::silent_db) return "-\xE2\x88\x9E dB";
    const double tenths = std::round(db * 10.0) / 10.0;
    if (tenths == 0.0) return "0.0 dB";
    return fmt::format("{:+.1f} dB", tenths);
}

const char* mode_label(ChannelMode mode) {
    switch (mode) {
    case ChannelMode::Stereo:
        return "Stereo";
    case ChannelMode::LeftOnly:
        return "Left only";
    case ChannelMode::RightOnly:
        return "Right only";
    case ChannelMode::Mono:
        return "Mono";
    case ChannelMode::CentreRemoved:
        return "Center removed";
    }
    // Reached only for a value outside the enum's cases.
    return "Stereo";
}

// The three rows draw in a fixed order, and all of them save to ui_settings.
void panel(AudioHost& audio, Persistence& persistence, std::chrono::steady_clock::time_point now) {
    theme::card_title("Output");
    volume_row(audio.transport(), persistence.ui_settings);
    mode_row(audio.transport(), persistence.ui_settings);
    device_row(audio, persistence.ui_settings, now);
}

} // namespace pel::ui::output
