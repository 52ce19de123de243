#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/engine/chromium/chromium_browser.hpp"
#include "platform/engine/chromium/chromium_page_services.hpp"
#include "support/log.hpp"
#include "support/url/local_server.hpp"
#include "support/ascii.hpp"

// The DevTools protocol of one browser process: commands and their answers, page targets and
// their sessions, popups, and the paused requests the reader thread answers itself.
namespace merivane::platform::engine::chromium {

namespace {

// A request the client's resource handler sees before it goes.
class PausedRequest final : public ResourceRequest {
public:
    PausedRequest(std::string url, int type, Json headers) : url_(std::move(url)), type_(type), headers_(std::move(headers)) {}
    std::string url() const override { return url_; }
    int resource_type() const override { return type_; }
    void set_header_by_name(std::string_view name, std::string_view value, bool overwrite) override {
        for (auto it = headers_.begin(); it != headers_.end(); ++it) {
            if (ascii::iequals(it.key(), name)) {
                if (!overwrite) return;
                headers_.erase(it);
                break;
            }
        }
        headers_[std::string(name)] = std::string(value);
        changed = true;
    }
    Json header_list() const {
        Json out = Json::array();
        for (auto it = headers_.begin(); it != headers_.end(); ++it)
            if (it.value().is_string()) out.push_back({{"name", it.key()}, {"value", it.value()}});
        return out;
    }
    bool changed = false;

private:
    std::string url_;
    int type_;
    Json headers_;
};

int resource_type_number(std::string_view type, bool main_frame) {
    static const std::map<std::string_view, int> types = {
        {"Stylesheet", 2}, {"Script", 3}, {"Image", 4}, {"Font", 5}, {"Media", 8}, {"TextTrack", 6},
        {"Prefetch", 11}, {"XHR", 13}, {"Fetch", 13}, {"Ping", 14}, {"CSPViolationReport", 14},
        {"EventSource", 6}, {"Manifest", 6}, {"Other", 6}};
    if (type == "Document") return main_frame ? 0 : 1;
    auto it = types.find(type);
    return it == types.end() ? 6 : it->second;
}

// The page holding `session` as the session of one of its frames in another process.
Ref<ChromiumBrowser> targets_frame_page(ChromiumProcess& process, const std::string& session) {
    if (session.empty()) return {};
    for (const auto& [target, browser] : process.by_target)
        if (browser->has_frame_session(session)) return browser;
    return {};
}

// The page whose session, or one of whose frames' sessions, is `session`.
Ref<ChromiumBrowser> targets_session_page(ChromiumProcess& process, const std::string& session) {
    if (auto target = process.session_target.find(session); target != process.session_target.end())
        if (auto browser = process.by_target.find(target->second); browser != process.by_target.end()) return browser->second;
    return targets_frame_page(process, session);
}

} // namespace

void ChromiumProcess::send(std::string_view method, Json params, std::string session,
                   std::function<void(const Json&, const Json*)> done) {
    main_thread.assert_on_owner_or_bind("ChromiumProcess::send");
    if (ended) {
        if (done) {
            const Json error = {{"message", "the browser process has ended"}};
            done(Json::object(), &error);
        }
        return;
    }
    const auto id = next_id++;
    Json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) message["sessionId"] = session;
    if (done) {
        pending[id] = std::move(done);
        if (!session.empty()) pending_session[id] = session;
    }
    if (!write_text(message.dump())) on_ended();
}

bool ChromiumProcess::write_text(std::string text) {
    text.push_back('\0');
    std::lock_guard lock(write_mutex);
    if (write_fd < 0) return false;
    std::size_t written = 0;
    while (written < text.size()) {
        const auto n = ::write(write_fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

void ChromiumProcess::write_command(std::string_view method, Json params, const std::string& session) {
    Json message = {{"id", next_id++}, {"method", method}, {"params", std::move(params)}, {"sessionId", session}};
    (void)write_text(message.dump()); // a broken pipe ends the reader, which reports the end
}

bool ChromiumProcess::answer_paused_request(const Json& message) {
    if (message.value("method", "") != "Fetch.requestPaused" || !message.contains("sessionId") ||
        !message["sessionId"].is_string() || !message.contains("params") || !message["params"].is_object())
        return false;
    const auto& session = message["sessionId"].get_ref<const std::string&>();
    const auto& params = message["params"];
    const auto id = params.value("requestId", "");
    if (params.contains("responseStatusCode")) { // a download the host started, at its response
        const int status = params.value("responseStatusCode", 0);
        log::debug("[engine] download response {}", status);
        if (status >= 300 && status < 400) {
            write_command("Fetch.continueResponse", {{"requestId", id}}, session);
            return true;
        }
        write_command("Fetch.continueResponse",
                      {{"requestId", id},
                       {"responseCode", status},
                       {"responseHeaders", attachment_response_headers(params.value("responseHeaders", Json::array()))}},
                      session);
        return true;
    }
    const Json& request = params.contains("request") && params["request"].is_object() ? params["request"] : Json::object();
    std::lock_guard lock(interception_mutex); // the browser stays listed, so alive, until the answer is out
    const bool guarded = guarded_sessions.contains(session);
    if (guarded && params.value("resourceType", "") == "Document") {
        // Parsed: a loopback name or address, 0.0.0.0 or user-info is the same server.
        if (url::reaches_any_server(request.value("url", ""), own_origins)) {
            log::warn("[engine] a page's navigation to the program's own page server was cancelled");
            write_command("Fetch.failRequest", {{"requestId", id}, {"errorReason", "Aborted"}}, session);
            return true;
        }
    }
    auto it = interceptions.find(session);
    if (it == interceptions.end()) {
        if (!guarded) return false;
        write_command("Fetch.continueRequest", {{"requestId", id}}, session);
        return true;
    }
    const auto& [browser, client, target] = it->second;
    // The browser's own reference outlives this one: the list holds it only while the tab does.
    auto handler = client->get_resource_request_handler(Ref<Browser>(browser));
    PausedRequest paused(request.value("url", ""),
                         resource_type_number(params.value("resourceType", "Other"), params.value("frameId", "") == target),
                         request.contains("headers") && request["headers"].is_object() ? request["headers"] : Json::object());
    if (handler && !handler->on_before_resource_load(paused)) {
        write_command("Fetch.failRequest", {{"requestId", id}, {"errorReason", "BlockedByClient"}}, session);
        return true;
    }
    Json next = {{"requestId", id}};
    if (paused.changed) next["headers"] = paused.header_list();
    write_command("Fetch.continueRequest", std::move(next), session);
    return true;
}

DevtoolsSend ChromiumProcess::session_send(std::string session) {
    return [self = shared_from_this(), session = std::move(session)](std::string_view method, Json params,
                                                                     DevtoolsReply done) {
        self->send(method, std::move(params), session, std::move(done));
    };
}

void ChromiumProcess::claim_session(const std::string& target, std::function<void(std::string session)> claimed) {
    if (auto it = unclaimed_sessions.find(target); it != unclaimed_sessions.end()) {
        auto session = std::move(it->second);
        unclaimed_sessions.erase(it);
        return claimed(std::move(session));
    }
    if (ended) return claimed({});
    session_claims[target] = std::move(claimed);
}

void ChromiumProcess::on_attached(const Json& params) {
    const auto session = params.value("sessionId", "");
    const auto& info = params.contains("targetInfo") ? params["targetInfo"] : Json::object();
    const auto target = info.value("targetId", "");
    if (session.empty() || target.empty()) return;
    attached_target[session] = target;
    if (!params.value("waitingForDebugger", false)) {
        // Not held: a window a page opened is not let run unasked.
        if (info.value("type", "") == "page" && (info.contains("openerId") || info.contains("openerFrameId"))) {
            log::warn("[engine] a page's new window was not held; closing it");
            send("Target.closeTarget", {{"targetId", target}}, "");
        }
        return; // not one of ours
    }
    if (info.value("type", "") == "service_worker" &&
        attach_worker_services(*this, session, info.value("url", ""), session_send(session)))
        return;
    if (info.value("type", "") != "page") {
        // A worker a page started: it runs on, unwatched. Detached only once it runs: a service
        // worker whose session goes before that never starts.
        auto self = shared_from_this();
        send("Runtime.runIfWaitingForDebugger", Json::object(), session, [self, session](const Json&, const Json*) {
            self->send("Target.detachFromTarget", {{"sessionId", session}}, "");
        });
        return;
    }
    if (auto it = session_claims.find(target); it != session_claims.end()) {
        auto claimed = std::move(it->second);
        session_claims.erase(it);
        return claimed(session);
    }
    if (info.contains("openerId") || info.contains("openerFrameId")) {
        // A page's window.open: held paused, it has fetched nothing yet.
        return on_popup_attached(session, target, info.value("openerId", ""));
    }
    unclaimed_sessions[target] = session;
}

void ChromiumProcess::doom(const std::string& session, const std::string& target, bool fetches) {
    // Once every request it would make is answered here, it resumes (its opener waits for it); it
    // closes when its first request has been answered, since a session that goes releases the
    // requests it holds.
    doomed_sessions[session] = target;
    auto self = shared_from_this();
    send("Fetch.enable", {{"patterns", Json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}})}}, session,
         [self, session, target, fetches](const Json&, const Json*) {
             self->send("Runtime.runIfWaitingForDebugger", Json::object(), session);
             if (!fetches) self->send("Target.closeTarget", {{"targetId", target}}, "");
         });
}

void ChromiumProcess::on_popup_attached(const std::string& session, const std::string& target, const std::string& opener_id) {
    auto opener_it = by_target.find(opener_id);
    if (opener_it == by_target.end() || opener_it->second->closing()) return doom(session, target);
    auto opener = opener_it->second;
    ChromiumBrowser::WindowOpen open;
    if (!opener->window_opens.empty()) {
        open = std::move(opener->window_opens.front());
        opener->window_opens.pop_front();
    }
    const auto& url = open.url;
    const bool placed = open.placed;
    // Without a user's gesture a page opens a few windows in its life, no more.
    if (!open.gesture && ++opener->ungestured_windows > ChromiumBrowser::kUngesturedWindowCap) {
        if (opener->ungestured_windows == ChromiumBrowser::kUngesturedWindowCap + 1)
            log::warn("[engine] a page opened more than {} windows without a user's gesture; refusing the rest",
                      ChromiumBrowser::kUngesturedWindowCap);
        return doom(session, target, !url.empty() && url != "about:blank");
    }
    // A window whose features give a size or position is a popup (5); any other a new tab (3).
    const int disposition = placed ? 5 : 3;
    BrowserSettings settings;
    auto client = opener->client();
    if (!client || client->on_before_popup(Ref<Browser>(opener), opener->main_frame(),
                                           url.empty() ? std::nullopt : std::optional<std::string>(url), disposition,
                                           settings))
        return doom(session, target, !url.empty() && url != "about:blank");
    auto engine = impl.lock();
    if (!engine) return doom(session, target, !url.empty() && url != "about:blank");
    Ref<ChromiumBrowser> popup(new ChromiumBrowser(shared_from_this(), client, engine->next_browser_id++));
    popup->adopt_popup(target, session, url);
    Ref<ChromiumView> view(new ChromiumView(popup));
    view->created_ = true;
    if (!client->on_popup_browser_view_created(Ref<Browser>(opener), Ref<BrowserView>(view))) {
        popup->close();
        return;
    }
    popup->run_popup();
}

void ChromiumProcess::forget_target(const std::string& target) {
    unclaimed_sessions.erase(target);
    if (auto it = session_claims.find(target); it != session_claims.end()) {
        auto claimed = std::move(it->second);
        session_claims.erase(it);
        claimed({});
    }
    if (auto it = by_target.find(target); it != by_target.end()) {
        auto browser = it->second;
        browser->report_closed();
    }
}

void ChromiumProcess::fail_session_calls(const std::string& session) {
    attached_target.erase(session);
    std::vector<std::function<void(const Json&, const Json*)>> waiting;
    for (auto it = pending_session.begin(); it != pending_session.end();) {
        if (it->second != session) {
            ++it;
            continue;
        }
        if (auto call = pending.find(it->first); call != pending.end()) {
            waiting.push_back(std::move(call->second));
            pending.erase(call);
        }
        it = pending_session.erase(it);
    }
    const Json error = {{"message", "the target's session has detached"}};
    for (auto& done : waiting) done(Json::object(), &error);
}

void ChromiumProcess::fail_target_calls(const std::string& target) {
    std::vector<std::string> sessions;
    for (const auto& [session, of] : attached_target)
        if (of == target) sessions.push_back(session);
    for (const auto& session : sessions) fail_session_calls(session);
}

void ChromiumProcess::on_message(const Json& message) {
    main_thread.assert_on_owner_or_bind("ChromiumProcess::on_message");
    // What the reader read before the end reaches nothing: the calls failed, the pages closed.
    if (ended) return;
    if (message.contains("id")) {
        if (!message["id"].is_number_integer()) return;
        pending_session.erase(message["id"].get<std::int64_t>());
        auto it = pending.find(message["id"].get<std::int64_t>());
        if (it == pending.end()) return;
        auto done = std::move(it->second);
        pending.erase(it);
        if (message.contains("error")) done(Json::object(), &message["error"]);
        else done(message.value("result", Json::object()), nullptr);
        return;
    }
    const auto method = message.value("method", "");
    const auto& params = message.contains("params") && message["params"].is_object() ? message["params"] : Json::object();
    if (method == "Target.attachedToTarget") {
        // A frame of one of our pages in a process of its own, attached on the page's session.
        const auto& info = params.contains("targetInfo") && params["targetInfo"].is_object() ? params["targetInfo"] : Json::object();
        if (message.contains("sessionId") && message["sessionId"].is_string() && info.value("type", "") == "iframe") {
            if (auto owner = targets_session_page(*this, message["sessionId"].get<std::string>())) {
                const auto session = params.value("sessionId", "");
                if (!session.empty()) {
                    attached_target[session] = info.value("targetId", "");
                    owner->frame_attached(session);
                }
                return;
            }
        }
        return on_attached(params);
    }
    if (downloads && !message.contains("sessionId") && downloads->on_event(method, params)) return;
    if (method == "Target.targetCrashed") {
        if (auto it = by_target.find(params.value("targetId", "")); it != by_target.end()) {
            static const std::map<std::string, int> statuses = {{"crashed", 2}, {"oom", 3}, {"killed", 1}};
            auto status = statuses.find(params.value("status", ""));
            auto browser = it->second;
            browser->crashed(status == statuses.end() ? 0 : status->second);
        }
        fail_target_calls(params.value("targetId", ""));
        return forget_target(params.value("targetId", ""));
    }
    if (method == "Target.detachedFromTarget" || method == "Target.targetDestroyed") {
        if (method == "Target.detachedFromTarget" && message.contains("sessionId"))
            if (auto owner = targets_frame_page(*this, params.value("sessionId", ""))) owner->frame_detached(params.value("sessionId", ""));
        doomed_sessions.erase(params.value("sessionId", ""));
        worker_sessions.erase(params.value("sessionId", ""));
        if (method == "Target.detachedFromTarget") fail_session_calls(params.value("sessionId", ""));
        else fail_target_calls(params.value("targetId", ""));
        return forget_target(params.value("targetId", ""));
    }
    if (method == "Target.targetInfoChanged") {
        const auto target = params.contains("targetInfo") && params["targetInfo"].is_object()
                                ? params["targetInfo"].value("targetId", "")
                                : std::string();
        if (auto it = by_target.find(target); it != by_target.end()) {
            auto keep = it->second;
            keep->on_event(method, params);
        }
        return;
    }
    if (!message.contains("sessionId") || !message["sessionId"].is_string()) return;
    if (auto doomed = doomed_sessions.find(message["sessionId"].get<std::string>());
        method == "Fetch.requestPaused" && doomed != doomed_sessions.end()) {
        auto self = shared_from_this();
        // A No Content answer ends the navigation where it is: a failed one would commit an error
        // page, in a renderer process of its own.
        send("Fetch.fulfillRequest", {{"requestId", params.value("requestId", "")}, {"responseCode", 204}},
             doomed->first, [self, target = doomed->second](const Json&, const Json*) {
                 self->send("Target.closeTarget", {{"targetId", target}}, "");
             });
        return;
    }
    if (worker_services_event(*this, message["sessionId"].get<std::string>(), method, params)) return;
    auto target = session_target.find(message["sessionId"].get<std::string>());
    if (target == session_target.end()) {
        if (auto owner = targets_frame_page(*this, message["sessionId"].get<std::string>()))
            owner->frame_event(message["sessionId"].get<std::string>(), method, params);
        return;
    }
    auto browser = by_target.find(target->second);
    if (browser != by_target.end()) {
        auto keep = browser->second;
        keep->on_event(method, params);
    }
}

void ChromiumProcess::on_ended() {
    if (ended) return;
    ended = true;
    auto waiting = std::exchange(pending, {});
    pending_session.clear();
    attached_target.clear();
    const Json error = {{"message", "the browser process has ended"}};
    for (auto& [id, done] : waiting) done(Json::object(), &error);
    for (auto& [target, claimed] : std::exchange(session_claims, {})) claimed({});
    unclaimed_sessions.clear();
    if (downloads) downloads->on_ended();
    preferences_queued = 0; // none of them is stored now
    for (auto& waiting : std::exchange(preferences_waiting, {})) waiting();
    auto browsers = std::exchange(by_target, {});
    for (auto& [target, browser] : browsers) browser->report_closed();
}

} // namespace merivane::platform::engine::chromium
