/*
 * Attaches the handlers of the two analytics commands to their typed rows; each forwards its one
 * argument to the shared client and answers null.
 */
#include "analytics/analytics.hpp"
#include "commands/command_wrapper.hpp"
#include "analytics/analytics_rows.hpp"

namespace merivane::analytics {

void register_commands(commands::CommandRegistry& r) {
    using commands::CommandContext;
    using commands::CommandResult;
    r.add_state<AnalyticsClient>();
    // A dropped event (analytics disabled, consent denied, queue full) answers null as well.
    r.add(commands::rows::analytics_capture,
          [](const CommandContext&, AnalyticsClient& client, const AnalyticsEvent& event) -> CommandResult<void> {
              // The client applies the consent itself and reports nothing back, so the caller
              // cannot tell a sent event from a queued one.
              client.capture(event);
              return {};
          });
    r.add(commands::rows::analytics_set_telegram_status,
          [](const CommandContext&, AnalyticsClient& client, types::args::MessengerAuthStatus status) -> CommandResult<void> {
              // Affects events prepared from now on; those already queued keep their earlier
              // status.
              client.set_telegram_status(status);
              return {};
          });
}

} // namespace merivane::analytics
