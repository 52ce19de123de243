#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

// System-wide hotkeys by accelerator ("Control+Shift+Tab", "CommandOrControl+K", "Alt+Enter"),
// each with a handler told whether the keys were pressed or released. Registered on the desktop
// for a hidden window of this process; handlers run on the thread that delivers the key. Errors
// are texts.
namespace merivane::platform::win {

enum class HotKeyState { Pressed, Released };

struct Accelerator {
    std::uint32_t modifiers = 0; // MOD_ALT 1, MOD_CONTROL 2, MOD_SHIFT 4
    std::uint32_t key = 0;       // virtual-key code
    bool operator==(const Accelerator&) const = default;
};

Result<Accelerator> parse_accelerator(std::string_view text);
Result<> register_accelerator(std::string_view text, std::function<void(HotKeyState)> handler);
// Unregisters every accelerator of this process.
Result<> unregister_all_accelerators();
// The registered accelerators' texts, in registration order.
std::vector<std::string> registered_accelerators();

} // namespace merivane::platform::win
