/*
 * Turns accelerator texts into key codes and registers them with the desktop under numeric ids,
 * delivered to one hidden window per table. The window is made on the first registration, and its
 * subclass procedure receives the table's address as ref, finds the entry by id and runs its
 * handler. mutex_ guards the window, the id counter and the entries, but is not held while a
 * handler runs.
 */
#include "platform/win/hotkeys.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "platform/win/desktop.hpp"
#include "support/ascii.hpp"

namespace merivane::platform::win {

namespace {

} // namespace

// Splits at each plus sign and ignores case: "Control+Shift+Tab" gives modifiers 0x2 | 0x4 = 0x6
// and key 0x09. Modifiers may repeat or follow the key, but exactly one key is required.
Result<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator acc;
    std::size_t start = 0;
    bool have_key = false;
    // The bound includes text.size() so that an empty last part is still examined: "Control+"
    // fails with an unknown key instead of passing as a lone modifier. Empty text fails the same
    // way.
    while (start <= text.size()) {
        const auto end = std::min(text.find('+', start), text.size());
        const auto part = ascii::lower(text.substr(start, end - start));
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
            acc.key = static_cast<std::uint32_t>(static_cast<unsigned char>(ascii::to_upper(part[0]))), have_key = true;
        else
            return fail(fmt::format("accelerator {} has an unknown key {}", text, part));
        start = end + 1;
    }
    if (!have_key) return fail(fmt::format("accelerator {} has no key", text));
    return acc;
}

LResult HotKeys::window_proc(Hwnd window, std::uint32_t message, WParam wparam, LParam lparam, std::uintptr_t,
                             std::uintptr_t ref) {
    if (message != kWmHotKey) return def_subclass_proc(window, message, wparam, lparam);
    auto& self = *reinterpret_cast<HotKeys*>(ref);
    std::function<void(HotKeyState)> handler;
    {
        std::lock_guard lock(self.mutex_);
        auto it = self.entries_.find(static_cast<int>(wparam));
        if (it == self.entries_.end()) return 0;
        // Copied so the handler runs without the lock. It may then register or unregister on this
        // same table, which would otherwise deadlock on the non-recursive mutex.
        handler = it->second.handler;
    }
    if (handler) handler(lparam & kHotKeyReleased ? HotKeyState::Released : HotKeyState::Pressed);
    return 0;
}

// The hidden window that receives WM_HOTKEY; made again when the desktop forgot it.
Hwnd HotKeys::window_locked() {
    // The caller must hold mutex_. If the window has vanished, its registrations are void, so the
    // entries are cleared along with making a new one.
    if (window_ && is_window(window_)) return window_;
    stand_in::NewWindow shape;
    shape.class_name = "MerivaneHotKeys";
    shape.visible = false;
    shape.rect = {0, 0, 0, 0};
    window_ = stand_in::create_window(shape);
    entries_.clear();
    set_window_subclass(window_, &window_proc, 1, reinterpret_cast<std::uintptr_t>(this));
    return window_;
}

HotKeys::~HotKeys() {
    (void)unregister_all(); // nothing is left to tell at destruction
    // Taken only now because unregister_all locks the same mutex. The subclass goes before the
    // window, so destroying the window does not call back into a table that is ending.
    std::lock_guard lock(mutex_);
    if (window_ && is_window(window_)) {
        remove_window_subclass(window_, &window_proc, 1);
        stand_in::destroy_window(window_);
    }
}

Result<> HotKeys::register_accelerator(std::string_view text, std::function<void(HotKeyState)> handler) {
    // Parsed before anything else, so a bad text neither creates the window nor uses up an id.
    const auto acc = TRY(parse_accelerator(text));
    std::lock_guard lock(mutex_);
    const Hwnd window = window_locked();
    const int id = next_id_++;
    if (!register_hot_key(window, id, acc.modifiers, acc.key))
        return fail(fmt::format("{} is taken: {}", text, describe_error(get_last_error())));
    // Stored only once the desktop has accepted the key; a refused one leaves a gap in the ids,
    // which is harmless as they only need to grow.
    entries_[id] = Entry{std::string(text), acc, std::move(handler)};
    return {};
}

Result<> HotKeys::unregister_all() {
    std::lock_guard lock(mutex_);
    std::string failures;
    if (!window_ || !is_window(window_)) entries_.clear(); // the desktop forgot them already
    for (const auto& [id, entry] : entries_)
        if (!unregister_hot_key(window_, id)) failures += (failures.empty() ? "" : ", ") + entry.text;
    // Entries are dropped even when some could not be unregistered; the error lists their texts,
    // separated by commas. The window stays for later registrations.
    entries_.clear();
    if (!failures.empty()) return fail("could not unregister " + failures);
    return {};
}

std::vector<std::string> HotKeys::registered() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // The map is ordered by id and ids only increase, which gives registration order. The texts
    // are as the caller wrote them.
    for (const auto& [id, entry] : entries_) out.push_back(entry.text);
    return out;
}

} // namespace merivane::platform::win
