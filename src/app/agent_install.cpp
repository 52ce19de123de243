/*
 * Sets up the agent and hands it what it needs from other areas as plain functions. The shell's
 * ports are taken once and kept alive by the closures that use them, whereas the database state
 * arrives as an argument of each query.
 */
#include "app/agent_install.hpp"

#include "commands/ports/shell_ports.hpp"
#include "plugins/agent/install.hpp"
#include "plugins/agent/register_commands.hpp"
#include "plugins/db/state/db_client_calls.hpp"
#include "plugins/keychain/keychain_state.hpp"
#include "plugins/keychain/secret_store.hpp"

namespace merivane::app {

void agent_install(commands::Install& in) {
    auto folders = in.use<commands::ports::ShellFolders>();
    auto exit = in.use<commands::ports::ExitStatus>();
    agent::install(in);
    // The agent reaches the database, the keychain (service "merivane" only) and the exit state here.
    agent::register_commands(
        in.commands(),
        agent::AgentPorts<db::DbState>{
            .readonly_query = [](const db::DbState& db, std::string sql, std::vector<Json> params) {
                return db::db_worker_readonly_query(db, std::move(sql), std::move(params));
            },
            .read_secret = [](const framework::AppHandle& app, const std::string& key) -> agent::SecretRead {
                // The keychain state is looked up at each read; when there is none, a null store
                // is passed and keychain_read_secret settles the result.
                auto state = app.state<keychain::KeychainState>();
                return keychain::keychain_read_secret(state ? state->store().get() : nullptr, key);
            },
            .local_data_folder = [folders] { return folders->local_data_folder(); },
            .shutting_down = [exit] { return exit->shutting_down(); }});
}

} // namespace merivane::app
