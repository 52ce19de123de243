/*
 * Holds the consent source and the user identity under one mutex and applies both to each outgoing
 * event: before_send() hands out a callback that leads to consent_filter(), which drops or
 * rewrites the event.
 */
#include "monitoring/monitor.hpp"

namespace merivane::monitoring {

namespace {

constexpr std::string_view kOwnConsentTag = "own_consent";

} // namespace

void Monitor::set_statistics_consent_source(std::function<bool()> granted) {
    std::lock_guard lock(mutex_);
    consent_ = std::move(granted);
}

bool Monitor::statistics_consent_granted() const {
    std::function<bool()> source;
    {
        std::lock_guard lock(mutex_);
        source = consent_;
    }
    // The copy is called after the lock is released, so a slow source, or one that calls back into
    // the monitor, does not hold the mutex. An unset source counts as no consent.
    return source && source();
}

std::optional<std::string> Monitor::user_id() const {
    std::lock_guard lock(mutex_);
    return user_id_;
}

void Monitor::set_user(std::string_view id) {
    if (id.empty()) return;
    {
        std::lock_guard lock(mutex_);
        if (!user_id_) user_id_ = std::string(id);
    }
    // Runs outside the lock, and also when an earlier identity was kept.
    configure_scope();
}

std::optional<Json> Monitor::consent_filter(Json event) const {
    auto tags = event.find("tags");
    bool own_consent = tags != event.end() && tags->is_object() && tags->contains(kOwnConsentTag);
    if (own_consent) tags->erase(std::string(kOwnConsentTag));
    else if (!statistics_consent_granted()) return std::nullopt;

    event.erase("server_name");
    if (auto id = user_id()) event["user"] = Json{{"id", *id}};
    return event;
}

std::function<std::optional<Json>(Json)> Monitor::before_send() {
    // The weak pointer keeps the callback from extending the monitor's life; once the monitor is
    // gone, events are dropped.
    return [weak = weak_from_this()](Json event) -> std::optional<Json> {
        auto monitor = weak.lock();
        if (!monitor) return std::nullopt;
        return monitor->consent_filter(std::move(event));
    };
}

} // namespace merivane::monitoring
