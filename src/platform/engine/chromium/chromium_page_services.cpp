/*
 * Connects Chromium's DevTools protocol to two things an embedding client handles itself: web
 * notifications and file choosers. A script put into pages and service workers wraps the
 * notification calls and sends a JSON report through a binding whose random name is shared by the
 * whole process. The event handlers match that name, turn the report into WebNotificationData and
 * have the notification manager pass it to its observers. A file chooser event leads to a DOM
 * query, then to the client's dialog, whose answer goes back to the input element. The attach
 * functions must run first, since they create the binding name and start the events the handlers
 * consume.
 */
#include "platform/engine/chromium/chromium_page_services.hpp"

#include <chrono>

#include <fmt/format.h>

#include "support/json/utf8.hpp"
#include "support/ascii.hpp"
#include "support/log.hpp"
#include "support/random.hpp"
#include "support/url/url.hpp"

namespace merivane::platform::engine::chromium {

namespace {

// Reports the notifications the page shows once Chromium accepted them: a page's own (its
// permission granted) and those it shows through its service worker's registration. The page's
// Notification keeps its behaviour and permission; only the report is added.
constexpr std::string_view kNotificationScript = R"JS((() => {
  const name = '%BINDING%';
  const send = globalThis[name];
  if (typeof send !== 'function') return;
  try { delete globalThis[name]; } catch (e) {}
  // Everything it calls later is taken now: the page's scripts may replace the globals.
  const stringify = JSON.stringify, text = String, now = Date.now, construct = Reflect.construct;
  const then = Promise.prototype.then, call = Function.prototype.call.bind(Function.prototype.call);
  const post = (kind, title, options, scope) => {
    try {
      const o = options || {};
      send(stringify({
        kind, title: text(title), body: o.body == null ? '' : text(o.body),
        tag: o.tag == null ? '' : text(o.tag), renotify: !!o.renotify,
        timestamp: typeof o.timestamp === 'number' ? o.timestamp : now(), scope: scope || ''}));
    } catch (e) {}
  };
  const Native = globalThis.Notification;
  const permission = typeof Native === 'function' && (Object.getOwnPropertyDescriptor(Native, 'permission') || {}).get;
  if (typeof Native === 'function' && typeof permission === 'function') {
    const Notification = function Notification(title, options) {
      if (!new.target) return call(Native, this, title, options);
      const made = construct(Native, [title, options], new.target === Notification ? Native : new.target);
      if (call(permission, Native) === 'granted') post('page', title, options, '');
      return made;
    };
    Object.setPrototypeOf(Notification, Native);
    Notification.prototype = Native.prototype;
    Object.defineProperty(Native.prototype, 'constructor', {value: Notification, writable: true, configurable: true});
    Object.defineProperty(globalThis, 'Notification', {value: Notification, writable: true, configurable: true});
  }
  const Registration = globalThis.ServiceWorkerRegistration;
  if (Registration && typeof Registration.prototype.showNotification === 'function') {
    const show = Registration.prototype.showNotification;
    const scopeOf = (Object.getOwnPropertyDescriptor(Registration.prototype, 'scope') || {}).get;
    Object.defineProperty(Registration.prototype, 'showNotification', {writable: true, configurable: true,
      value: function showNotification(title, options) {
        const scope = scopeOf ? call(scopeOf, this) : '';
        // Reported once Chromium showed it: a refused one rejects.
        return call(then, call(show, this, title, options), v => { post('worker', title, options, scope); return v; });
      }});
  }
})();)JS";

// A missing key or a value that is not a string gives an empty string, so callers need no check of
// their own.
std::string cut_text(const Json& payload, const char* key) {
    if (!payload.contains(key) || !payload[key].is_string()) return {};
    auto text = payload[key].get<std::string>();
    // Only the length of the cut result is used: the string is shortened in place, which relies on
    // the cut being a prefix of it.
    text.resize(wire::utf8::cut(text, kMaxNotificationText).size());
    return text;
}

// Answers a page's file chooser once, through its input element.
class ChromiumFileDialogCallback final : public FileDialogCallback {
public:
    ChromiumFileDialogCallback(DevtoolsSend page, std::int64_t backend_node) : page_(std::move(page)), node_(backend_node) {}
    void cont(std::vector<std::string> file_paths) override {
        // The first answer wins: a second call, or one that follows cancel, sends nothing.
        if (std::exchange(answered_, true)) return;
        page_("DOM.setFileInputFiles", {{"files", std::move(file_paths)}, {"backendNodeId", node_}},
              [](const Json& r, const Json* error) {
                  if (error) log::warn("[engine] the chosen files were not given to the page: {}", error->value("message", ""));
                  (void)r;
              });
    }
    // The input keeps what it had.
    void cancel() override { answered_ = true; }

private:
    DevtoolsSend page_;
    std::int64_t node_;
    // Set by cont and cancel alike, so whichever comes first closes the dialog for good.
    bool answered_ = false;
};

// Works in two steps: the event names only the element and the mode, so the accept list and the
// directory flag are fetched with a DOM query, and the client is asked when that reply arrives.
void file_chooser_opened(ServicedPage& page, const Json& params) {
    // Without a node id there is no element to hand the files to, so the event is dropped.
    if (!params.contains("backendNodeId") || !params["backendNodeId"].is_number_integer()) return;
    const auto node = params["backendNodeId"].get<std::int64_t>();
    const int mode = params.value("mode", "") == "selectMultiple" ? 1 : 0;
    // The reply comes later; this reference keeps the page alive until the lambda has run.
    Ref<ServicedPage> self(&page);
    auto send = page.page_send();
    // The element's attributes as the document has them (no page script answers for them).
    send("DOM.describeNode", {{"backendNodeId", node}}, [self, send, node, mode](const Json& r, const Json* error) {
        auto client = self->client();
        // The page may have begun closing, or lost its client, while the query was under way.
        if (self->closing() || !client) return;
        int chosen_mode = mode;
        std::vector<std::string> filters;
        // A failed query does not stop the dialog: it then opens with the event's own mode and
        // without filters.
        if (!error && r.contains("node") && r["node"].contains("attributes") && r["node"]["attributes"].is_array()) {
            const auto& attributes = r["node"]["attributes"];
            for (std::size_t i = 0; i + 1 < attributes.size(); i += 2) {
                if (!attributes[i].is_string() || !attributes[i + 1].is_string()) continue;
                const auto name = attributes[i].get<std::string>();
                if (name == "accept") filters = file_chooser_accept(attributes[i + 1].get<std::string>());
                // Presence alone counts, whatever the value, and it overrides single or multiple
                // selection.
                if (name == "webkitdirectory") chosen_mode = 2;
            }
        }
        std::vector<std::string> extensions;
        for (const auto& f : filters)
            if (f.starts_with('.')) extensions.push_back(f);
        auto callback = make_ref<ChromiumFileDialogCallback>(send, node);
        const bool handled = client->on_file_dialog(
            Ref<Browser>(self), chosen_mode, std::nullopt, std::nullopt,
            filters.empty() ? std::nullopt : std::optional(filters),
            extensions.empty() ? std::nullopt : std::optional(extensions), callback);
        // Headless Chromium has no chooser of its own: unhandled, the request is cancelled.
        if (!handled) callback->cancel();
    });
}

} // namespace

Ref<Registration> ChromiumNotificationManager::add_observer(Ref<NotificationObserver> observer) {
    main_thread_.assert_on_owner_or_bind("ChromiumNotificationManager::add_observer");
    class Held final : public Registration {};
    // Nothing null enters the list, so deliver can call each entry unchecked.
    if (!observer) return {};
    observers_.push_back(std::move(observer));
    return make_ref<Held>();
}

void ChromiumNotificationManager::deliver(Ref<Browser> browser, const WebNotificationData& notification) {
    main_thread_.assert_on_owner_or_bind("ChromiumNotificationManager::deliver");
    // Loops over a copy, so an observer that adds another during its callback does not invalidate
    // the iteration; the new one is first called for the next notification.
    for (auto observers = observers_; auto& observer : observers) observer->on_notification_received(browser, notification);
}

// Builds the notification from the script's report, or gives nothing if the report is no JSON
// object or the frame is not http or https. Origin and URL come from frame_url, which the caller
// supplies, never from the payload, because the payload is text produced inside the page.
std::optional<WebNotificationData> page_notification(std::string_view payload, std::string_view frame_url,
                                                     std::int64_t now_ms) {
    // With exceptions turned off, malformed text yields a discarded value, which the object test
    // below rejects.
    auto report = Json::parse(payload, nullptr, false);
    if (!report.is_object()) return std::nullopt;
    auto frame = url::parse(frame_url);
    if (!frame || (frame->scheme != "http" && frame->scheme != "https")) return std::nullopt;
    WebNotificationData data;
    data.origin = frame->origin();
    data.url = frame->serialize(true);
    data.title = cut_text(report, "title");
    data.body = cut_text(report, "body");
    const auto tag = cut_text(report, "tag");
    // Notifications with the same tag share an id, so a later one can be matched to an earlier
    // one; an untagged one gets a random id of its own.
    data.id = tag.empty() ? random::hex_token(8) : tag;
    // Read as a double because JavaScript numbers may have a fraction: 1700.5 becomes 1700. A NaN
    // timestamp passes the script's number test but is written as null in JSON, so it falls back
    // to now_ms here.
    data.timestamp_ms = report.contains("timestamp") && report["timestamp"].is_number()
                            ? static_cast<std::int64_t>(report["timestamp"].get<double>())
                            : now_ms;
    data.renotify = report.value("renotify", false);
    const bool worker = report.value("kind", "") == "worker";
    data.source_type = worker ? 1 : 0;
    // A scope of the page's own origin only.
    if (worker) {
        const auto scope = cut_text(report, "scope");
        // The added slash matters: without it, a longer host name that merely begins with this
        // origin would match too. A scope that fails the test is left empty and the notification
        // is still reported.
        if (scope.starts_with(data.origin + "/")) data.scope = scope;
    }
    return data;
}

std::vector<std::string> file_chooser_accept(std::string_view accept) {
    std::vector<std::string> out;
    while (!accept.empty()) {
        const auto comma = accept.find(',');
        auto part = accept.substr(0, comma);
        // The last part has no comma and must empty the view explicitly: npos + 1 wraps to 0, so
        // substr would return the same text again and the loop would not end.
        accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
        part = ascii::trim(part, " \t");
        if (!part.empty()) out.emplace_back(part);
    }
    return out;
}

namespace {

// Created on first use and then kept, since scripts already injected and the event handlers must
// agree on one name for the life of the process.
const std::string& notification_binding(ChromiumProcess& process) {
    if (process.notification_binding.empty()) process.notification_binding = "mv" + random::hex_token(12);
    return process.notification_binding;
}

std::string notification_script(ChromiumProcess& process) {
    auto script = std::string(kNotificationScript);
    // The placeholder is nine characters long and occurs once. Filling it in also creates the
    // process's binding name if there was none yet.
    script.replace(script.find("%BINDING%"), 9, notification_binding(process));
    return script;
}

// Milliseconds since the Unix epoch, the same scale as the Date.now value the script reports.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void warn_worker_capture(ChromiumProcess& process, const std::string& why) {
    // One warning per process, however many workers fail and for whatever reason.
    if (std::exchange(process.worker_capture_warned, true)) return;
    log::warn("[engine] a service worker's own notifications are not reported: {}", why);
}

// Lets a worker held at its start run to just before its first script: its global scope is whole
// only then (the interfaces it has by its script's address come last), and the pause that follows
// puts the capture in before any statement of the worker's.
void hold_worker_before_its_script(ChromiumProcess& process, const DevtoolsSend& send) {
    // Held by the reply handler so that the process object outlives the request.
    auto self = process.shared_from_this();
    send("Debugger.enable", Json::object(), {});
    send("Debugger.setInstrumentationBreakpoint", {{"instrumentation", "beforeScriptExecution"}},
         [self, send](const Json&, const Json* error) {
             // By the time this error arrives the resume below has already been sent, so the
             // worker runs on without the capture; what remains is to warn and turn the debugger
             // off.
             if (!error) return;
             warn_worker_capture(*self, error->value("message", "no pause before a worker's script"));
             send("Debugger.disable", Json::object(), {});
         });
    // Must come last: once released, the worker could run its script before the pause point was
    // set.
    send("Runtime.runIfWaitingForDebugger", Json::object(), {});
}

// At the pause before the worker's first script: the capture goes in, then the debugger goes,
// which resumes the worker and drops the pause point, so nothing of the worker's stops again.
void capture_at_pause(ChromiumProcess& process, const DevtoolsSend& send) {
    auto script = notification_script(process);
    script.pop_back(); // the call's ';': an expression, true once the capture is in
    auto self = process.shared_from_this();
    send("Runtime.evaluate",
         {{"expression", "typeof ServiceWorkerRegistration !== 'function' ? false : (" + script + ", true)"},
          {"returnByValue", true}},
         [self](const Json& r, const Json* error) {
             if (error) warn_worker_capture(*self, error->value("message", "the capture failed"));
             else if (!r.contains("result") || r["result"].value("value", false) != true)
                 warn_worker_capture(*self, "the worker's scope has no registrations");
         });
    // Sent after the evaluation, without waiting for its reply; the other order would let the
    // worker's own statements run before the wrapper is in place.
    send("Debugger.disable", Json::object(), {});
}

} // namespace

// On false nothing has been sent to the worker, not even the command that releases it from its
// start. On true the session is recorded, and worker_services_event claims its events from then
// on.
bool attach_worker_services(ChromiumProcess& process, const std::string& session, const std::string& url,
                            DevtoolsSend send) {
    const auto engine = process.impl.lock();
    if (!engine || !engine->notifications || !(url.starts_with("http://") || url.starts_with("https://"))) return false;
    process.worker_sessions[session] = url;
    send("Runtime.enable", Json::object(), {});
    // Added while the worker is still held, because the script gives up at once if the binding
    // function does not exist.
    send("Runtime.addBinding", {{"name", notification_binding(process)}}, {});
    hold_worker_before_its_script(process, send);
    return true;
}

// True means the event belongs to a session recorded by attach_worker_services and is used up
// here, even when nothing is delivered.
bool worker_services_event(ChromiumProcess& process, const std::string& session, const std::string& method,
                           const Json& params) {
    auto worker = process.worker_sessions.find(session);
    if (worker == process.worker_sessions.end()) return false;
    // A worker Chromium stopped and starts again keeps its session and is held at its start anew.
    if (method == "Inspector.targetReloadedAfterCrash") hold_worker_before_its_script(process, process.session_send(session));
    if (method == "Debugger.paused") capture_at_pause(process, process.session_send(session));
    if (method != "Runtime.bindingCalled" || params.value("name", "") != process.notification_binding) return true;
    auto shown = page_notification(params.value("payload", ""), worker->second, now_ms());
    const auto engine = process.impl.lock();
    // Only reports made through a registration's showNotification are accepted from a worker
    // session.
    if (!shown || shown->source_type != 1 || !engine || !engine->notifications) return true;
    if (!shown->scope.empty()) shown->url = shown->scope; // the worker's pages, not its script
    // No browser is passed, as the notification comes from a worker and not from a page.
    engine->notifications->deliver({}, *shown);
    return true;
}

void attach_page_services(ServicedPage& page) {
    auto& process = *page.process();
    auto send = page.page_send();
    // Built first because this call creates the binding name that the next line reads directly
    // from the process.
    auto script = notification_script(process);
    send("Runtime.addBinding", {{"name", process.notification_binding}}, {});
    send("Page.addScriptToEvaluateOnNewDocument", {{"source", std::move(script)}}, {});
    // Makes Chromium send Page.fileChooserOpened, which page_services_event answers.
    send("Page.setInterceptFileChooserDialog", {{"enabled", true}}, {});
}

// Returns true once an event is recognised as one of these services', even if its report is then
// dropped; false leaves it to the caller.
bool page_services_event(ServicedPage& page, const std::string& method, const Json& params) {
    if (method == "Page.fileChooserOpened") {
        file_chooser_opened(page, params);
        return true;
    }
    // The empty test covers a process with no binding name yet: an event without a name would
    // otherwise compare equal to it.
    if (method != "Runtime.bindingCalled" || params.value("name", "") != page.process()->notification_binding ||
        page.process()->notification_binding.empty())
        return false;
    const auto impl = page.process()->impl.lock();
    if (!impl || !impl->notifications || !params.contains("executionContextId") ||
        !params["executionContextId"].is_number_integer())
        return true;
    // The report is credited to the frame whose context called the binding, so one from an
    // embedded frame carries that frame's origin. A context with no known frame drops it.
    const auto url = page.context_frame_url(params["executionContextId"].get<std::int64_t>());
    if (!url) return true;
    auto shown = page_notification(params.value("payload", ""), *url, now_ms());
    if (!shown) return true;
    // A notification shown through a registration belongs to the worker even when a page asked for
    // it, so it carries no browser, just like those from worker sessions.
    Ref<Browser> from = shown->source_type == 1 ? Ref<Browser>() : Ref<Browser>(&page);
    impl->notifications->deliver(std::move(from), *shown);
    return true;
}

} // namespace merivane::platform::engine::chromium
