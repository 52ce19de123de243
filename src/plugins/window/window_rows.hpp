#pragma once

// Typed rows of the commands of windows, attached windows and focus.

#include "commands/rows/docs.hpp"
#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
#define MERIVANE_WINDOW_ROWS(ROW) \
    ROW(set_display_mode, sync_command("set_display_mode", arg::of<types::args::AppDisplayMode>("mode")).returns<void>("null").at(105)) \
    ROW(disable_window_transitions, sync_command("disable_window_transitions", app_handle("app"), arg::of<std::string>("label")).returns<void>("null").at(113)) \
    ROW(raise_window_level, async_command("raise_window_level", app_handle("app"), arg::of<std::string>("label")).returns<void>("null").doc(docs::raise_window_level).at(114)) \
    ROW(reveal_main_window, async_command("reveal_main_window", app_handle("app")).returns<void>("null").doc(docs::reveal_main_window).at(115)) \
    ROW(show_window_without_focus, sync_command("show_window_without_focus", app_handle("app"), arg::of<std::string>("label")).returns<void>("null").doc(docs::show_window_without_focus).at(116)) \
    ROW(attach_window_to_parent, async_command("attach_window_to_parent", app_handle("app"), arg::of<std::string>("label"), arg::of<std::string>("parentLabel"), arg::of<std::int32_t>("layer")).returns<void>("null").doc(docs::attach_window_to_parent).at(117)) \
    ROW(detach_window_from_parent, async_command("detach_window_from_parent", app_handle("app"), arg::of<std::string>("label")).returns<void>("null").at(118)) \
    ROW(present_attached_window, async_command("present_attached_window", app_handle("app"), arg::of<std::string>("label"), arg::of<std::string>("parentLabel"), arg::of<std::int32_t>("layer"), arg::of<types::args::AttachedWindowBounds>("bounds")).returns<void>("null", Failure::Text).doc(docs::present_attached_window).at(119)) \
    ROW(conceal_attached_window, async_command("conceal_attached_window", app_handle("app"), arg::of<std::string>("label")).returns<void>("null", Failure::Text).at(120)) \
    ROW(get_active_window_label, async_command("get_active_window_label", app_handle("app")).returns<std::optional<std::string>>("optional string").declares<Outcome<std::optional<std::string>, TextFailure>>().doc(docs::get_active_window_label).at(121)) \
    ROW(fold_main_window, async_command("fold_main_window", app_handle("appHandle")).returns<void>("null", Failure::Error).at(122)) \
    ROW(set_current_window_focus, async_command("set_current_window_focus", window()).returns<void>("null").at(45)) \
    ROW(set_current_webview_focus, async_command("set_current_webview_focus", webview()).returns<void>("null").at(46)) \
    ROW(set_window_focus, async_command("set_window_focus", app_handle("appHandle"), arg::of<std::string>("label")).returns<void>("null").at(47))
MERIVANE_ROWS(window, MERIVANE_WINDOW_ROWS)
// clang-format on

} // namespace merivane::commands::rows
