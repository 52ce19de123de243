#include "plugins/facilities/tooltip.hpp"
#include "support/log.hpp"
#include "support/threads/post_and_wait.hpp"
#include "support/utf16.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace merivane::facilities {

namespace {

namespace win = platform::win;
namespace d2d = platform::drawing::d2d;
using types::args::TooltipPosition;

constexpr double kTextSpacingX = 10, kTextSpacingY = 4, kRim = 1, kEdgeMargin = 5, kCursorGap = 10;
constexpr float kFontSize = 14, kLayoutLimit = 8192;

// Stored in the window's GWLP_USERDATA; freed exactly once.
struct TooltipData {
    std::u16string text;
    double scale = 1;
};

std::int32_t saturate_i32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(std::trunc(v));
}

TooltipData* tooltip_data(Hwnd window) {
    return reinterpret_cast<TooltipData*>(win::get_window_long_ptr(window, win::kGwlpUserData));
}

// Frees the window's data and destroys it (a failure is ignored).
void destroy_tooltip(Hwnd window) {
    auto* data = tooltip_data(window);
    win::set_window_long_ptr(window, win::kGwlpUserData, 0);
    delete data;
    win::destroy_window(window);
}

// WM_NCDESTROY frees data that is still attached.
win::LResult tooltip_subclass(Hwnd window, std::uint32_t message, win::WParam wparam, win::LParam lparam, std::uintptr_t,
                              std::uintptr_t) {
    if (message == win::kWmNcDestroy) {
        if (auto* data = tooltip_data(window)) {
            win::set_window_long_ptr(window, win::kGwlpUserData, 0);
            delete data;
        }
    }
    return win::def_subclass_proc(window, message, wparam, lparam);
}

// Registers the class unless it is registered (its result is not examined: a failure shows up
// as a window that cannot be made).
void register_tooltip_class() { (void)win::register_class(kTooltipClass); }

} // namespace

Error tooltip_error(TooltipKind kind, std::string_view reason) {
    static constexpr std::string_view texts[] = {"Error calculate text",
                                                 "Error create window",
                                                 "Failed to draw tooltip elements",
                                                 "All tooltip IDs are used",
                                                 "Tooltip not found",
                                                 "Failed to dispatch tooltip task to the main thread: ",
                                                 "Main thread dropped the tooltip task: "};
    const auto index = static_cast<std::size_t>(kind);
    std::string message(texts[index]);
    if (kind == TooltipKind::Dispatch || kind == TooltipKind::Dropped) message += reason;
    return Error::coded(200 + static_cast<std::int32_t>(index), std::move(message));
}

namespace {

constexpr std::string_view kLoopEnded = "the main thread's event loop has ended";
constexpr std::string_view kClosedChannel = "receiving on a closed channel";

} // namespace

Result<std::int32_t> Tooltips::run_on_main(const TooltipMainThread& main, TooltipTask task) {
    if (main.on_main()) return task();
    auto post = [&](std::move_only_function<void()> step) {
        const bool taken = main.post(std::move(step));
        if (taken) ++handed_over_;
        return taken;
    };
    auto answer = threads::post_and_wait(post, std::move(task));
    if (answer) return std::move(*answer);
    const Error error = threads::refused(answer.error()) ? tooltip_error(TooltipKind::Dispatch, kLoopEnded)
                                                         : tooltip_error(TooltipKind::Dropped, kClosedChannel);
    log::error("[tooltip] {}", error.render());
    return fail(error);
}

TooltipPoint tooltip_anchor(std::int32_t x, std::int32_t y, const win::MonitorInfo& monitor) {
    const double k = monitor.dpi / 96.0;
    const auto scaled = [k](std::int32_t v, std::int32_t origin) {
        return origin + saturate_i32(std::round((static_cast<double>(v) - origin) * k));
    };
    return {scaled(x, monitor.rect.left), scaled(y, monitor.rect.top)};
}

TooltipPoint tooltip_size(float text_width, float text_height, double k) {
    return {saturate_i32(2 * kTextSpacingX * k + text_width + 2 * kRim * k) + 1,
            saturate_i32(2 * kTextSpacingY * k + text_height + 2 * kRim * k) + 1};
}

TooltipPoint tooltip_position(TooltipPoint anchor, TooltipPoint size, TooltipPosition position, const win::Rect& bounds) {
    const double ax = anchor.x, ay = anchor.y, w = size.x, h = size.y;
    double x = 0, y = 0;
    bool bottom_rule = true;
    switch (position) {
    case TooltipPosition::Top: x = ax - w / 2, y = ay - h; break;
    case TooltipPosition::Bottom: x = ax - w / 2, y = ay; break;
    case TooltipPosition::Left: x = ax - w, y = ay - h / 2; break;
    case TooltipPosition::Right: x = ax, y = ay - h / 2; break;
    case TooltipPosition::Cursor:
        x = ax;
        y = ay + h > bounds.bottom - kEdgeMargin ? ay - h - kCursorGap : ay;
        bottom_rule = false;
        break;
    }
    if (bottom_rule && y + h > bounds.bottom - kEdgeMargin) y = bounds.bottom - h - kEdgeMargin;
    if (x + w > bounds.right - kEdgeMargin) x = bounds.right - w - kEdgeMargin;
    x = std::max(x, bounds.left + kEdgeMargin);
    y = std::max(y, bounds.top + kEdgeMargin);
    return {saturate_i32(x), saturate_i32(y)};
}

Result<d2d::TextFormat> Tooltips::text_format_for(double scale, const std::filesystem::path& font_file) {
    const double rounded = std::round(1000 * scale);
    const auto key = rounded <= 0 ? 0u : rounded >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(rounded);
    std::lock_guard lock(format_mutex_);
    if (auto it = formats_.find(key); it != formats_.end()) return it->second;
    if (!d2d_.dwrite_factory_available()) {
        log::error("[create_text_format] Failed to get DW opts");
        return fail(tooltip_error(TooltipKind::CalculateText));
    }
    auto collection = d2d::font_collection_from_file(font_file);
    if (!collection)
        log::warn("[get_onest_collection] Failed to create font file reference with path {}: {}", font_file.string(),
                     collection.error().message());
    auto format = d2d_.create_text_format(std::string(kTooltipFontFamily), collection.has_value(),
                                         kFontSize * static_cast<float>(scale));
    if (!format) {
        log::error("[create_text_format] Failed to create text format: {}", format.error().message());
        return fail(tooltip_error(TooltipKind::CalculateText));
    }
    formats_.emplace(key, *format);
    return *format;
}

Result<> Tooltips::draw_tooltip(Hwnd window, const std::filesystem::path& font_file) {
    main_thread_.assert_on_owner_or_bind("Tooltips::draw_tooltip");
    const auto* data = tooltip_data(window);
    const double k = data ? data->scale : win::get_dpi_for_window(window) / 96.0;
    auto rect = win::get_window_rect(window);
    if (!rect) {
        log::warn("[TooltipDrawer::start] Failed to get client rect: {}", win::describe_error(win::get_last_error()));
        return fail(tooltip_error(TooltipKind::Draw));
    }
    if (!d2d_.d2d_factory_available()) {
        log::warn("[TooltipDrawer::start] Failed to get D2D factory");
        return fail(tooltip_error(TooltipKind::Draw));
    }
    auto target = d2d_.create_render_target(window, rect->width(), rect->height());
    if (!target) {
        log::warn("[TooltipDrawer::start] Failed to create render target: {}", target.error().message());
        return fail(tooltip_error(TooltipKind::Draw));
    }
    const auto w = static_cast<float>(rect->width()), h = static_cast<float>(rect->height());
    const auto kf = static_cast<float>(k);
    target->clear({1, 1, 1, 0});
    target->fill_rounded_rectangle({0, 0, w, h}, h / 2, h / 2, {0, 0, 0, 0.05f});
    const d2d::RectF inset{kf, kf, w - kf, h - kf};
    const float radius = (h - 2 * kf) / 2;
    target->fill_rounded_rectangle(inset, radius, radius, {1, 1, 1, 1});
    target->draw_rounded_rectangle(inset, radius, radius, {0, 0, 0, 0.15f}, 1.0f);
    if (data) {
        auto format = text_format_for(k, font_file);
        if (!format) return std::unexpected(format.error());
        target->draw_text(data->text, *format, {11 * kf, 5 * kf, w - 10 * kf + 1, h - 4 * kf}, {0, 0, 0, 0.6f});
    }
    if (auto ended = target->end(rect->left, rect->top); !ended) {
        log::warn("[TooltipDrawer::end] Failed to execute render_target.EndDraw: {}", ended.error().message());
        return fail(tooltip_error(TooltipKind::Draw));
    }
    return {};
}

Result<std::int32_t> Tooltips::create_tooltip_inner(std::int32_t x, std::int32_t y,
                                                                        const std::string& text, TooltipPosition position,
                                                                        const TooltipEnvironment& env) {
    main_thread_.assert_on_owner_or_bind("Tooltips::create_tooltip_inner");
    register_tooltip_class();
    const auto monitor = win::monitor_from_point(x, y);
    const double k = monitor.dpi / 96.0;
    const auto anchor = tooltip_anchor(x, y, monitor);

    auto utf16 = text::text_to_utf16(text);
    if (!d2d_.dwrite_factory_available()) {
        log::error("[get_window_size_by_text] Failed to get DW opts");
        return fail(tooltip_error(TooltipKind::CalculateText));
    }
    auto format = text_format_for(k, env.font_file);
    if (!format) return std::unexpected(format.error());
    auto metrics = d2d::measure_text(*format, utf16, kLayoutLimit, kLayoutLimit);
    if (!metrics) {
        log::warn("[get_window_size_by_text] Failed to create text layout: {}", metrics.error().message());
        return fail(tooltip_error(TooltipKind::CalculateText));
    }
    const auto size = tooltip_size(metrics->width, metrics->height, k);

    auto main = env.main_window();
    if (!main) {
        log::error("[get_main_hwnd] Failed to get window handle");
        return fail(tooltip_error(TooltipKind::CreateWindow));
    }
    win::Rect bounds;
    if (auto rect = win::get_window_rect(*main)) {
        bounds = *rect;
    } else {
        log::error("[get_window_rect] Failed to get window rect");
        bounds = monitor.rect;
    }
    const auto at = tooltip_position(anchor, size, position, bounds);

    const Hwnd window = win::create_window_ex(kTooltipExStyle, kTooltipClass, "", win::kWsPopup,
                                              win::Rect{at.x, at.y, at.x + size.x, at.y + size.y}, 0);
    if (!window) {
        if (auto code = win::get_last_error())
            log::warn("[create_tooltip_inner] Failed to create window {}", win::describe_error(code));
        else
            log::warn("[create_tooltip_inner] Window handle is NULL");
        return fail(tooltip_error(TooltipKind::CreateWindow));
    }
    win::set_window_subclass(window, tooltip_subclass, 1, 0);
    win::set_window_long_ptr(window, win::kGwlpUserData,
                             reinterpret_cast<std::intptr_t>(new TooltipData{std::move(utf16), k}));
    win::show_window(window, win::kSwShowNoActivate);
    if (auto drawn = draw_tooltip(window, env.font_file); !drawn) {
        log::warn("[create_tooltip_inner] Failed to paint window content. Destroying it");
        destroy_tooltip(window);
        return std::unexpected(drawn.error());
    }

    std::lock_guard registry_lock(windows_mutex_);
    std::lock_guard counter_lock(counter_mutex_);
    const std::int32_t start = counter_;
    for (std::int32_t c = start;;) {
        const std::int32_t next = c == std::numeric_limits<std::int32_t>::max() ? 1 : c + 1;
        counter_ = next;
        if (!windows_.contains(c)) {
            windows_.emplace(c, window);
            return c;
        }
        if (next == start) break;
        c = next;
    }
    destroy_tooltip(window);
    log::error("[create_tooltip_inner] all IDs are used");
    return fail(tooltip_error(TooltipKind::IdsExhausted));
}

void Tooltips::delete_tooltip_window(std::int32_t id) {
    main_thread_.assert_on_owner_or_bind("Tooltips::delete_tooltip_window");
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(id);
    if (it == windows_.end()) return;
    const Hwnd window = it->second;
    windows_.erase(it);
    if (window) destroy_tooltip(window);
}

std::optional<Hwnd> Tooltips::tooltip_window(std::int32_t id) const {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(id);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

void Tooltips::set_next_tooltip_id(std::int32_t next) {
    std::lock_guard lock(counter_mutex_);
    counter_ = next;
}

void Tooltips::destroy_all() {
    main_thread_.assert_on_owner_or_bind("Tooltips::destroy_all");
    std::lock_guard lock(windows_mutex_);
    for (auto& [id, window] : windows_) destroy_tooltip(window);
    windows_.clear();
}

} // namespace merivane::facilities
