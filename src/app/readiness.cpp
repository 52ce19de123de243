#include "app/readiness.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

namespace merivane::app {
namespace {

// Lock order: the listening lock, then the queue lock; never the reverse.
std::mutex g_listening_mutex;
bool g_listening = false;
std::mutex g_queue_mutex;
std::vector<Json> g_pending;

void emit_link(const framework::AppHandle& app, const Json& payload) {
    // A failed emission is dropped: the pages are not there to be told.
    (void)app.emit(open_tab_browser_event, payload);
}

} // namespace

Json open_tab_browser_payload(const std::string& url, const std::optional<LinkContext>& context) {
    Json data = Json::object();
    data["url"] = url;
    data["open_now"] = true;
    data["context"] = context ? link_context_json(*context) : Json(nullptr);
    Json payload = Json::object();
    payload["status"] = "ok";
    payload["data"] = std::move(data);
    return payload;
}

void frontend_ready(const framework::AppHandle& app, std::string_view webview_label, bool startup_succeeded) {
    {
        std::lock_guard lock(g_listening_mutex);
        g_listening = true;
    }
    if (startup_succeeded && webview_label == "main")
        spdlog::info("[frontend_ready] the updater's start-up task is not available in this build");
    std::vector<Json> pending;
    {
        std::lock_guard lock(g_queue_mutex);
        pending.swap(g_pending);
    }
    for (const auto& payload : pending) emit_link(app, payload);
}

void deliver_app_link(const framework::AppHandle& app, std::string address, std::optional<LinkContext> context) {
    Json payload = open_tab_browser_payload(address, context);
    std::lock_guard listening(g_listening_mutex);
    if (g_listening) {
        emit_link(app, payload);
        return;
    }
    std::lock_guard queue(g_queue_mutex);
    g_pending.push_back(std::move(payload));
}

bool app_links_listening() {
    std::lock_guard lock(g_listening_mutex);
    return g_listening;
}

std::vector<Json> pending_app_links() {
    std::lock_guard lock(g_queue_mutex);
    return g_pending;
}

} // namespace merivane::app
