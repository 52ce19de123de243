#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/ports/port_members.hpp"
#include "framework/thread_checker.hpp"
#include "platform/drawing/direct2d.hpp"
#include "platform/win/desktop.hpp"
#include "types/args/command_enums.hpp"
#include "types/error.hpp"

// Native tooltips: small click-through layered windows that never take focus, drawn as a white
// pill with the text, placed at a point the page names and kept until the page removes them.
// Everything here runs on the main thread.
namespace merivane::facilities {

using platform::win::Hwnd;

inline constexpr std::string_view kTooltipClass = "RoundedTooltipD2D";
// WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST
inline constexpr std::uint32_t kTooltipExStyle = 0x080800A8;
// Relative to the program's resource folder.
inline constexpr std::string_view kTooltipFontFile = "assets/Onest-Regular.ttf";
inline constexpr std::string_view kTooltipFontFamily = "Onest";

enum class TooltipKind : std::uint8_t {
    CalculateText = 0,
    CreateWindow = 1,
    Draw = 2,
    IdsExhausted = 3,
    NotFound = 4,
    Dispatch = 5, // the task could not be handed to the main thread
    Dropped = 6,  // the main thread dropped the task without answering
};
// The failure of a kind: code 200 + kind with the kind's text; `reason` completes the texts of kinds
// 5 and 6.
Error tooltip_error(TooltipKind kind, std::string_view reason = {});

// The main thread as the tooltip commands reach it: whether the caller is on it, and its queue
// (which drops a task at once when its loop has ended, and drops queued tasks when it closes).
struct TooltipMainThread {
    static constexpr std::string_view host_name = "TooltipMainThread";
    std::function<bool()> on_main;
    // Queues a task; false when the queue refused it (the task is then dropped).
    std::function<bool(std::move_only_function<void()>)> post;
};
MERIVANE_PORT_MEMBERS(TooltipMainThread, on_main, post)
using TooltipTask = std::move_only_function<Result<std::int32_t>()>;

struct TooltipEnvironment {
    static constexpr std::string_view host_name = "TooltipEnvironment";
    // The native window of the window labelled "main"; none when there is none.
    std::function<std::optional<Hwnd>()> main_window;
    // The font file, found in the resource folder (never the working directory).
    std::filesystem::path font_file;
};
MERIVANE_PORT_MEMBERS(TooltipEnvironment, main_window, font_file)

// The anchor in physical pixels: the point taken as logical pixels from the nearest monitor's
// corner, scaled by its DPI / 96, rounded half away from zero.
struct TooltipPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const TooltipPoint&) const = default;
};
TooltipPoint tooltip_anchor(std::int32_t x, std::int32_t y, const platform::win::MonitorInfo& monitor);
// Window size for a text of these measured sizes at scale `k`.
TooltipPoint tooltip_size(float text_width, float text_height, double k);
// Top-left corner inside `bounds`, 5 pixels from each edge, the left and top margins winning.
TooltipPoint tooltip_position(TooltipPoint anchor, TooltipPoint size, types::args::TooltipPosition position,
                              const platform::win::Rect& bounds);

// The program's tooltips: their windows by id, the id counter, the text formats per scale and the
// drawing model they are drawn through. State of the facilities' install; its calls run on the
// main thread.
class Tooltips {
public:
    Tooltips() = default;
    Tooltips(const Tooltips&) = delete;
    Tooltips& operator=(const Tooltips&) = delete;

    // Creates, shows and draws a tooltip; its id, or why not (no window is left behind).
    Result<std::int32_t> create_tooltip_inner(std::int32_t x, std::int32_t y, const std::string& text,
                                                                  types::args::TooltipPosition position,
                                                                  const TooltipEnvironment& env);
    // Removes a tooltip; an unknown id changes nothing.
    void delete_tooltip_window(std::int32_t id);
    // Draws a tooltip window from its stored text and scale.
    Result<> draw_tooltip(Hwnd window, const std::filesystem::path& font_file);
    // The native window of a live tooltip.
    std::optional<Hwnd> tooltip_window(std::int32_t id) const;

    // Runs `task` on the main thread and waits for its answer (at once when already there). A task
    // the queue refuses is kind 5; one dropped unanswered later is kind 6. Any thread but a main
    // thread that is busy elsewhere.
    Result<std::int32_t> run_on_main(const TooltipMainThread& main, TooltipTask task);
    // Test-facing. Tasks that were queued on the main thread (not refused, not yet answered when
    // handed over).
    int tasks_handed_over() const { return handed_over_.load(); }

    platform::drawing::d2d::Direct2D& drawing() { return d2d_; }
    // Test-facing. The id counter's next value; for tests of wrap-around and skipping.
    void set_next_tooltip_id(std::int32_t next);
    // Destroys every tooltip.
    void destroy_all();

private:
    Result<platform::drawing::d2d::TextFormat> text_format_for(double scale,
                                                                                   const std::filesystem::path& font_file);

    platform::drawing::d2d::Direct2D d2d_;
    mutable std::mutex windows_mutex_;
    std::map<std::int32_t, Hwnd> windows_;
    std::mutex counter_mutex_;
    std::int32_t counter_ = 1;
    std::mutex format_mutex_;
    std::map<std::uint32_t, platform::drawing::d2d::TextFormat> formats_;
    std::atomic<int> handed_over_{0};
    // The main thread of the window operations: bound by the first of them.
    framework::ThreadChecker main_thread_;
};

} // namespace merivane::facilities
