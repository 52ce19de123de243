#pragma once

#include <atomic>
#include <filesystem>
#include <functional>

#include "analytics/client.hpp"
#include "commands/ports/port_members.hpp"
#include "support/observer.hpp"
#include "support/result.hpp"

namespace merivane::framework {
class AppHandle;
}
namespace merivane::commands {
class CommandRegistry;
}

// Product analytics: the managed AnalyticsClient, the statistics consent that gates it, and the
// calls the rest of the program makes (start-up, sign-in changes, consent changes, exit).
namespace merivane::analytics {

// The application's consent, made on first use when its install made none.
std::shared_ptr<StatisticsConsentState> statistics_consent_of(const framework::AppHandle& app);
// True exactly when the last consent written for `app` was granted.
bool crash_dump_upload_allowed(const framework::AppHandle& app);

// Taken whole: both calls set; the observer may be empty.
struct AnalyticsEnvironment {
    static constexpr std::string_view host_name = "AnalyticsEnvironment";
    // The per-user local data folder that holds "analytics/installation.json"; a failure: the
    // distinct id is not stored.
    std::function<Result<std::filesystem::path>()> local_data_folder;
    // The sign-in session; none until the sign-in state exists.
    AuthSessionSource auth_session;
    // Told the distinct id (the crash reporter takes it as its user).
    Observer<void(const std::string& distinct_id)> on_distinct_id;
};
MERIVANE_PORT_MEMBERS(AnalyticsEnvironment, local_data_folder, auth_session, on_distinct_id)

// Called once by the bootstrap setup: builds the client from the environment variables (or logs
// that analytics is disabled), resolves the installation identity, captures "app_launched" and
// manages the client.
void analytics_init(const framework::AppHandle& app, AnalyticsEnvironment environment);

// Called by the database worker each time it has read the consent. Stores it as `app`'s, replays
// or drops the queued events and sets crash_dump_upload_allowed. True when the consent became
// granted (the caller asks for a crash-dump upload pass); false without an application.
bool analytics_set_statistics_consent(const framework::AppHandle* app, StatisticsConsent consent);

// Called by the sign-in flow after it has applied a session: a change of a known state captures
// "app_signed_in" or "app_signed_out"; the first report only sets the state.
void analytics_set_app_signed_in(const framework::AppHandle& app, bool signed_in);

// Captures an event when the client is managed; the program's own senders use it.
void analytics_capture(const framework::AppHandle& app, const AnalyticsEvent& event);

// The exit sequence: delivers the collector's queue for at most 2000 ms.
void shutdown_analytics(const framework::AppHandle& app);

// The bodies of "analytics_capture" and "analytics_set_telegram_status".
void register_commands(commands::CommandRegistry& registry);

} // namespace merivane::analytics
