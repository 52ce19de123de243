#include "analytics/analytics.hpp"

#include <spdlog/spdlog.h>

#include "framework/app_handle.hpp"
#include "support/env.hpp"

namespace merivane::analytics {

std::atomic<bool>& statistics_consent_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

void AnalyticsClient::set_messenger_status(std::string status) {
    std::lock_guard lock(mutex_);
    messenger_status_ = std::move(status);
}

std::string AnalyticsClient::messenger_status() const {
    std::lock_guard lock(mutex_);
    return messenger_status_;
}

void analytics_init(framework::AppHandle& app) {
    auto key = env::get("MERIVANE_POSTHOG_PROJECT_KEY");
    auto host = env::get("MERIVANE_POSTHOG_HOST");
    if (!key || key->empty() || !host || host->empty())
        spdlog::info("[analytics] disabled: PostHog project key or host is not configured");
    else
        spdlog::warn("[analytics] disabled: the analytics client is not available in this build");
    app.manage(std::make_shared<AnalyticsClient>());
}

} // namespace merivane::analytics
