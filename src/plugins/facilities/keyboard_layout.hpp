#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/win/desktop.hpp"
#include "platform/win/keyboard_layout.hpp"
#include "types/error.hpp"
#include "types/facilities/facilities_events.hpp"

namespace merivane::facilities {

inline constexpr std::int32_t kUnregisteredLayoutCode = 403;
inline constexpr std::string_view kUnregisteredLayoutMessage = "Unregistered language keyboard layout";
inline constexpr std::string_view kUnknownLanguage = "UNKNOWN";
inline constexpr auto kLayoutWatchPeriod = std::chrono::milliseconds(500);

struct ForegroundLayout {
    platform::win::Hwnd window = 0;
    platform::win::Hkl layout = 0;
    std::string language;
};

// The layout of the thread owning the program's browser window under the foreground window (at
// most five first children down), or of the window where that descent ends. None without a
// foreground window, a thread or a layout.
std::optional<ForegroundLayout> foreground_keyboard_layout(const platform::win::KeyboardLayouts& layouts);

// The command's answer: {language} or 403.
Result<types::events::KeyboardLayout> keyboard_layout(const platform::win::KeyboardLayouts& layouts);

// The watch loop: until `stop` is requested, sends the foreground language to `emit` (when there
// is one) every `period`, sleeping between passes until the period ends or the stop comes.
void watch_keyboard_layout(const platform::win::KeyboardLayouts& layouts, std::stop_token stop,
                           const std::function<void(const types::events::KeyboardLayout&)>& emit,
                           std::chrono::milliseconds period = kLayoutWatchPeriod);

} // namespace merivane::facilities
