#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/collector.hpp"
#include "analytics/events.hpp"
#include "support/json.hpp"
#include "types/args/command_enums.hpp"

namespace merivane::analytics {

// The signed-in user's statistics consent (0 unknown, 1 granted, 2 denied).
enum class StatisticsConsent : std::uint8_t { Unknown = 0, Granted = 1, Denied = 2 };

// The consent as the database last reported it, and whether crash dumps may be uploaded: one per
// application, made by the analytics install (or on first use) and read by its client. Written
// only by analytics_set_statistics_consent. Thread-safe.
class StatisticsConsentState {
public:
    // Any byte other than 1 and 2 reads as unknown.
    StatisticsConsent state() const;
    void store(StatisticsConsent consent) { byte_.store(static_cast<std::uint8_t>(consent)); }
    // True exactly when the last consent written was granted: crash_dump_upload_allowed. Set once
    // the queued events were replayed or dropped.
    bool granted() const { return granted_.load(); }
    void set_granted(bool granted) { granted_.store(granted); }

private:
    std::atomic<std::uint8_t> byte_{0};
    std::atomic<bool> granted_{false};
};

// The sign-in session as the sign-in state reports it ({"status": "unauthenticated",
// "authenticated" or "authOffline", ...}); none while no session has been set since start.
// Only "status" is read: nothing else of the session reaches an event.
using AuthSessionSource = std::function<std::optional<Json>()>;

inline constexpr std::size_t kMaxPendingEvents = 100;

// The managed analytics state, one per application. Capture may run on any thread; the three
// mutexes (pending events, messenger status, signed-in state) are never held together nor while
// the collector or a capture is called. A disabled client (no collector) accepts every call and
// drops every event.
class AnalyticsClient {
public:
    // Reads `consent` (its own, unknown, when none is given).
    AnalyticsClient(std::unique_ptr<Collector> collector, std::string distinct_id, std::string session_id,
                    AuthSessionSource auth_session = {}, std::shared_ptr<const StatisticsConsentState> consent = nullptr);
    ~AnalyticsClient();

    bool enabled() const { return collector_ != nullptr; }
    const std::string& distinct_id() const { return distinct_id_; }
    const std::string& session_id() const { return session_id_; }

    // Maps the event with the common properties and passes the consent gate: queued (at most
    // 100) while the consent is unknown, sent when granted, dropped when denied. Never fails.
    void capture(const AnalyticsEvent& event);
    // The event as the collector would receive it, common properties included.
    PreparedEvent prepare(const AnalyticsEvent& event);

    // Granted: sends every queued event, oldest first; denied: drops them; unknown: nothing.
    void apply_consent_to_pending(StatisticsConsent consent);
    std::size_t pending_count() const;

    void set_telegram_status(types::args::MessengerAuthStatus status);
    types::args::MessengerAuthStatus telegram_status() const;

    // Stores the signed-in state and returns the one it replaces (none: unknown).
    std::optional<bool> exchange_signed_in(bool signed_in);
    std::optional<bool> signed_in() const;

    // Delivers the collector's queue for at most its shutdown timeout. Events still pending on
    // the consent are never sent.
    void shutdown();

private:
    std::string auth_status();
    void send(PreparedEvent event);

    const std::unique_ptr<Collector> collector_;
    const std::string distinct_id_;
    const std::string session_id_;
    const AuthSessionSource auth_session_;
    const std::shared_ptr<const StatisticsConsentState> consent_;

    mutable std::mutex pending_mutex_;
    std::vector<PreparedEvent> pending_;
    mutable std::mutex telegram_mutex_;
    types::args::MessengerAuthStatus telegram_status_ = types::args::MessengerAuthStatus::Unknown;
    mutable std::mutex signed_in_mutex_;
    std::optional<bool> signed_in_;
};

} // namespace merivane::analytics
