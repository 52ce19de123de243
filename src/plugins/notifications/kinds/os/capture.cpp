#include "plugins/notifications/kinds/os/capture.hpp"

#include <atomic>
#include <memory>

#include "framework/runtime.hpp"
#include "plugins/notifications/center.hpp"
#include "plugins/notifications/hub.hpp"
#include "plugins/notifications/kinds/kind_text.hpp"
#include "plugins/notifications/kinds/os/icons.hpp"
#include "support/log.hpp"

namespace merivane::notifications::os {
namespace ev = types::events;
using platform::toasts::ListenerAccess;

namespace {

constexpr std::int64_t kTicksPerMs = 10000;
constexpr std::int64_t kEpochMsSince1601 = 11644473600000LL;

std::string_view access_log_name(ListenerAccess status) {
    switch (status) {
    case ListenerAccess::Unspecified: return "Unspecified";
    case ListenerAccess::Allowed: return "Allowed";
    case ListenerAccess::Denied: return "Denied";
    }
    return "Unknown";
}

std::string capture_trim(std::string_view s) { return trim_notification_text(s); }

std::optional<std::string> capture_non_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

} // namespace

std::string os_notification_key(std::string_view app_part, std::uint32_t id) {
    return "os:" + std::string(app_part) + ":" + std::to_string(id);
}

std::optional<std::int64_t> read_received_at(const platform::toasts::CapturedNotification& n) {
    return n.creation_time / kTicksPerMs - kEpochMsSince1601;
}

std::optional<CapturedNotification> read_captured(const platform::toasts::CapturedNotification& n) {
    CapturedNotification c;
    c.id = n.id;
    c.app_user_model_id = capture_non_empty(capture_trim(n.aumid));
    auto display = capture_non_empty(capture_trim(n.display_name));
    if (!display) display = c.app_user_model_id;
    if (!display) return std::nullopt;
    c.display_name = *display;
    std::vector<std::string> lines;
    for (const auto& t : n.texts)
        if (auto line = capture_trim(t); !line.empty()) lines.push_back(std::move(line));
    if (!lines.empty()) c.title = lines.front();
    if (lines.size() > 1) {
        std::string body;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            if (i > 1) body.push_back('\n');
            body += lines[i];
        }
        c.body = std::move(body);
    }
    c.received_at = read_received_at(n);
    return c;
}

std::optional<CapturedNotification> read_captured(const framework::AppHandle& app, const platform::toasts::CapturedNotification& n) {
    auto captured = read_captured(n);
    if (captured && captured->app_user_model_id) captured->icon = render_to_cache(app, *captured->app_user_model_id);
    return captured;
}

ev::NotificationEnvelope captured_to_envelope(const CapturedNotification& c) {
    ev::NotificationEnvelope e;
    std::string app_part = c.app_user_model_id.value_or(c.display_name);
    e.id.value = os_notification_key(app_part, c.id);
    e.kind = ev::NotificationKind::Os;
    e.audience = ev::Audience{std::in_place_index<ev::Audience::Unaddressed>};
    e.received_at = c.received_at;
    e.content.source = {app_part, c.display_name};
    e.content.title = c.title;
    e.content.body = c.body;
    e.content.icon = c.icon;
    e.origin = ev::Origin::System;
    e.dedup = ev::Dedup::Once;
    e.deferral = ev::Deferral::Discard;
    return e;
}

OsCapture::OsCapture(framework::AppHandle app, std::int64_t started_at_ms) : app_(std::move(app)) {
    if (auto hub = hub_of(app_)) toasts_ = hub->toasts();
    state_.started_at_ms = started_at_ms;
}

void OsCapture::log_access_status_change(ListenerAccess status) {
    if (last_access_status_ == status) return;
    last_access_status_ = status;
    switch (status) {
    case ListenerAccess::Unspecified:
        log::warn("[log_access_status_change] Notification listener access is Unspecified; requesting access");
        break;
    case ListenerAccess::Allowed: log::debug("[log_access_status_change] Notification listener access is Allowed"); break;
    case ListenerAccess::Denied:
        log::warn("[log_access_status_change] Notification listener access is Denied; user must allow it in Windows Settings");
        break;
    }
}

bool OsCapture::ensure_access() {
    auto toasts = toasts_.lock();
    if (!toasts) return false;
    auto status = toasts->listener_access_status();
    if (!status) {
        log::warn("[ensure_access] Failed to get access status; skip access request: {}", status.error());
        log::warn("[accessible_listener] Notification listener access status is unavailable");
        return false;
    }
    log_access_status_change(*status);
    if (*status == ListenerAccess::Allowed) return true;
    if (*status != ListenerAccess::Unspecified) return false;
    // Asked once per application: its hub remembers the request.
    auto hub = app_.state<NotificationHub>();
    if (!hub || hub->listener_access_requested.exchange(true)) return false;
    auto answered = toasts->request_listener_access();
    if (!answered) {
        log::warn("[request_access] RequestAccessAsync failed: {}", answered.error());
        log::warn("[accessible_listener] Notification listener access status is unavailable");
        return false;
    }
    log::debug("[request_access] RequestAccessAsync returned {}", access_log_name(*answered));
    log_access_status_change(*answered);
    return *answered == ListenerAccess::Allowed;
}

std::optional<std::uint64_t> OsCapture::center_changes() {
    auto toasts = toasts_.lock();
    if (!toasts) return std::nullopt;
    auto changes = toasts->center_changes();
    if (changes) return *changes;
    if (!unwatched_logged_)
        log::info("[ensure_access] the access is looked at again after a pause: {}", changes.error());
    unwatched_logged_ = true;
    return std::nullopt;
}

void OsCapture::when_center_changes(std::uint64_t since, std::function<void()> changed) {
    if (auto toasts = toasts_.lock()) toasts->when_center_changes(since, std::move(changed));
}

bool OsCapture::poll_once() {
    auto toasts = toasts_.lock();
    if (!toasts) return false;
    auto status = toasts->listener_access_status();
    if (!status) {
        log::warn("[poll_once] Failed to get notification listener access status: {}", status.error());
        return false;
    }
    if (*status != ListenerAccess::Allowed) {
        log_access_status_change(*status);
        return false;
    }
    auto list = toasts->notifications();
    if (!list) {
        log::warn("[fetch_toasts] Failed to fetch notifications: {}", list.error());
        log::warn("[poll_once] Failed to read notification center");
        return true;
    }
    if (!state_.primed) prime(*list);
    else sync_with_center(*list);
    return true;
}

void OsCapture::prime(const std::vector<platform::toasts::CapturedNotification>& list) {
    state_.primed = true;
    std::unordered_set<std::uint32_t> carried;
    for (const auto& n : list) {
        auto at = read_received_at(n);
        if (at && *at > state_.started_at_ms) continue;
        carried.insert(n.id);
    }
    state_.present = std::move(carried);
    log::debug("[prime] carried over {} notifications from the previous session", state_.present.size());
}

void OsCapture::sync_with_center(const std::vector<platform::toasts::CapturedNotification>& list) {
    std::unordered_set<std::uint32_t> current;
    std::size_t published = 0;
    auto hub = app_.state<NotificationHub>();
    const std::string own = hub ? hub->environment().app_id : std::string{};
    for (const auto& n : list) {
        current.insert(n.id);
        if (state_.present.contains(n.id)) continue;
        if (!own.empty() && capture_trim(n.aumid) == own) continue;
        auto captured = read_captured(app_, n);
        if (!captured) {
            if (record_map_failure(n.id)) current.erase(n.id);
            continue;
        }
        auto envelope = captured_to_envelope(*captured);
        state_.failures.erase(n.id);
        auto key = envelope.id.value;
        if (center::publish(app_, std::move(envelope)) == PublishOutcome::Duplicate) continue;
        state_.tracked[n.id] = std::move(key);
        ++published;
    }
    auto removed = remove_missing_from_center(current);
    if (published != 0 || removed != 0) log::debug("[sync_with_center] published {}, removed {}", published, removed);
    state_.present = std::move(current);
}

bool OsCapture::record_map_failure(std::uint32_t id) {
    auto count = ++state_.failures[id];
    if (count > 2) {
        state_.failures.erase(id);
        log::warn("[record_map_failure] giving up on notification {} after {} attempts", id, count);
        return false;
    }
    return true;
}

std::size_t OsCapture::remove_missing_from_center(const std::unordered_set<std::uint32_t>& current) {
    std::vector<std::string> keys;
    for (auto it = state_.tracked.begin(); it != state_.tracked.end();) {
        if (current.contains(it->first)) {
            ++it;
            continue;
        }
        keys.push_back(std::move(it->second));
        it = state_.tracked.erase(it);
    }
    if (keys.empty()) return 0;
    return notification_center_remove_vanished(app_, keys);
}

namespace {

// The capture's passes as runtime work: each pass on a blocking thread, the pauses as timers, so
// that passes never overlap and the capture ends with the runtime.
struct CaptureLoop : std::enable_shared_from_this<CaptureLoop> {
    CaptureLoop(framework::AppHandle handle, std::int64_t started_at_ms, CapturePacing p)
        : app(handle), capture(std::move(handle), started_at_ms), pacing(p) {}

    void schedule(std::chrono::milliseconds delay) {
        auto self = shared_from_this();
        app.runtime().after(delay, [self] { self->app.runtime().spawn_blocking([self] { self->step(); }); });
    }
    void step() {
        if (!polling) {
            // Looked at before the access, so that a change between the two is not missed.
            const auto seen = capture.center_changes();
            polling = capture.ensure_access();
            // Allowed: the first pass follows at once. Otherwise the access phase looks again once
            // the center changes, or after a pause where changes cannot be watched.
            if (polling) schedule(std::chrono::milliseconds(0));
            else if (seen) wait_for_change(*seen);
            else schedule(pacing.access_retry);
            return;
        }
        // A pass, then the pause; access lost: the pause, then the access phase.
        polling = capture.poll_once();
        schedule(pacing.pass);
    }

    void wait_for_change(std::uint64_t since) {
        capture.when_center_changes(since, [self = shared_from_this()] {
            self->app.runtime().spawn_blocking([self] { self->step(); });
        });
    }

    framework::AppHandle app;
    OsCapture capture;
    CapturePacing pacing;
    bool polling = false;
};

} // namespace

void start_os_notification_capture(const framework::AppHandle& app, CapturePacing pacing) {
    auto hub = app.state<NotificationHub>();
    if (!hub || hub->capture_started.exchange(true)) return;
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto loop = std::make_shared<CaptureLoop>(app, now, pacing);
    app.runtime().spawn_blocking([loop] { loop->step(); });
}

} // namespace merivane::notifications::os
