#include "platform/win/hotkeys.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "platform/win/desktop.hpp"

namespace merivane::platform::win {

namespace {

struct HotKeyEntry {
    std::string text;
    Accelerator accelerator;
    std::function<void(HotKeyState)> handler;
};

struct HotKeyTable {
    std::mutex mutex;
    Hwnd window = 0;
    int next_id = 1;
    std::map<int, HotKeyEntry> entries;
};

HotKeyTable& hot_key_table() {
    static HotKeyTable t;
    return t;
}

LResult hot_key_proc(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam, std::uintptr_t, std::uintptr_t) {
    if (message != kWmHotKey) return def_subclass_proc(window, message, wparam, lparam);
    std::function<void(HotKeyState)> handler;
    {
        auto& t = hot_key_table();
        std::lock_guard lock(t.mutex);
        auto it = t.entries.find(static_cast<int>(wparam));
        if (it == t.entries.end()) return 0;
        handler = it->second.handler;
    }
    if (handler) handler(lparam & kHotKeyReleased ? HotKeyState::Released : HotKeyState::Pressed);
    return 0;
}

// The hidden window that receives WM_HOTKEY; made again when the desktop forgot it.
Hwnd hot_key_window_locked(HotKeyTable& t) {
    if (t.window && is_window(t.window)) return t.window;
    stand_in::NewWindow shape;
    shape.class_name = "MerivaneHotKeys";
    shape.visible = false;
    shape.rect = {0, 0, 0, 0};
    t.window = stand_in::create_window(shape);
    t.entries.clear();
    set_window_subclass(t.window, &hot_key_proc, 1, 0);
    return t.window;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

} // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator acc;
    std::size_t start = 0;
    bool have_key = false;
    while (start <= text.size()) {
        const auto end = std::min(text.find('+', start), text.size());
        const auto part = lower(text.substr(start, end - start));
        if (part == "control" || part == "ctrl" || part == "commandorcontrol" || part == "cmdorctrl")
            acc.modifiers |= 0x2;
        else if (part == "shift")
            acc.modifiers |= 0x4;
        else if (part == "alt" || part == "option")
            acc.modifiers |= 0x1;
        else if (have_key)
            return fail(fmt::format("accelerator {} has more than one key", text));
        else if (part == "tab")
            acc.key = 0x09, have_key = true;
        else if (part == "enter" || part == "return")
            acc.key = 0x0D, have_key = true;
        else if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0])))
            acc.key = static_cast<std::uint32_t>(std::toupper(static_cast<unsigned char>(part[0]))), have_key = true;
        else
            return fail(fmt::format("accelerator {} has an unknown key {}", text, part));
        start = end + 1;
    }
    if (!have_key) return fail(fmt::format("accelerator {} has no key", text));
    return acc;
}

Result<> register_accelerator(std::string_view text, std::function<void(HotKeyState)> handler) {
    const auto acc = TRY(parse_accelerator(text));
    auto& t = hot_key_table();
    std::lock_guard lock(t.mutex);
    const Hwnd window = hot_key_window_locked(t);
    const int id = t.next_id++;
    if (!register_hot_key(window, id, acc.modifiers, acc.key))
        return fail(fmt::format("{} is taken: {}", text, describe_error(get_last_error())));
    t.entries[id] = HotKeyEntry{std::string(text), acc, std::move(handler)};
    return {};
}

Result<> unregister_all_accelerators() {
    auto& t = hot_key_table();
    std::lock_guard lock(t.mutex);
    std::string failures;
    if (!t.window || !is_window(t.window)) t.entries.clear(); // the desktop forgot them already
    for (const auto& [id, entry] : t.entries)
        if (!unregister_hot_key(t.window, id)) failures += (failures.empty() ? "" : ", ") + entry.text;
    t.entries.clear();
    if (!failures.empty()) return fail("could not unregister " + failures);
    return {};
}

std::vector<std::string> registered_accelerators() {
    auto& t = hot_key_table();
    std::lock_guard lock(t.mutex);
    std::vector<std::string> out;
    for (const auto& [id, entry] : t.entries) out.push_back(entry.text);
    return out;
}

} // namespace merivane::platform::win
