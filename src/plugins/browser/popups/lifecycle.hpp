#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/engine.hpp"

namespace merivane::browser {
class TabService;
}

// The popup windows of the tabs: a page's featured window.open shown in a frameless window laid
// over its tab, followed until both its browser and its window are gone. The registry lives in
// the tab service (`TabService::popups`); its lock comes before the tab store's and is never held
// while the engine is called or an event sent. Main thread unless said otherwise.
namespace merivane::browser::popups {

namespace engine = platform::engine;

// What the registry answers for a popup's window that was just created.
enum class PopupWindowVerdict { Show, KeepHidden, Close };

// Registers the popup under its tab (the opener's tab, or the tab of the popup that opened it) and
// builds its window. Always true: the popup is handled (a rejected one is force-closed).
bool create_popup_window(TabService& service, std::int32_t opener_id, engine::Ref<engine::BrowserView> popup_view,
                         engine::Ref<engine::Browser> popup);
// The engine reports the popup's browser closing: its window closes next.
void popup_browser_closing(TabService& service, std::int32_t id);
// Records the created window; show when the tab is visible, keep hidden when it is not, close when
// the popup is unknown, closing or without a browser.
PopupWindowVerdict popup_window_created(TabService& service, std::int32_t id, engine::Ref<engine::Window> window);
// 1 lets the window close (no browser left), else the browser is force-closed first and 0 answered.
bool popup_can_close(TabService& service, std::int32_t id);
// The popup's window is gone; answers whether its tab is visible.
bool popup_window_destroyed(TabService& service, std::int32_t id);
// Removes a popup whose browser and window are both gone; the tab hears its state.
void finalize_popup(TabService& service, std::int32_t id);
// Hides every popup window that is not closing; the tabs they belong to, each once, in the order found.
std::vector<std::string> hide_all_popup_windows(TabService& service);

// "popup-header-event" with active true and what changed. Any thread.
void report_popup_header(TabService& service, const std::string& parent_id, std::optional<std::string> url,
                         std::optional<std::string> title, std::optional<std::string> favicon_path);
// "popup-header-event" with `active` alone. Any thread.
void report_popup_state(TabService& service, const std::string& parent_id, bool active);

// The delegate of a popup's window (created by `create_popup_window`).
engine::Ref<engine::WindowDelegate> make_popup_window_delegate(std::weak_ptr<TabService> service,
                                                              engine::Ref<engine::BrowserHost> host,
                                                              engine::Ref<engine::BrowserView> view,
                                                              std::int32_t width, std::int32_t height,
                                                              engine::Ref<engine::Window> parent, std::int32_t id);

} // namespace merivane::browser::popups
