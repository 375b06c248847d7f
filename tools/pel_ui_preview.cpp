// pel-ui-preview: opens the real window, installs the theme, draws one screen for a few frames
// and saves the last one as a PNG. For looking at the interface without the audio engine.
//
//   pel-ui-preview --help-window light --out help-light.png
//   pel-ui-preview --theme-sample dark --out theme-dark.png [--frames N] [--size 1200x860]
//   pel-ui-preview --panels dark --out panels-dark.png

#include <pel/app/version.hpp>
#include <pel/ui/windows/help.hpp>
#include <pel/ui/kit/theme.hpp>
#include <pel/ui/platform/window.hpp>

#include "panels_preview.hpp"

#include <SDL.h>
#include <fmt/core.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

namespace theme = pel::ui::theme;
using theme::Family;

// Chooses the function that Preview::update calls every frame.
enum class Screen { Help, ThemeSample, Panels };

// With no flags: the theme sample in light mode, five frames at 1200×860.
struct Options {
    Screen screen = Screen::ThemeSample;
    bool dark = false;
    std::string out;
    int frames = 5;
    float scroll = 0; // help text scrolled this far down
    int width = 1200;
    int height = 860;
};

void usage() {
    std::fputs("usage: pel-ui-preview (--help-window | --theme-sample | --panels) [light|dark]"
               " [--out FILE.png] [--frames N] [--size WxH] [--scroll Y]\n",
               stderr);
}

// Returns false on an unknown word or a flag missing a valid value. Screen and mode words may
// repeat, and the last one wins.
bool parse(int argc, char** argv, Options& o) {
    bool mode_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Advances i past the consumed value, or returns nullptr when the flag is the last
        // argument.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help-window") {
            o.screen = Screen::Help;
        } else if (a == "--theme-sample") {
            o.screen = Screen::ThemeSample;
        } else if (a == "--panels") {
            o.screen = Screen::Panels;
        } else if (a == "light" || a == "dark") {
            o.dark = a == "dark";
            mode_given = true;
        } else if (a == "--out") {
            const char* v = next();
            if (!v) return false;
            o.out = v;
        } else if (a == "--frames") {
            const char* v = next();
            // atoi yields 0 for text that is not a number, so "--frames x" fails the < 1 test.
            if (!v || (o.frames = std::atoi(v)) < 1) return false;
        } else if (a == "--scroll") {
            const char* v = next();
            if (!v) return false;
            // Anything atof cannot read becomes 0, which help_screen treats as no scrolling.
            o.scroll = static_cast<float>(std::atof(v));
        } else if (a == "--size") {
            const char* v = next();
            // Both numbers must be read, e.g. "1600x900".
            if (!v || std::sscanf(v, "%dx%d", &o.width, &o.height) != 2) return false;
        } else {
            return false;
        }
    }
    (void)mode_given;
    // Default name from screen and mode, e.g. --panels dark gives "panels-dark.png".
    if (o.out.empty())
        o.out = fmt::format("{}-{}.png",
                            o.screen == Screen::Help     ? "help"
                            : o.screen == Screen::Panels ? "panels"
                                                         : "theme",
                            o.dark ? "dark" : "light");
    return true;
}

// Full-window panel standing in for the main window's central area.
void begin_backdrop(const char* name, theme::Color fill) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(vp->WorkSize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {12.0f, 12.0f});
    ImGui::PushStyleColor(ImGuiCol_WindowBg, fill.vec4());
    ImGui::Begin(name, nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor();
    // The vars are consumed by Begin, so popping all three here keeps them off the window's
    // contents.
    ImGui::PopStyleVar(3);
}

// Width is the viewport's and height 0, so AlwaysAutoResize sizes it to one row of controls;
// theme_sample reads that height to place the main window below it.
void top_bar() {
    const theme::Palette& p = theme::of_ctx();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize({vp->WorkSize.x, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {12.0f, 8.0f});
    ImGui::PushStyleColor(ImGuiCol_WindowBg, p.surface.vec4());
    ImGui::Begin("top bar", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    ImGui::Button("Open\xE2\x80\xA6");
    ImGui::SameLine();
    ImGui::Button("Open URL\xE2\x80\xA6");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(110);
    // EndCombo runs only when the combo opened; the list is empty.
    if (theme::begin_combo("##recent", "Recent")) ImGui::EndCombo();
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Autumn Leaves - practice take.flac");
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Leaves room for two 32-wide buttons and an 8 gap at the right edge, e.g. a content edge of
    // 1176 puts "?" at 1104.
    ImGui::SameLine(right - 32 - 8 - 32);
    {
        // FontScope restores the previous font when the block ends, so only this button changes.
        theme::FontScope f(Family::Semibold, 15);
        ImGui::Button("?", {32, 26});
    }
    ImGui::SameLine();
    {
        theme::FontScope f(Family::Proportional, 16);
        ImGui::Button("\xE2\x9A\x99", {32, 26});
    }
    ImGui::End();
}

// Paints a fake waveform straight into the draw list: a sunken box, a tinted region from 22 % to
// 58 % of the width with green and red edges, an orange cursor at 37 %, and a bar every 2 px. Each
// bar's amplitude spans 0.25–0.95 of half the height minus 8, e.g. 16.75–63.65 for height 150.
void waveform_placeholder(float height) {
    const theme::Palette& p = theme::of_ctx();
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, {a.x + w, a.y + height}, p.sunken.u32(), 6);
    const float mid = a.y + height / 2;
    const float region0 = a.x + w * 0.22f, region1 = a.x + w * 0.58f;
    dl->AddRectFilled({region0, a.y}, {region1, a.y + height}, p.accent_blue.u32(0.18f));
    for (int i = 0; i < static_cast<int>(w); i += 2) {
        const float t = static_cast<float>(i) / w;
        const float amp = (0.25f + 0.7f * std::abs(std::sin(t * 37.0f) * std::sin(t * 5.3f + 1.0f))) *
                          (height / 2 - 8);
        dl->AddLine({a.x + i, mid - amp}, {a.x + i, mid + amp}, p.text_alt.u32(0.75f));
    }
    dl->AddLine({region0, a.y}, {region0, a.y + height}, p.green.u32(), 2);
    dl->AddLine({region1, a.y}, {region1, a.y + height}, p.red.u32(), 2);
    dl->AddLine({a.x + w * 0.37f, a.y}, {a.x + w * 0.37f, a.y + height}, p.accent_orange.u32(), 2);
    // Draw-list calls do not move the cursor; the Dummy reserves the space so the next item goes
    // below.
    ImGui::Dummy({w, height});
}

// Puts the next item of a 30-point row so that an item `h` high sits in its middle.
void row_item(float row_y, float h) { ImGui::SetCursorPosY(row_y + (30.0f - h) / 2); }

// Lays out one 30-point row from y; each item after the separator is centred in it with row_item,
// since the items differ in height.
void transport_row() {
    const theme::Palette& p = theme::of_ctx();
    const float y = ImGui::GetCursorPosY();
    {
        theme::FontScope f(Family::Proportional, 16);
        ImGui::Button("\xE2\x8F\xAE", {40, 30}); // ⏮
        // SameLine inside the scope still applies to the next item after the font is restored.
        ImGui::SameLine();
    }
    {
        theme::FontScope f(Family::Proportional, 18);
        ImGui::PushStyleColor(ImGuiCol_Text, p.text_strong.vec4());
        ImGui::Button("\xE2\x96\xB6", {56, 30}); // ▶
        ImGui::PopStyleColor();
        ImGui::SameLine();
    }
    {
        theme::FontScope f(Family::Proportional, 16);
        ImGui::Button("\xE2\x8F\xB9", {40, 30}); // ⏹
        ImGui::SameLine();
    }
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    {
        theme::FontScope f(Family::Monospace, 17);
        row_item(y, ImGui::GetFontSize());
        ImGui::PushStyleColor(ImGuiCol_Text, p.text_strong.vec4());
        ImGui::TextUnformatted("01:05.250");
        ImGui::PopStyleColor();
    }
    ImGui::SameLine();
    {
        theme::FontScope f(Family::Monospace, 13);
        // Share the baseline of the larger position text.
        row_item(y, 17.0f);
        // Having centred a 17-point box, moves down 17 − 13 − 1 = 3 points more for the 13-point
        // text.
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 17.0f - 13.0f - 1.0f);
        theme::weak_text("/ 04:32.118");
    }
    theme::align_right(270); // the right-hand group, measured by eye
    {
        theme::FontScope f(Family::Proportional, 16);
        row_item(y, 30);
        ImGui::Button("\xE2\x8F\xAA", {40, 30}); // ⏪
        ImGui::SameLine();
        ImGui::Button("\xE2\x8F\xA9", {40, 30}); // ⏩
        ImGui::SameLine();
    }
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    row_item(y, ImGui::GetFontSize());
    theme::weak_text("Seek step");
    ImGui::SameLine();
    row_item(y, ImGui::GetFrameHeight());
    // Height 0 uses the frame height, which is the height row_item centres on.
    ImGui::Button("-", {26, 0});
    ImGui::SameLine();
    {
        theme::FontScope f(theme::TextStyle::Monospace);
        row_item(y, ImGui::GetFontSize());
        ImGui::TextUnformatted("3 s");
    }
    ImGui::SameLine();
    row_item(y, ImGui::GetFrameHeight());
    ImGui::Button("+", {26, 0});
}

// Static widget state only: nothing here reads or changes a transport.
void speed_card() {
    theme::card([] {
        theme::card_title("Speed");
        theme::align_right(ImGui::CalcTextSize("Reset").x + 2 * ImGui::GetStyle().FramePadding.x);
        ImGui::SmallButton("Reset");
        {
            theme::FontScope f(Family::Semibold, 30);
            ImGui::TextUnformatted("85%");
        }
        ImGui::Button("\xE2\x88\x92 5");
        ImGui::SameLine();
        // Static so typed edits survive to the next frame.
        static char buf[16] = "85";
        ImGui::SetNextItemWidth(80);
        ImGui::InputText("##speed", buf, sizeof buf);
        ImGui::SameLine();
        ImGui::Button("+ 5");
        // Index 2 is "5", matching the ±5 buttons.
        static int step = 2;
        const char* steps[] = {"1", "2", "5", "10", "25"};
        ImGui::AlignTextToFramePadding();
        theme::weak_text("Step");
        for (int i = 0; i < 5; ++i) {
            ImGui::SameLine();
            if (ImGui::RadioButton(steps[i], step == i)) step = i;
        }
    });
}

void pitch_card() {
    theme::card([] {
        theme::card_title("Pitch");
        {
            theme::FontScope f(Family::Semibold, 30);
            ImGui::TextUnformatted("\xE2\x88\x92" "2 st");
        }
        theme::weak_text("\xE2\x88\x92" "200 cents");
        static int unit = 0;
        ImGui::RadioButton("Semitones", &unit, 0);
        ImGui::SameLine();
        ImGui::RadioButton("Cents", &unit, 1);
    });
}

void eq_card() {
    theme::card([] {
        theme::card_title("EQ");
        static bool on = true;
        // Width of a checkbox: its square (frame height), the inner spacing and the label.
        theme::align_right(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
                           ImGui::CalcTextSize("On").x);
        ImGui::Checkbox("On", &on);
        static float gains[5] = {3.0f, -1.5f, 0.0f, 2.5f, -6.0f};
        const char* bands[] = {"60 Hz", "250 Hz", "1 kHz", "4 kHz", "12 kHz"};
        for (int i = 0; i < 5; ++i) {
            // All five sliders share the label "##g"; pushing the index keeps their IDs apart.
            ImGui::PushID(i);
            // Leaves 70 for the band name on the same line.
            ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 70);
            theme::slider_float("##g", &gains[i], -12.0f, 12.0f, "%+.1f dB");
            ImGui::SameLine();
            ImGui::TextUnformatted(bands[i]);
            ImGui::PopID();
        }
    });
}

void loop_card() {
    theme::card([] {
        theme::card_title("Loop");
        static bool loop = true;
        ImGui::Checkbox("Loop region", &loop);
        ImGui::AlignTextToFramePadding();
        theme::weak_text("Delay");
        ImGui::SameLine();
        static int s = 1, ms = 500;
        ImGui::SetNextItemWidth(60);
        ImGui::InputInt("s", &s, 0);
        ImGui::SameLine();
        ImGui::SetNextItemWidth(60);
        ImGui::InputInt("ms", &ms, 0);
    });
}

// Shows every palette colour as a 26-point swatch, ten to a row, naming each on hover, then one
// line per text style and the error, warning and link colours.
void palette_card() {
    theme::card([] {
        theme::card_title("Palette and text styles");
        const theme::Palette& p = theme::of_ctx();
        const std::array<std::pair<const char*, theme::Color>, 20> entries{{
            {"bg", p.bg}, {"surface", p.surface}, {"sunken", p.sunken}, {"control", p.control},
            {"control_hover", p.control_hover}, {"control_active", p.control_active},
            {"border", p.border}, {"border_strong", p.border_strong},
            {"text_strong", p.text_strong}, {"text", p.text}, {"text_alt", p.text_alt},
            {"red", p.red}, {"green", p.green}, {"yellow", p.yellow}, {"blue", p.blue},
            {"purple", p.purple}, {"orange", p.orange}, {"accent_red", p.accent_red},
            {"accent_blue", p.accent_blue}, {"accent_orange", p.accent_orange},
        }};
        ImDrawList* dl = ImGui::GetWindowDrawList();
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // Every tenth swatch starts a new row; the rest follow 4 apart.
            if (i % 10 != 0) ImGui::SameLine(0, 4);
            const ImVec2 a = ImGui::GetCursorScreenPos();
            dl->AddRectFilled(a, {a.x + 26, a.y + 26}, entries[i].second.u32(), 5);
            dl->AddRect(a, {a.x + 26, a.y + 26}, p.border_strong.u32(), 5);
            // The Dummy both reserves the swatch's space and makes it the item that IsItemHovered
            // tests.
            ImGui::Dummy({26, 26});
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", entries[i].first);
        }
        {
            theme::FontScope f(theme::TextStyle::Heading);
            ImGui::TextUnformatted("Heading 18 semibold");
        }
        ImGui::TextUnformatted("Body 13.5 \xE2\x80\x94 the quick brown fox, 5% \xE2\x86\x92 300%");
        {
            theme::FontScope f(theme::TextStyle::Monospace);
            ImGui::TextUnformatted("Monospace 13: 01:05.250 / 04:32.118");
        }
        {
            theme::FontScope f(theme::TextStyle::Small);
            ImGui::TextUnformatted("Small 11: saved automatically");
        }
        // The error colour comes from the context's visuals, not from the palette.
        ImGui::TextColored(theme::visuals_of_ctx(ImGui::GetCurrentContext()).error_text.vec4(),
                           "Could not decode the file.");
        ImGui::SameLine();
        ImGui::TextColored(p.yellow.vec4(), "Warning");
        ImGui::SameLine();
        ImGui::TextColored(p.blue.vec4(), "a hyperlink");
    });
}

void theme_sample() {
    const theme::Palette& p = theme::of_ctx();
    top_bar();
    // top_bar has already begun this window this frame, so the lookup finds it.
    const float bar = ImGui::FindWindowByName("top bar")->Size.y;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos({vp->WorkPos.x, vp->WorkPos.y + bar});
    // The main window takes the rest of the height below the bar.
    ImGui::SetNextWindowSize({vp->WorkSize.x, vp->WorkSize.y - bar});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {12.0f, 12.0f});
    ImGui::PushStyleColor(ImGuiCol_WindowBg, p.bg.vec4());
    ImGui::Begin("practice", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);

    theme::card([] { waveform_placeholder(150); });
    // card takes any callable, so transport_row is passed as it is.
    theme::card(transport_row);
    if (ImGui::BeginTable("columns", 2, ImGuiTableFlags_SizingStretchSame)) {
        ImGui::TableNextColumn();
        speed_card();
        pitch_card();
        palette_card();
        ImGui::TableNextColumn();
        loop_card();
        eq_card();
        theme::card([] {
            theme::card_title("Open");
            theme::primary("Open file\xE2\x80\xA6", {200, 44});
            ImGui::Button("Open from URL\xE2\x80\xA6", theme::button_size("Open from URL…", {200, 36}));
            // Static so a pick in the combo lasts between frames.
            static int choice = 0;
            const char* names[] = {"System", "Light", "Dark"};
            ImGui::SetNextItemWidth(160);
            if (theme::begin_combo("Theme", names[choice])) {
                for (int i = 0; i < 3; ++i)
                    if (ImGui::Selectable(names[i], choice == i)) choice = i;
                ImGui::EndCombo();
            }
        });
        ImGui::EndTable();
    }
    ImGui::End();
}

// Sets the scroll of each child window of "Help", where its text scrolls; does nothing until that
// window exists.
void scroll_help(float y) {
    ImGuiWindow* help = ImGui::FindWindowByName("Help");
    if (!help) return;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->ParentWindow == help && (w->Flags & ImGuiWindowFlags_ChildWindow))
            ImGui::SetScrollY(w, y);
}

// Draws a plain backdrop, then the real help window centred across the top, 40 below the work
// area's edge.
void help_screen(float scroll) {
    const theme::Palette& p = theme::of_ctx();
    begin_backdrop("backdrop", p.bg);
    // The backdrop has no contents; End closes it straight away.
    ImGui::End();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos({vp->WorkPos.x + vp->WorkSize.x / 2, vp->WorkPos.y + 40},
                            ImGuiCond_Always, {0.5f, 0.0f});
    static bool open = true;
    // Set again every frame, so closing the help window never hides it in a later frame.
    open = true;
    pel::ui::help::window(open, pel::app::version);
    // Runs after help::window has drawn its child windows this frame.
    if (scroll > 0) scroll_help(scroll);
}

// Adapts Options to the window's per-frame callback.
class Preview : public pel::ui::WindowApp {
public:
    explicit Preview(Options o) : o_(std::move(o)) {}
    void update(pel::ui::Window&) override {
        if (o_.screen == Screen::Help)
            help_screen(o_.scroll);
        else if (o_.screen == Screen::Panels)
            pel::tools::panels_screen();
        else
            theme_sample();
    }

private:
    Options o_;
};

} // namespace

// Opens the window, applies theme and mode, draws o.frames frames, keeps the pixels of the last
// one and writes them as a PNG. Returns 2 for bad arguments and 1 if the window or the file fails.
int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        usage();
        return 2;
    }
    pel::ui::WindowOptions wo;
    wo.width = o.width;
    wo.height = o.height;
    // Lowers the minimum size so a small --size is not enlarged by the window's default minimum.
    wo.min_width = std::min(wo.min_width, o.width);
    wo.min_height = std::min(wo.min_height, o.height);
    pel::ui::Image shot;
    {
        auto opened = pel::ui::Window::open(wo);
        if (!opened) {
            fmt::print(stderr, "Error: {}\n", opened.error());
            return 1;
        }
        pel::ui::Window& window = **opened;
        theme::install(window.context(), window.pixels_per_point());
        theme::set_preference(window.context(),
                              o.dark ? theme::Preference::Dark : theme::Preference::Light);
        Preview preview(o);
        for (int i = 0; i < o.frames; ++i) {
            // A zero timeout handles pending events without waiting.
            window.pump_events(std::chrono::milliseconds(0));
            window.begin_frame();
            preview.update(window);
            window.render();
            // Read after render and before present, so the image is the frame just drawn.
            if (i == o.frames - 1) shot = window.read_pixels();
            window.present();
        }
    }
    SDL_Quit();
    if (!pel::ui::save_png(shot, o.out)) {
        fmt::print(stderr, "Error: could not write {}\n", o.out);
        return 1;
    }
    // Reports the file and the size actually captured.
    fmt::print("{} ({}x{})\n", o.out, shot.width, shot.height);
    return 0;
}
