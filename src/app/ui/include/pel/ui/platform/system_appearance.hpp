#pragma once
// The desktop's light/dark setting, read from the desktop portal
// (org.freedesktop.portal.Settings, key org.freedesktop.appearance color-scheme) and followed while
// the app runs. The system counts as light whenever nothing answers.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace pel::ui {

// The portal's color-scheme values: 0 no preference, 1 prefer dark, 2 prefer light.
constexpr bool color_scheme_is_dark(std::uint32_t value) { return value == 1; }

class SystemAppearance {
public:
    // Starts watching on a thread of its own. `on_change` runs on that thread after the setting
    // changes (use it to wake the ui loop). An empty `bus_address` means the session bus.
    [[nodiscard]] static std::unique_ptr<SystemAppearance> start(std::function<void()> on_change = {},
                                                                 std::string bus_address = {});
    ~SystemAppearance();
    SystemAppearance(const SystemAppearance&) = delete;
    SystemAppearance& operator=(const SystemAppearance&) = delete;

    // [any thread] The latest known setting; false until the portal has answered.
    bool dark() const { return dark_.load(std::memory_order_relaxed); }

    // [any thread] True once the first read has been answered or has failed.
    bool settled() const { return settled_.load(std::memory_order_acquire); }

    struct Impl;

private:
    SystemAppearance() = default;
    std::atomic<bool> dark_{false};
    std::atomic<bool> settled_{false};
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
};

} // namespace pel::ui
