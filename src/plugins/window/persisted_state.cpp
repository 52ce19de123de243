#include "plugins/window/persisted_state.hpp"

#include "plugins/window/native_windows.hpp"
#include "plugins/window/window_environment.hpp"
#include "plugins/window/window_group.hpp"
#include "plugins/window/window_state.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/log.hpp"

namespace merivane::window {

namespace win = platform::win;

namespace {

constexpr std::string_view kMainLabel = "main";
// A saved side above this is not a window size (it would not fit SetWindowPos's signed sizes).
constexpr std::uint32_t kLargestSide = 0x7fffffff;

std::optional<Json> saved_record(const std::filesystem::path& file, std::string_view label) {
    auto text = files::read_text(file);
    if (!text) return std::nullopt;
    auto json = parse_json(*text);
    if (!json || !json->is_object()) return std::nullopt;
    auto it = json->find(std::string(label));
    if (it == json->end() || !it->is_object()) return std::nullopt;
    return *it;
}

template <class T>
std::optional<T> member(const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<T>();
}

} // namespace

std::filesystem::path window_state_path(const std::filesystem::path& roaming_folder) {
    return roaming_folder.empty() ? roaming_folder : roaming_folder / std::string(kWindowStateFileName);
}

// The size and place are those of the normal placement: a minimised or maximised window is saved
// where it comes back to, with "maximized" telling the second. "prev_x"/"prev_y" keep the corner it
// had before its last maximise (the same corner while it is not maximised).
Result<> save_window_state(WindowGroup& g, const std::filesystem::path& file) {
    g.main_thread.assert_on_owner_or_bind("save_window_state");
    if (file.empty()) return fail("no configuration folder");
    const auto window = TRY(window_hwnd(g, kMainLabel));
    const auto placement = win::get_window_placement(window);
    if (!placement) return fail("GetWindowPlacement failed");
    const auto& normal = placement->normal;
    bool fullscreen = false;
    if (auto env = g.env())
        if (auto info = env->find_window(kMainLabel)) fullscreen = info->fullscreen;
    Json record = Json::object();
    record["width"] = static_cast<std::uint32_t>(std::max(0, normal.width()));
    record["height"] = static_cast<std::uint32_t>(std::max(0, normal.height()));
    record["x"] = normal.left;
    record["y"] = normal.top;
    record["prev_x"] = normal.left;
    record["prev_y"] = normal.top;
    record["maximized"] = placement->maximized;
    record["visible"] = win::is_window_visible(window);
    record["decorated"] = false;
    record["fullscreen"] = fullscreen;
    Json all = Json::object();
    all[std::string(kMainLabel)] = std::move(record);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    return files::write_atomic(file, all.dump(2));
}

Result<> restore_window_state(WindowGroup& g, const std::filesystem::path& file) {
    g.main_thread.assert_on_owner_or_bind("restore_window_state");
    auto record = saved_record(file, kMainLabel);
    if (!record) return {};
    const auto window = TRY(window_hwnd(g, kMainLabel));
    const auto width = member<std::uint32_t>(*record, "width"), height = member<std::uint32_t>(*record, "height");
    const auto x = member<std::int32_t>(*record, "x"), y = member<std::int32_t>(*record, "y");
    std::uint32_t flags = win::kSwpNoZOrder | win::kSwpNoActivate;
    if (!width || !height || *width == 0 || *height == 0 || *width > kLargestSide || *height > kLargestSide)
        flags |= win::kSwpNoSize;
    if (!x || !y) flags |= win::kSwpNoMove;
    // A maximised window is first put back to its normal rectangle, then maximised over it.
    if (win::is_zoomed(window)) win::show_window(window, win::kSwRestore);
    if (!win::set_window_pos(window, 0, x.value_or(0), y.value_or(0), static_cast<std::int32_t>(width.value_or(0)),
                             static_cast<std::int32_t>(height.value_or(0)), flags))
        return fail(win::describe_error(win::get_last_error()));
    if (auto maximized = record->find("maximized"); maximized != record->end() && maximized->is_boolean() &&
                                                    maximized->get<bool>())
        win::show_window(window, win::kSwMaximize);
    return {};
}

void restore_main_window_state(WindowGroup& g, std::string_view label, std::optional<bool> saved_fullscreen,
                               const std::filesystem::path& file) {
    if (label != kMainLabel) return;
    if (saved_fullscreen == true) return;
    if (auto restored = restore_window_state(g, file); !restored)
        log::error("[window-state] restore failed: {}", restored.error());
}

void save_window_state_dispatch(WindowGroup& g, std::filesystem::path file) {
    auto env = g.env();
    Result<> posted = env ? env->run_on_main_thread([&g, file = std::move(file)] {
        if (auto saved = save_window_state(g, file); !saved)
            log::error("[window-state] save failed: {}", saved.error());
        else
            log::info("[window-state] saved");
    })
                                             : fail("no main thread");
    if (!posted) log::error("[window-state] save dispatch failed: {}", posted.error());
}

void restore_main_window_state(const framework::AppHandle& app, std::string_view label,
                               std::optional<bool> saved_fullscreen, const std::filesystem::path& file) {
    restore_main_window_state(*window_group(app), label, saved_fullscreen, file);
}

void save_window_state_dispatch(const framework::AppHandle& app, std::filesystem::path file) {
    save_window_state_dispatch(*window_group(app), std::move(file));
}

} // namespace merivane::window
