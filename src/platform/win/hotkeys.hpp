#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

// System-wide hotkeys by accelerator ("Control+Shift+Tab", "CommandOrControl+K", "Alt+Enter"),
// each with a handler told whether the keys were pressed or released. Registered on the desktop
// for a hidden window of each table; handlers run on the thread that delivers the key. Errors
// are texts.
namespace merivane::platform::win {

enum class HotKeyState { Pressed, Released };

struct Accelerator {
    std::uint32_t modifiers = 0; // MOD_ALT 1, MOD_CONTROL 2, MOD_SHIFT 4
    std::uint32_t key = 0;       // virtual-key code
    bool operator==(const Accelerator&) const = default;
};

Result<Accelerator> parse_accelerator(std::string_view text);

// One owner's table of accelerators and the hidden window that receives them; two tables do not
// see each other's entries. Thread-safe. Destroying the table unregisters what it holds.
class HotKeys {
public:
    HotKeys() = default;
    HotKeys(const HotKeys&) = delete;
    HotKeys& operator=(const HotKeys&) = delete;
    ~HotKeys();

    Result<> register_accelerator(std::string_view text, std::function<void(HotKeyState)> handler);
    // Unregisters every accelerator of this table.
    Result<> unregister_all();
    // The registered accelerators' texts, in registration order.
    std::vector<std::string> registered() const;

private:
    struct Entry {
        std::string text;
        Accelerator accelerator;
        std::function<void(HotKeyState)> handler;
    };
    static std::intptr_t window_proc(std::uintptr_t window, std::uint32_t message, std::uintptr_t wparam,
                                     std::intptr_t lparam, std::uintptr_t id, std::uintptr_t ref);
    std::uintptr_t window_locked();

    mutable std::mutex mutex_;
    std::uintptr_t window_ = 0;
    int next_id_ = 1;
    std::map<int, Entry> entries_;
};

} // namespace merivane::platform::win
