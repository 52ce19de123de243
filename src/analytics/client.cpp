/*
 * Turns typed events into prepared ones and decides by consent whether they wait, go to the
 * collector or are dropped. A capture is prepared on the calling thread, then checked against the
 * consent under the queue's lock; a later consent change empties that queue through the same send
 * path. Sign-in and messenger status are read while preparing, so a queued event keeps the values
 * it was captured with.
 */
#include "analytics/client.hpp"

#include <chrono>

#include "analytics/event_properties.hpp"
#include "generated/version.hpp"

namespace merivane::analytics {

namespace {

// The processor the build targets (a build setting).
constexpr std::string_view kArch = MERIVANE_BUILD_ARCH;
constexpr std::string_view kBuildChannel = "release";
constexpr int kSchemaVersion = 1;

} // namespace

StatisticsConsent StatisticsConsentState::state() const {
    switch (byte_.load()) {
    case 1: return StatisticsConsent::Granted;
    case 2: return StatisticsConsent::Denied;
    default: return StatisticsConsent::Unknown;
    }
}

// When no consent is given, the client holds a private state that nothing writes: it stays
// unknown, so capture only queues, up to the limit.
AnalyticsClient::AnalyticsClient(std::unique_ptr<Collector> collector, std::string distinct_id, std::string session_id,
                                 AuthSessionSource auth_session, std::shared_ptr<const StatisticsConsentState> consent)
    : collector_(std::move(collector)), distinct_id_(std::move(distinct_id)), session_id_(std::move(session_id)),
      auth_session_(std::move(auth_session)),
      consent_(consent ? std::move(consent) : std::make_shared<const StatisticsConsentState>()) {}

AnalyticsClient::~AnalyticsClient() = default;

// Maps the session's "status" to the name sent with events, and also fills signed_in_ if no value
// is known yet. The session source is called before the lock is taken, so its code never runs
// under signed_in_mutex_.
std::string AnalyticsClient::auth_status() {
    std::optional<Json> session = auth_session_ ? auth_session_() : std::nullopt;
    if (!session || !session->is_object()) return "unknown";
    auto status = session->value("status", std::string());
    std::string name;
    bool signed_in = false;
    if (status == "unauthenticated") {
        name = "unauthenticated";
    } else if (status == "authenticated") {
        name = "authenticated";
        signed_in = true;
    } else if (status == "authOffline") {
        name = "auth_offline";
        // An offline session still counts as signed in; a move between "authenticated" and
        // "authOffline" is therefore no sign-in change.
        signed_in = true;
    } else {
        return "unknown";
    }
    std::lock_guard lock(signed_in_mutex_);
    // Only an unknown state is filled in; a value set by exchange_signed_in is never overwritten
    // here.
    if (!signed_in_) signed_in_ = signed_in;
    return name;
}

PreparedEvent AnalyticsClient::prepare(const AnalyticsEvent& event) {
    auto [name, properties] = analytics_event_properties(event);
    // PostHog then processes the event without creating or updating a person profile.
    properties["$process_person_profile"] = false;
    properties["analytics_session_id"] = session_id_;
    properties["analytics_schema_version"] = kSchemaVersion;
    properties["analytics_app_version"] = generated::app_version;
    properties["analytics_build_channel"] = kBuildChannel;
    properties["analytics_arch"] = kArch;
    properties["analytics_auth_status"] = auth_status();
    properties["analytics_telegram_status"] = analytics_enum_name(telegram_status());
    return PreparedEvent{std::move(name), distinct_id_, std::move(properties), std::chrono::system_clock::now()};
}

void AnalyticsClient::capture(const AnalyticsEvent& event) {
    // An early exit that saves the preparing work; the check that decides is the one under the
    // lock.
    if (!collector_ || consent_->state() == StatisticsConsent::Denied) return;
    PreparedEvent prepared = prepare(event);
    {
        std::unique_lock lock(pending_mutex_);
        // Read again because the consent may have changed during prepare. If it became Granted and
        // the queue was already taken, an event added now would stay behind, so it is sent
        // directly instead.
        switch (consent_->state()) {
        case StatisticsConsent::Unknown:
            // A full queue keeps its oldest events: with 99 waiting this one becomes the 100th,
            // and the next is dropped.
            if (pending_.size() < kMaxPendingEvents) pending_.push_back(std::move(prepared));
            return;
        case StatisticsConsent::Denied: return;
        case StatisticsConsent::Granted: break;
        }
    }
    send(std::move(prepared));
}

void AnalyticsClient::apply_consent_to_pending(StatisticsConsent consent) {
    if (consent == StatisticsConsent::Unknown) return;
    std::vector<PreparedEvent> taken;
    {
        std::lock_guard lock(pending_mutex_);
        // Swapped out under the lock and sent after it is released, so captures are not held up by
        // the replay. On Denied the taken events are destroyed with this vector.
        taken.swap(pending_);
    }
    if (consent != StatisticsConsent::Granted) return;
    for (auto& event : taken) send(std::move(event));
}

std::size_t AnalyticsClient::pending_count() const {
    std::lock_guard lock(pending_mutex_);
    return pending_.size();
}

void AnalyticsClient::send(PreparedEvent event) {
    if (collector_) collector_->capture(std::move(event));
}

void AnalyticsClient::set_telegram_status(types::args::MessengerAuthStatus status) {
    std::lock_guard lock(telegram_mutex_);
    telegram_status_ = status;
}

types::args::MessengerAuthStatus AnalyticsClient::telegram_status() const {
    std::lock_guard lock(telegram_mutex_);
    return telegram_status_;
}

std::optional<bool> AnalyticsClient::exchange_signed_in(bool signed_in) {
    std::lock_guard lock(signed_in_mutex_);
    return std::exchange(signed_in_, signed_in);
}

std::optional<bool> AnalyticsClient::signed_in() const {
    std::lock_guard lock(signed_in_mutex_);
    return signed_in_;
}

void AnalyticsClient::shutdown() {
    if (collector_) collector_->shutdown();
}

} // namespace merivane::analytics
