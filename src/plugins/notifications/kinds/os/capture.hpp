#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "framework/app_handle.hpp"
#include "platform/toasts/toasts.hpp"
#include "types/notifications/notifications_events.hpp"

// Mirrors other programs' notifications in the system's notification center into the hub as
// unaddressed notifications of origin "system": one task per application polls every second once
// the user allowed the listener, publishes what arrived since the start and removes what left.
namespace merivane::notifications::os {

// One captured notification, read from the system's record.
struct CapturedNotification {
    std::optional<std::int64_t> received_at; // ms since 1970
    std::string display_name;
    std::optional<std::string> app_user_model_id;
    std::optional<std::string> icon;
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::uint32_t id = 0;
};

std::string os_notification_key(std::string_view app_part, std::uint32_t id);
std::optional<std::int64_t> read_received_at(const platform::toasts::CapturedNotification& n);
// The record without its icon.
std::optional<CapturedNotification> read_captured(const platform::toasts::CapturedNotification& n);
// The record with the sender's icon (drawn when not cached yet, awaited 2 s at most). Blocking.
std::optional<CapturedNotification> read_captured(const framework::AppHandle& app, const platform::toasts::CapturedNotification& n);
types::events::NotificationEnvelope captured_to_envelope(const CapturedNotification& captured);

struct OsPollState {
    std::unordered_set<std::uint32_t> present;
    std::unordered_map<std::uint32_t, std::string> tracked;
    std::unordered_map<std::uint32_t, std::uint8_t> failures;
    std::int64_t started_at_ms = 0;
    bool primed = false;
};

// The capture's passes, apart from its sleeps, so that tests can drive them one by one.
class OsCapture {
public:
    // Over the center of the application's notification hub.
    OsCapture(framework::AppHandle app, std::int64_t started_at_ms);

    // The access phase's one attempt: true when the listener may be read.
    bool ensure_access();
    // One polling pass: false when access was lost (back to the access phase).
    bool poll_once();
    // The center's changes so far (`Toasts::center_changes`); none where they cannot be watched,
    // the first time logged.
    std::optional<std::uint64_t> center_changes();
    // `changed` once the center has changed since `since` (`Toasts::when_center_changes`).
    void when_center_changes(std::uint64_t since, std::function<void()> changed);

    const OsPollState& state() const { return state_; }

private:
    void log_access_status_change(platform::toasts::ListenerAccess status);
    void prime(const std::vector<platform::toasts::CapturedNotification>& list);
    void sync_with_center(const std::vector<platform::toasts::CapturedNotification>& list);
    bool record_map_failure(std::uint32_t id);
    std::size_t remove_missing_from_center(const std::unordered_set<std::uint32_t>& current);

    framework::AppHandle app_;
    // The hub's notification center; none without a hub. Not owned: a wait on its changes holds
    // the capture, which must not hold the center in turn.
    std::weak_ptr<platform::toasts::Toasts> toasts_;
    bool unwatched_logged_ = false;
    OsPollState state_;
    std::optional<platform::toasts::ListenerAccess> last_access_status_;
};

struct CapturePacing {
    std::chrono::milliseconds pass = std::chrono::seconds(1);
    // The access phase's pause where the center's changes cannot be watched (the desktop's server).
    std::chrono::milliseconds access_retry = std::chrono::seconds(5);
};

// Starts the capture task once per application (its hub remembers it); a second call, or a call
// before the hub is installed, does nothing.
void start_os_notification_capture(const framework::AppHandle& app, CapturePacing pacing = {});

} // namespace merivane::notifications::os
