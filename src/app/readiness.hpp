#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_link.hpp"
#include "framework/app_handle.hpp"
#include "support/json.hpp"
#include "types/browser/browser_events.hpp"
#include "types/json_result.hpp"

namespace merivane::app {

inline constexpr std::string_view open_tab_browser_event = "open-tab-browser-event";

// The "open-tab-browser-event" payload: the ok wrapper around {url, open_now, context}.
types::JsonResult<types::events::EventOpenTabBrowserData> open_tab_browser_payload(
    const std::string& url, const std::optional<LinkContext>& context);

// The application's link queue (state of the application, created on first use).
struct AppLinkQueue;

// Body of the command "frontend_ready": from now on app links are emitted at once; the links
// queued so far are emitted in arrival order. From the "main" webview with a successful start it
// also starts the updater's start-up task.
void frontend_ready(const framework::AppHandle& app, std::string_view webview_label, bool startup_succeeded);

// Emits an open-address link when the pages listen, else queues it.
void deliver_app_link(const framework::AppHandle& app, std::string address, std::optional<LinkContext> context);

// Test support: whether a frontend_ready call has been seen, and the queued payloads.
bool app_links_listening(const framework::AppHandle& app);
std::vector<Json> pending_app_links(const framework::AppHandle& app);

} // namespace merivane::app
