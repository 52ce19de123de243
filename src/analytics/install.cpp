/*
 * Connects analytics to the rest of the application. It takes the ports it needs, shares one
 * consent state between the managed states and the port it provides, and puts off making the
 * client until the start sequence runs. Calls from other areas then come in through the provided
 * port, whose functions translate port types into analytics types.
 */
#include "analytics/install.hpp"

#include "analytics/analytics.hpp"
#include "commands/ports/account_ports.hpp"
#include "commands/ports/analytics_ports.hpp"
#include "commands/ports/shell_ports.hpp"

namespace merivane::analytics {

namespace {

namespace ports = commands::ports;

// There is no default case: unknown, or a value outside the enum, falls out of the switch and
// becomes Unknown.
StatisticsConsent client_consent(ports::StatisticsConsent consent) {
    switch (consent) {
    case ports::StatisticsConsent::granted: return StatisticsConsent::Granted;
    case ports::StatisticsConsent::denied: return StatisticsConsent::Denied;
    case ports::StatisticsConsent::unknown: break;
    }
    return StatisticsConsent::Unknown;
}

} // namespace

void install(commands::Install& in) {
    auto folders = in.use<ports::ShellFolders>();
    auto session = in.use<ports::SessionUser>();
    auto crashes = in.use<ports::CrashReporting>();

    auto consent = std::make_shared<StatisticsConsentState>();
    in.manage(consent);
    register_commands(in.commands());
    // Captures by copy, since this body runs later and must keep the ports alive after install has
    // returned.
    in.on(commands::Sequence::start, [=](framework::AppHandle& app) -> Result<> {
        analytics_init(app, {.local_data_folder = [folders] { return folders->app_local_data(); },
                             .auth_session = [session, app] { return session->session(app); },
                             .on_distinct_id = [crashes, app](const std::string& id) { crashes->set_user(app, id); }});
        return {};
    });
    in.provide(ports::ProductAnalytics{
        .signed_in = [](const framework::AppHandle& app, bool signed_in) { analytics_set_app_signed_in(app, signed_in); },
        .set_statistics_consent =
            [crashes](const framework::AppHandle& app, ports::StatisticsConsent consent) {
                // The dump upload is scheduled, with no delay, only when the consent call returns
                // true.
                if (analytics_set_statistics_consent(&app, client_consent(consent)))
                    crashes->schedule_dump_upload(app, std::chrono::seconds(0));
            },
        .consent_granted = [consent] { return consent->granted(); },
        .shutdown = [](const framework::AppHandle& app) { shutdown_analytics(app); },
        .password_entry_changed =
            [](const framework::AppHandle& app, ports::PasswordEntryChange kind) {
                // Whatever is neither added nor changed is reported as Removed, so a new port kind
                // needs its own branch here.
                const auto change = kind == ports::PasswordEntryChange::added     ? PasswordChangeKind::Added
                                    : kind == ports::PasswordEntryChange::changed ? PasswordChangeKind::Changed
                                                                                  : PasswordChangeKind::Removed;
                analytics_capture(app, PasswordEntryChanged{.kind = change});
            },
    });
}

} // namespace merivane::analytics
