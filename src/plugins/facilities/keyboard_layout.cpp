/*
 * Finds the keyboard language in use by going down from the foreground window to the window whose
 * thread is asked for its layout. One lookup function does this; the command wraps a single lookup
 * as a result or an error, and the watch repeats it on a timer. Nothing is remembered between
 * lookups, so the watch emits the language on each successful pass, changed or not.
 */
#include "plugins/facilities/keyboard_layout.hpp"

#include <condition_variable>
#include <mutex>

namespace merivane::facilities {

namespace {

namespace win = platform::win;

constexpr std::string_view kBrowserWindowClass = "Chrome_WidgetWin_1";
constexpr std::string_view kProgramNames[] = {"Merivane", "Меривейн"};
constexpr int kLayoutDescentLevels = 5;

// The title must equal one of the names exactly; a window without a readable class or title does
// not match.
bool is_program_browser_window(win::Hwnd window) {
    const auto title = win::get_window_text(window);
    const auto cls = win::get_class_name(window);
    if (!cls || *cls != kBrowserWindowClass) return false;
    for (auto name : kProgramNames)
        if (title == name) return true;
    return false;
}

} // namespace

std::optional<ForegroundLayout> foreground_keyboard_layout(const win::KeyboardLayouts& layouts) {
    auto window = win::get_foreground_window();
    if (!window) return std::nullopt;
    for (int level = 0; level < kLayoutDescentLevels; ++level) {
        // The foreground window itself is not tested, and siblings are not visited. Without a
        // match the deepest child reached is used, or the foreground window when it has no child.
        const auto child = win::get_window(window, win::kGwChild);
        if (!child) break;
        window = child;
        if (is_program_browser_window(child)) break;
    }
    const auto thread = win::get_window_thread_process_id(window, nullptr);
    if (!thread) return std::nullopt;
    const auto layout = layouts.get_keyboard_layout(thread);
    if (!layout) return std::nullopt;
    // The low word of the layout is its language id: 0x04090409 & 0xffff gives 0x0409. An id
    // without a name still yields a result, with UNKNOWN as the language.
    auto name = win::iso639_language_name(static_cast<std::uint16_t>(layout & 0xffff));
    return ForegroundLayout{window, layout, name ? *name : std::string(kUnknownLanguage)};
}

Result<types::events::KeyboardLayout> keyboard_layout(const win::KeyboardLayouts& layouts) {
    auto found = foreground_keyboard_layout(layouts);
    if (!found) return std::unexpected(types::Error{kUnregisteredLayoutCode, std::string(kUnregisteredLayoutMessage)});
    return types::events::KeyboardLayout{std::move(found->language)};
}

void watch_keyboard_layout(const win::KeyboardLayouts& layouts, std::stop_token stop,
                           const std::function<void(const types::events::KeyboardLayout&)>& emit,
                           std::chrono::milliseconds period) {
    // Nothing else takes the mutex: the variable only carries the stop's wake-up.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
        if (auto found = foreground_keyboard_layout(layouts)) emit(types::events::KeyboardLayout{found->language});
        // The predicate is constantly false, so a spurious wake-up goes back to waiting; only the
        // period's end or a stop request starts the next check.
        wake.wait_for(lock, stop, period, [] { return false; });
    }
}

} // namespace merivane::facilities
