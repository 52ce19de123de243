#include "app/readiness.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

#include "commands/install.hpp"
#include "commands/event_emitter.hpp"
#include "types/events/event_types.hpp"

namespace merivane::app {
namespace {

namespace ev = types::events;
using LinkPayload = ev::OpenTabBrowserEvent::Payload;

// Lock order: the listening lock, then the queue lock; never the reverse.
std::mutex g_listening_mutex;
bool g_listening = false;
std::mutex g_queue_mutex;
std::vector<LinkPayload> g_pending;

void emit_link(const framework::AppHandle& app, LinkPayload payload) {
    // A failed emission is dropped: the pages are not there to be told.
    (void)commands::emit<ev::OpenTabBrowserEvent>(app, std::move(payload));
}

} // namespace

LinkPayload open_tab_browser_payload(const std::string& url, const std::optional<LinkContext>& context) {
    std::optional<ev::LinkContext> link_context;
    if (context) {
        if (context->kind == LinkContext::Kind::Id) link_context.emplace(ev::LinkContextId{context->context_id});
        else link_context.emplace(std::in_place_index<ev::LinkContext::Auto>);
    }
    return LinkPayload::ok({url, true, std::move(link_context)});
}

void frontend_ready(const framework::AppHandle& app, std::string_view webview_label, bool startup_succeeded) {
    {
        std::lock_guard lock(g_listening_mutex);
        g_listening = true;
    }
    if (startup_succeeded && webview_label == "main") {
        if (auto installed = app.state<commands::Installed>()) (void)installed->run(commands::Sequence::ready, app);
    }
    std::vector<LinkPayload> pending;
    {
        std::lock_guard lock(g_queue_mutex);
        pending.swap(g_pending);
    }
    for (auto& payload : pending) emit_link(app, std::move(payload));
}

void deliver_app_link(const framework::AppHandle& app, std::string address, std::optional<LinkContext> context) {
    LinkPayload payload = open_tab_browser_payload(address, context);
    std::lock_guard listening(g_listening_mutex);
    if (g_listening) {
        emit_link(app, std::move(payload));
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
    std::vector<Json> out;
    // Test support: the queued payloads as the pages would receive them.
    for (const auto& payload : g_pending) out.push_back(Json::parse(wire::to_text(payload)));
    return out;
}

} // namespace merivane::app
