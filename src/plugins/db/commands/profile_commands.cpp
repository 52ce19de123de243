/*
 * Installs two browser profile commands that wait for a database mutation and then have the
 * browser follow it. A refused mutation is returned as a text failure before any tab is touched.
 * The handlers capture the ports, which are therefore used when a command runs and not during
 * registration.
 */
#include "plugins/db/commands/profile_commands.hpp"

#include "commands/command_wrapper.hpp"
#include "plugins/db/commands/worker_reply.hpp"
#include "plugins/db/db_rows.hpp"
#include "plugins/db/mutations/text_rules.hpp"
#include "plugins/db/state/db_client_calls.hpp"
#include "plugins/db/state/db_state.hpp"

namespace merivane::db {

using commands::CommandContext;
using commands::CommandFailure;
using commands::CommandResult;
using types::events::CloseBrowserTabResult;

void register_profile_commands(commands::CommandRegistry& registry, commands::PortRef<commands::ports::BrowserContextTabs> tabs,
                               commands::PortRef<commands::ports::BrowserServices> services) {
    namespace rows = commands::rows;
    registry.add(rows::switch_context_cef_profile,
                 [tabs](const CommandContext&, const DbState& state, std::string context_id,
                        std::string profile_id) -> CommandResult<std::vector<CloseBrowserTabResult>> {
                     // The row first: a refusal (the active context among others) closes nothing.
                     if (auto switched = db_state_execute_mutation(
                             state, SwitchContextCefProfileMutation{.context_id = context_id, .cef_profile_id = profile_id});
                         !switched)
                         return std::unexpected(text_failure(switched.error()));
                     // The command's answer is this list of tab results; the mutation itself
                     // contributes only its failure.
                     return tabs->switch_context_profile(context_id, profile_id);
                 });
    registry.add(rows::db_remove_cef_profile_with_cleanup,
                 [tabs, services](const CommandContext&, const DbState& state, std::string profile_id) -> CommandResult<void> {
                     // Trimming serves the test alone: an id of blanks is refused, while any other
                     // id goes on exactly as received.
                     if (trim_unicode_whitespace(profile_id).empty())
                         return std::unexpected(CommandFailure(std::string(kEmptyCefProfileId)));
                     // Asked before the mutation, so a profile with active downloads keeps its
                     // row, its tabs and its data.
                     if (services->downloads_active_for_profile(profile_id))
                         return std::unexpected(CommandFailure(std::string(kProfileActiveDownloads)));
                     if (auto removed = db_state_execute_mutation(state, RemoveCefProfileMutation{.profile_id = profile_id}); !removed)
                         return std::unexpected(text_failure(removed.error()));
                     // Comes last because it deletes data: after a refused mutation the profile is
                     // still whole.
                     tabs->remove_profile_tabs_and_data(profile_id);
                     return {};
                 });
}

} // namespace merivane::db
