#include "app/readiness.hpp"

#include <mutex>

#include <spdlog/spdlog.h>

#include "commands/event_emitter.hpp"
#include "commands/install.hpp"
#include "types/browser/browser_events.hpp"

namespace merivane::app {
namespace {

namespace ev = types::events;
using LinkPayload = ev::OpenTabBrowserEvent::Payload;

} // namespace

// The application's open-address links: queued until the first frontend_ready, emitted at once
// afterwards. Lock order: the listening lock, then the queue lock; never the reverse.
struct AppLinkQueue {
    std::mutex listening_mutex;
    bool listening = false;
    std::mutex queue_mutex;
    std::vector<LinkPayload> pending;
};

namespace {

std::shared_ptr<AppLinkQueue> app_link_queue_of(const framework::AppHandle& app) {
    return app.state_or_manage<AppLinkQueue>([] { return std::make_shared<AppLinkQueue>(); });
}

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
    auto q = app_link_queue_of(app);
    {
        std::lock_guard lock(q->listening_mutex);
        q->listening = true;
    }
    if (startup_succeeded && webview_label == "main") {
        // Each step logs its own failure.
        if (auto installed = app.state<commands::Installed>()) (void)installed->run(commands::Sequence::ready, app);
    }
    std::vector<LinkPayload> pending;
    {
        std::lock_guard lock(q->queue_mutex);
        pending.swap(q->pending);
    }
    for (auto& payload : pending) emit_link(app, std::move(payload));
}

void deliver_app_link(const framework::AppHandle& app, std::string address, std::optional<LinkContext> context) {
    LinkPayload payload = open_tab_browser_payload(address, context);
    auto q = app_link_queue_of(app);
    std::lock_guard listening(q->listening_mutex);
    if (q->listening) {
        emit_link(app, std::move(payload));
        return;
    }
    std::lock_guard queue(q->queue_mutex);
    q->pending.push_back(std::move(payload));
}

bool app_links_listening(const framework::AppHandle& app) {
    auto q = app.state<AppLinkQueue>();
    if (!q) return false;
    std::lock_guard lock(q->listening_mutex);
    return q->listening;
}

std::vector<Json> pending_app_links(const framework::AppHandle& app) {
    std::vector<Json> out;
    auto q = app.state<AppLinkQueue>();
    if (!q) return out;
    std::lock_guard lock(q->queue_mutex);
    // Test support: the queued payloads as the pages would receive them.
    for (const auto& payload : q->pending) out.push_back(Json::parse(wire::to_text(payload)));
    return out;
}

} // namespace merivane::app
