/*
 * Ties the application handle to one shared AnalyticsClient. Start-up builds and manages it; the
 * later calls look it up on the handle and skip their client step when it is not there. The
 * consent is a separate state on the same handle, so it can be stored before the client exists,
 * and the client then reads that same object.
 */
#include "analytics/analytics.hpp"

#include "analytics/config.hpp"
#include "analytics/identity.hpp"
#include "framework/app_handle.hpp"
#include "support/log.hpp"
#include "support/random.hpp"

namespace merivane::analytics {

std::shared_ptr<StatisticsConsentState> statistics_consent_of(const framework::AppHandle& app) {
    return app.state_or_manage<StatisticsConsentState>([] { return std::make_shared<StatisticsConsentState>(); });
}

bool crash_dump_upload_allowed(const framework::AppHandle& app) {
    // Only looks the state up and does not create it; while there is none, the answer is false.
    auto consent = app.state<StatisticsConsentState>();
    return consent && consent->granted();
}

void analytics_init(const framework::AppHandle& app, AnalyticsEnvironment environment) {
    environment = commands::whole_host(std::move(environment));
    std::unique_ptr<Collector> collector;
    if (auto options = analytics_collector_options()) {
        auto created = Collector::create(std::move(*options));
        if (created) collector = std::move(*created);
        else log::warn("[analytics] invalid PostHog configuration: {}", created.error());
    } else {
        log::info("[analytics] disabled: PostHog project key or host is not configured");
    }

    // Without a collector both ids stay empty and no installation identity is resolved; the client
    // is still built and drops its events.
    std::string distinct_id, session_id;
    bool first_launch = false;
    if (collector) {
        std::tie(distinct_id, first_launch) = analytics_resolve_distinct_id(environment.local_data_folder());
        environment.on_distinct_id(distinct_id);
        session_id = random::uuid_v4();
    }
    auto client = std::make_shared<AnalyticsClient>(std::move(collector), std::move(distinct_id), std::move(session_id),
                                                    std::move(environment.auth_session), statistics_consent_of(app));
    // Captured before the client is managed, so no sender that looks the client up can get an
    // event in ahead of this one.
    client->capture(AppLaunched{.is_first_launch = first_launch});
    app.manage(std::move(client));
}

bool analytics_set_statistics_consent(const framework::AppHandle* app, StatisticsConsent consent) {
    if (!app) return false;
    auto state = statistics_consent_of(*app);
    // A repeated report ends here: a second Granted returns false, so the caller is not asked for
    // another upload pass.
    if (state->state() == consent) return false;
    // Stored before the queue is taken: a capture running meanwhile either lands in the taken
    // queue or already sees the new consent.
    state->store(consent);
    if (auto client = app->state<AnalyticsClient>()) client->apply_consent_to_pending(consent);
    state->set_granted(consent == StatisticsConsent::Granted);
    return consent == StatisticsConsent::Granted;
}

void analytics_set_app_signed_in(const framework::AppHandle& app, bool signed_in) {
    auto client = app.state<AnalyticsClient>();
    if (!client) return;
    // With nothing known, a first report of true is only stored; a following false replaces true
    // and captures AppSignedOut; another false changes nothing.
    auto old = client->exchange_signed_in(signed_in);
    if (!old || *old == signed_in) return;
    if (signed_in) client->capture(AppSignedIn{});
    else client->capture(AppSignedOut{});
}

void analytics_capture(const framework::AppHandle& app, const AnalyticsEvent& event) {
    if (auto client = app.state<AnalyticsClient>()) client->capture(event);
}

void shutdown_analytics(const framework::AppHandle& app) {
    if (auto client = app.state<AnalyticsClient>()) client->shutdown();
}

} // namespace merivane::analytics
