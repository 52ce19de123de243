#include "platform/toasts/toasts_desktop.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <mutex>

#include <fmt/format.h>

#include "platform/desktop_bus/session_bus.hpp"
#include "platform/toasts/toast_xml.hpp"
#include "support/log.hpp"
#include "support/markup.hpp"

namespace merivane::platform::toasts {
namespace {

using desktop_bus::Variant;

constexpr const char* kServerName = "org.freedesktop.Notifications";
constexpr const char* kServerPath = "/org/freedesktop/Notifications";
constexpr const char* kServerInterface = "org.freedesktop.Notifications";
constexpr std::string_view kDefaultAction = "default";
constexpr const char* kDefaultActionLabel = "Open";
// The toast's image as Windows reads it: "file:///" then the path.
constexpr std::string_view kImagePrefix = "file:///";
constexpr std::int64_t kTicksTo1970 = 116444736000000000LL;

// NotificationClosed reasons.
constexpr std::uint32_t kClosedExpired = 1;
constexpr std::uint32_t kClosedByUser = 2;

std::int64_t desktop_now_ticks() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    return kTicksTo1970 + std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

struct LiveToast {
    ToastRecord record;
    std::uint32_t id = 0;
    DismissedHandler on_dismissed;
    std::map<std::string, std::string, std::less<>> links; // action key -> link
    bool activated = false;
};

struct PendingNotify {
    std::string sender;
    std::uint32_t serial = 0;
    std::chrono::steady_clock::time_point asked;
    CapturedNotification notification;
};

} // namespace

struct DesktopToasts::State {
    std::shared_ptr<desktop_bus::SessionBus> bus;
    std::string server;
    std::vector<std::string> capabilities;
    bool actions = false;
    bool markup = false;
    unsigned closed_subscription = 0;
    unsigned action_subscription = 0;

    std::mutex mutex;
    std::vector<LiveToast> live; // oldest first
    std::function<void(const std::string&)> on_activated;
    // While a Notify call waits for its reply, the server may already signal a click or a close of
    // the notification it made, before its id is known here: those signals are held and replayed
    // once the reply names the id.
    int notifying = 0;
    std::vector<std::pair<std::uint32_t, std::string>> early_actions;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> early_closes;
    static constexpr std::size_t kEarlyLimit = 32;

    // Never held while the bus is waited for: GDBus's worker thread takes `capture_mutex`.
    std::mutex monitor_mutex;
    std::unique_ptr<desktop_bus::BusMonitor> monitor;
    bool monitor_refusal_logged = false;
    std::mutex capture_mutex;
    std::deque<PendingNotify> pending; // in the order asked
    std::vector<CapturedNotification> captured; // oldest first
    // Ids the server closed before answering their Notify, kept while answers are awaited.
    std::vector<std::uint32_t> closed_early;
    bool ceiling_logged = false;
    // The server's unique name, which callers may address instead of its well-known one; set once
    // the monitor runs, then followed through NameOwnerChanged.
    std::string server_owner;
    bool owner_followed = false;

    void closed(std::uint32_t id, std::uint32_t reason) {
        DismissedHandler handler;
        bool activated = false;
        {
            std::lock_guard lock(mutex);
            auto it = std::find_if(live.begin(), live.end(), [&](const LiveToast& t) { return t.id == id; });
            if (it == live.end()) {
                if (notifying > 0 && early_closes.size() < kEarlyLimit) early_closes.emplace_back(id, reason);
                return;
            }
            handler = std::move(it->on_dismissed);
            activated = it->activated;
            live.erase(it);
        }
        if (!handler) return;
        // A click closes the notification too; only a close without one is the user's dismissal.
        DismissReason why = reason == kClosedExpired                  ? DismissReason::TimedOut
                            : reason == kClosedByUser && !activated ? DismissReason::UserCanceled
                                                                      : DismissReason::ApplicationHidden;
        if (auto handled = handler(DismissedEvent{static_cast<int>(why), std::nullopt}); !handled)
            log::debug("[toasts] the dismissal of notification {} was not handled: {}", id, handled.error());
    }

    void invoked(std::uint32_t id, const std::string& key) {
        std::string link;
        std::function<void(const std::string&)> handler;
        {
            std::lock_guard lock(mutex);
            auto it = std::find_if(live.begin(), live.end(), [&](const LiveToast& t) { return t.id == id; });
            if (it == live.end()) {
                if (notifying > 0 && early_actions.size() < kEarlyLimit) early_actions.emplace_back(id, key);
                return;
            }
            auto found = it->links.find(key);
            if (found == it->links.end()) return;
            it->activated = true;
            link = found->second;
            handler = on_activated;
        }
        if (handler && !link.empty()) handler(link);
    }

    // Under `capture_mutex`: the first refusal of an episode at the ceiling is logged.
    void at_ceiling(std::string_view what) {
        if (!ceiling_logged)
            log::warn("[toasts] {} other programs' notifications are kept already: {} is not captured", kCapturedCeiling, what);
        ceiling_logged = true;
    }

    // On GDBus's worker thread, in the bus's order: other programs' Notify calls, the server's
    // answers (which name the id), its closes, and its leaving the bus.
    void monitored(const desktop_bus::MonitoredMessage& m) {
        using Type = desktop_bus::MonitoredMessage::Type;
        std::lock_guard lock(capture_mutex);
        if (m.type == Type::Signal) {
            if (m.interface == kServerInterface && m.member == "NotificationClosed" && m.args &&
                g_variant_is_of_type(m.args, G_VARIANT_TYPE("(uu)"))) {
                std::uint32_t id = 0, reason = 0;
                g_variant_get(m.args, "(uu)", &id, &reason);
                const auto removed = std::erase_if(captured, [&](const CapturedNotification& n) { return n.id == id; });
                if (removed == 0 && !pending.empty() && closed_early.size() < kCapturedCeiling) closed_early.push_back(id);
                return;
            }
            if (m.sender == "org.freedesktop.DBus" && m.member == "NameOwnerChanged" && m.args &&
                g_variant_is_of_type(m.args, G_VARIANT_TYPE("(sss)"))) {
                const gchar* name = nullptr;
                const gchar* owner = nullptr;
                g_variant_get_child(m.args, 0, "&s", &name);
                g_variant_get_child(m.args, 2, "&s", &owner);
                // The server left or was replaced: nothing it showed is shown any more.
                if (std::string_view(name) != kServerName) return;
                server_owner = owner;
                owner_followed = true;
                captured.clear();
                pending.clear();
                closed_early.clear();
                ceiling_logged = false;
            }
            return;
        }
        if (m.type == Type::MethodCall) {
            const bool to_server = m.destination == kServerName || (!server_owner.empty() && m.destination == server_owner);
            if (m.interface != kServerInterface || m.member != "Notify" || !to_server || m.sender == bus->unique_name() || !m.args)
                return;
            if (!g_variant_is_of_type(m.args, G_VARIANT_TYPE("(susssasa{sv}i)"))) return;
            const auto now = std::chrono::steady_clock::now();
            while (!pending.empty() && now - pending.front().asked > kNotifyAnswerWait) pending.pop_front();
            if (pending.size() >= kCapturedCeiling) return at_ceiling("a call awaiting its answer");
            const gchar* app_name = nullptr;
            const gchar* summary = nullptr;
            const gchar* body = nullptr;
            g_variant_get_child(m.args, 0, "&s", &app_name);
            g_variant_get_child(m.args, 3, "&s", &summary);
            g_variant_get_child(m.args, 4, "&s", &body);
            PendingNotify p{m.sender, m.serial, now, {}};
            p.notification.creation_time = desktop_now_ticks();
            p.notification.aumid = bounded_text(app_name, kCapturedAppNameLimit);
            p.notification.display_name = p.notification.aumid;
            p.notification.texts = {bounded_text(summary, kCapturedTextLimit), bounded_text(body, kCapturedTextLimit)};
            pending.push_back(std::move(p));
            return;
        }
        if (m.type != Type::MethodReturn && m.type != Type::Error) return;
        auto it = std::find_if(pending.begin(), pending.end(),
                               [&](const PendingNotify& p) { return p.sender == m.destination && p.serial == m.reply_serial; });
        if (it == pending.end()) return;
        auto p = std::move(*it);
        pending.erase(it);
        std::optional<std::uint32_t> answered;
        if (m.type == Type::MethodReturn && m.args && g_variant_is_of_type(m.args, G_VARIANT_TYPE("(u)"))) {
            std::uint32_t id = 0;
            g_variant_get(m.args, "(u)", &id);
            answered = id;
        }
        const bool gone = answered && std::erase(closed_early, *answered) > 0;
        if (pending.empty()) closed_early.clear();
        if (!answered || gone) return;
        p.notification.id = *answered;
        // A replacement keeps its id and takes the new texts.
        auto same = std::find_if(captured.begin(), captured.end(), [&](const CapturedNotification& n) { return n.id == *answered; });
        if (same != captured.end()) {
            captured.erase(same);
        } else if (captured.size() >= kCapturedCeiling) {
            return at_ceiling(fmt::format("notification {}", *answered));
        }
        captured.push_back(std::move(p.notification));
        if (captured.size() < kCapturedCeiling) ceiling_logged = false;
    }
};

std::string escape_body_markup(std::string_view text) { return markup::escape(text, markup::text_escapes); }

DesktopToasts::DesktopToasts(std::shared_ptr<State> state) : state_(std::move(state)) {}

Result<std::unique_ptr<DesktopToasts>> DesktopToasts::connect(std::shared_ptr<desktop_bus::SessionBus> bus) {
    auto state = std::make_shared<State>();
    state->bus = std::move(bus);
    auto caps = TRY(state->bus->call(kServerName, kServerPath, kServerInterface, "GetCapabilities", nullptr, "(as)", 5000));
    GVariant* list = g_variant_get_child_value(caps.get(), 0);
    GVariantIter iter;
    const gchar* cap = nullptr;
    g_variant_iter_init(&iter, list);
    while (g_variant_iter_next(&iter, "&s", &cap)) {
        const std::string_view c = cap;
        state->actions = state->actions || c == "actions";
        state->markup = state->markup || c == "body-markup";
    }
    g_variant_unref(list);
    caps.reset();
    if (state->actions) state->capabilities.emplace_back("actions");
    if (state->markup) state->capabilities.emplace_back("body-markup");
    if (auto info = state->bus->call(kServerName, kServerPath, kServerInterface, "GetServerInformation", nullptr, "(ssss)", 5000)) {
        const gchar *name = nullptr, *vendor = nullptr, *version = nullptr, *protocol = nullptr;
        g_variant_get(info->get(), "(&s&s&s&s)", &name, &vendor, &version, &protocol);
        state->server = fmt::format("{} {} ({})", bounded_text(name, kServerTextLimit), bounded_text(version, kServerTextLimit),
                                    bounded_text(vendor, kServerTextLimit));
    } else {
        state->server = kServerName;
    }
    std::weak_ptr<State> weak = state;
    state->closed_subscription = state->bus->subscribe(kServerName, kServerInterface, "NotificationClosed", kServerPath,
                                                       [weak](const std::string&, const std::string&, GVariant* args) {
                                                           auto s = weak.lock();
                                                           if (!s || !args || !g_variant_is_of_type(args, G_VARIANT_TYPE("(uu)"))) return;
                                                           std::uint32_t id = 0, reason = 0;
                                                           g_variant_get(args, "(uu)", &id, &reason);
                                                           s->closed(id, reason);
                                                       });
    state->action_subscription = state->bus->subscribe(kServerName, kServerInterface, "ActionInvoked", kServerPath,
                                                       [weak](const std::string&, const std::string&, GVariant* args) {
                                                           auto s = weak.lock();
                                                           if (!s || !args || !g_variant_is_of_type(args, G_VARIANT_TYPE("(us)"))) return;
                                                           std::uint32_t id = 0;
                                                           const gchar* key = nullptr;
                                                           g_variant_get(args, "(u&s)", &id, &key);
                                                           s->invoked(id, key);
                                                       });
    if (state->closed_subscription == 0 || state->action_subscription == 0)
        return fail("the session bus refused to route the notification server's signals");
    return std::unique_ptr<DesktopToasts>(new DesktopToasts(std::move(state)));
}

DesktopToasts::~DesktopToasts() {
    state_->bus->unsubscribe(state_->closed_subscription);
    state_->bus->unsubscribe(state_->action_subscription);
    std::lock_guard lock(state_->monitor_mutex);
    state_->monitor.reset();
}

const std::string& DesktopToasts::server() const { return state_->server; }
const std::vector<std::string>& DesktopToasts::capabilities() const { return state_->capabilities; }

Result<> DesktopToasts::show(std::string_view aumid, const Toast& toast, DismissedHandler on_dismissed) {
    auto& s = *state_;
    const auto texts = toast_texts(toast.xml);
    const std::string summary = texts.empty() ? std::string() : texts[0];
    const std::string body = texts.size() > 1 ? texts[1] : std::string();

    std::map<std::string, std::string, std::less<>> links;
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (s.actions) {
        if (auto launch = toast_attribute(toast.xml, "toast", "launch"); launch && !launch->empty()) {
            links.emplace(kDefaultAction, *launch);
            g_variant_builder_add(&actions, "s", kDefaultAction.data());
            g_variant_builder_add(&actions, "s", kDefaultActionLabel);
        }
        int n = 0;
        for (const auto& action : toast_actions(toast.xml)) {
            auto key = fmt::format("action-{}", n++);
            g_variant_builder_add(&actions, "s", key.c_str());
            g_variant_builder_add(&actions, "s", action.content.c_str());
            links.emplace(std::move(key), action.arguments);
        }
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (auto src = toast_attribute(toast.xml, "image", "src"); src && src->starts_with(kImagePrefix)) {
        // The path follows the prefix ("file:///" then "/tmp/a.png").
        std::string path = src->substr(kImagePrefix.size());
        if (!path.starts_with('/')) path.insert(0, "/");
        if (gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr)) {
            g_variant_builder_add(&hints, "{sv}", "image-path", g_variant_new_string(uri));
            g_free(uri);
        }
    }

    std::uint32_t replaces = 0;
    if (!toast.tag.empty()) {
        std::lock_guard lock(s.mutex);
        for (const auto& t : s.live)
            if (t.record.aumid == aumid && t.record.tag == toast.tag && t.record.group == toast.group) replaces = t.id;
    }
    const std::string app(aumid);
    const std::string shown_body = s.markup ? escape_body_markup(body) : body;
    {
        std::lock_guard lock(s.mutex);
        ++s.notifying;
    }
    auto reply = s.bus->call(kServerName, kServerPath, kServerInterface, "Notify",
                             g_variant_new("(susssasa{sv}i)", app.c_str(), replaces, "", summary.c_str(), shown_body.c_str(), &actions,
                                           &hints, -1),
                             "(u)", 10000);
    std::uint32_t id = 0;
    if (reply) g_variant_get(reply->get(), "(u)", &id);
    std::vector<std::string> clicked;
    std::optional<std::uint32_t> closed_reason;
    {
        std::lock_guard lock(s.mutex);
        if (reply) {
            std::erase_if(s.live, [&](const LiveToast& t) { return t.id == id || (replaces != 0 && t.id == replaces); });
            s.live.push_back({{std::to_string(id), desktop_now_ticks(), app, toast.tag, toast.group, toast.xml}, id,
                              std::move(on_dismissed), std::move(links), false});
            for (const auto& [early, key] : s.early_actions)
                if (early == id) clicked.push_back(key);
            for (const auto& [early, reason] : s.early_closes)
                if (early == id && !closed_reason) closed_reason = reason;
        }
        if (--s.notifying == 0) {
            s.early_actions.clear();
            s.early_closes.clear();
        } else {
            std::erase_if(s.early_actions, [&](const auto& e) { return e.first == id; });
            std::erase_if(s.early_closes, [&](const auto& e) { return e.first == id; });
        }
    }
    if (!reply) return fail(std::move(reply).error());
    // What the server signalled before the reply, in the order it comes: clicks, then the close.
    for (const auto& key : clicked) s.invoked(id, key);
    if (closed_reason) s.closed(id, *closed_reason);
    return {};
}

Result<std::vector<ToastRecord>> DesktopToasts::history(std::string_view aumid) {
    std::lock_guard lock(state_->mutex);
    std::vector<ToastRecord> out;
    for (const auto& t : state_->live)
        if (t.record.aumid == aumid) out.push_back(t.record);
    return out;
}

namespace {

// Closes the given notifications; the first failure is the answer, the others are still tried.
Result<> desktop_close_all(desktop_bus::SessionBus& bus, const std::vector<std::uint32_t>& ids) {
    Result<> out;
    for (auto id : ids) {
        auto closed = bus.call(kServerName, kServerPath, kServerInterface, "CloseNotification", g_variant_new("(u)", id), nullptr, 5000);
        if (!closed && out) out = fail(closed.error());
    }
    return out;
}

} // namespace

Result<> DesktopToasts::remove_grouped_tag(std::string_view aumid, std::string_view tag, std::string_view group) {
    std::vector<std::uint32_t> ids;
    {
        std::lock_guard lock(state_->mutex);
        for (auto it = state_->live.begin(); it != state_->live.end();) {
            if (it->record.aumid == aumid && it->record.tag == tag && it->record.group == group) {
                ids.push_back(it->id);
                it = state_->live.erase(it);
            } else {
                ++it;
            }
        }
    }
    return desktop_close_all(*state_->bus, ids);
}

Result<> DesktopToasts::remove_group(std::string_view aumid, std::string_view group) {
    std::vector<std::uint32_t> ids;
    {
        std::lock_guard lock(state_->mutex);
        for (auto it = state_->live.begin(); it != state_->live.end();) {
            if (it->record.aumid == aumid && it->record.group == group) {
                ids.push_back(it->id);
                it = state_->live.erase(it);
            } else {
                ++it;
            }
        }
    }
    return desktop_close_all(*state_->bus, ids);
}

void DesktopToasts::set_activation_handler(std::function<void(const std::string& link)> handler) {
    std::lock_guard lock(state_->mutex);
    state_->on_activated = std::move(handler);
}

Result<ListenerAccess> DesktopToasts::listener_access_status() {
    auto& s = *state_;
    std::lock_guard lock(s.monitor_mutex);
    if (s.monitor) return ListenerAccess::Allowed;
    std::weak_ptr<State> weak = state_;
    auto monitor = desktop_bus::BusMonitor::start(
        s.bus->address(),
        {fmt::format("type='method_call',interface='{}',member='Notify'", kServerInterface),
         fmt::format("type='method_return',sender='{}'", kServerName), fmt::format("type='error',sender='{}'", kServerName),
         fmt::format("type='signal',sender='{}',interface='{}',member='NotificationClosed'", kServerName, kServerInterface),
         fmt::format("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                     "arg0='{}'", kServerName)},
        [weak](const desktop_bus::MonitoredMessage& m) {
            if (auto held = weak.lock()) held->monitored(m);
        });
    if (!monitor) {
        if (!s.monitor_refusal_logged)
            log::warn("[toasts] other programs' notifications cannot be read: {}", monitor.error());
        s.monitor_refusal_logged = true;
        return ListenerAccess::Denied;
    }
    s.monitor = std::move(*monitor);
    if (auto owner = s.bus->name_owner(kServerName)) {
        std::lock_guard capture(s.capture_mutex);
        if (!s.owner_followed) s.server_owner = *owner;
    }
    log::info("[toasts] other programs' notifications are read by monitoring the session bus");
    return ListenerAccess::Allowed;
}

Result<std::vector<CapturedNotification>> DesktopToasts::notifications() {
    {
        std::lock_guard lock(state_->monitor_mutex);
        if (!state_->monitor) return fail("the session bus is not monitored");
    }
    std::lock_guard lock(state_->capture_mutex);
    return state_->captured;
}

Result<> DesktopToasts::remove_notification(std::uint32_t id) {
    {
        std::lock_guard lock(state_->capture_mutex);
        auto removed = std::erase_if(state_->captured, [&](const CapturedNotification& n) { return n.id == id; });
        if (removed == 0) return {};
    }
    return desktop_close_all(*state_->bus, {id});
}

} // namespace merivane::platform::toasts
