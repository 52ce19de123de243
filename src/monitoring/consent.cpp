#include "monitoring/consent.hpp"

#include <mutex>

#include "monitoring/crash_keys.hpp"

namespace merivane::monitoring {

namespace {

constexpr std::string_view kOwnConsentTag = "own_consent";

std::mutex g_consent_mutex;
std::function<bool()> g_consent;

std::mutex g_user_mutex;
std::optional<std::string> g_user_id;

} // namespace

void set_statistics_consent_source(std::function<bool()> granted) {
    std::lock_guard lock(g_consent_mutex);
    g_consent = std::move(granted);
}

bool statistics_consent_granted() {
    std::function<bool()> source;
    {
        std::lock_guard lock(g_consent_mutex);
        source = g_consent;
    }
    return source && source();
}

bool crash_dump_upload_allowed() { return statistics_consent_granted(); }

std::optional<std::string> crash_report_user_id() {
    std::lock_guard lock(g_user_mutex);
    return g_user_id;
}

void crash_reporter_set_user(std::string_view id) {
    if (id.empty()) return;
    {
        std::lock_guard lock(g_user_mutex);
        if (!g_user_id) g_user_id = std::string(id);
    }
    crash_reporter_configure_scope();
}

void reset_crash_report_user_id() {
    std::lock_guard lock(g_user_mutex);
    g_user_id.reset();
}

std::optional<Json> crash_report_consent_filter(Json event) {
    auto tags = event.find("tags");
    bool own_consent = tags != event.end() && tags->is_object() && tags->contains(kOwnConsentTag);
    if (own_consent) tags->erase(std::string(kOwnConsentTag));
    else if (!statistics_consent_granted()) return std::nullopt;

    event.erase("server_name");
    if (auto id = crash_report_user_id()) event["user"] = Json{{"id", *id}};
    return event;
}

} // namespace merivane::monitoring
