#include "plugins/agent/register_commands.hpp"

#include <atomic>

#include "commands/ports/agent_ports.hpp"
#include "commands/ports/notification_ports.hpp"
#include "commands/ports/page_reading_ports.hpp"
#include "commands/ports/shell_ports.hpp"
#include "framework/runtime.hpp"
#include "plugins/agent/install.hpp"
#include "platform/shell/file_open_dialog.hpp"
#include "support/log.hpp"
#include "plugins/agent/runtime/file_picker.hpp"
#include "plugins/agent/tools/mod.hpp"
#include "plugins/agent/tools/ported_page_browser.hpp"

namespace merivane::agent {

AgentCalls absent_agent_calls() {
    return AgentCalls{
        .readonly_query = [](std::string, std::vector<Json>) -> Result<std::vector<Json>> {
            return fail("the database is not available");
        },
        .read_secret = [](const std::string&) -> SecretRead { return fail("the credential store is not available"); },
        .shutting_down = [] { return false; },
        .pick_files = [](const std::string&, const std::optional<std::filesystem::path>&) -> PickedFiles {
            return std::optional<std::vector<PickedFile>>{};
        },
        .private_paths = [] { return std::vector<std::string>{}; },
        .publish_reply = [logged = std::make_shared<std::atomic<bool>>(false)](const std::string&, const std::string&) {
            if (!logged->exchange(true))
                log::info("[agent_ask_for_chat] agent reply notifications are not available in this build");
        }};
}

void register_bridge_commands(commands::CommandRegistry& registry) {
    namespace rows = commands::rows;
    using commands::CommandContext;
    using commands::CommandResult;
    registry.add(rows::agent_bridge_resolve,
                 [](const CommandContext&, AgentBridge& bridge, std::string request_id,
                    types::AgentBridgeCommandResult result) -> CommandResult<void> {
                     AgentBridgeAnswer answer = std::visit([](auto&& value) { return AgentBridgeAnswer(std::move(value)); }, std::move(result));
                     return agent_command_result(bridge.resolve(request_id, std::move(answer)));
                 });
    registry.add(rows::agent_bridge_reject,
                 [](const CommandContext&, AgentBridge& bridge, std::string request_id, std::string message) -> CommandResult<void> {
                     return agent_command_result(bridge.reject(request_id, std::move(message)));
                 });
}

} // namespace merivane::agent

namespace merivane::agent {

namespace {

// The program's own folders below its data roots, kept from the file tools as the credential
// store is: the browser profiles (cookies, saved logins), the database and the logs (the shell's
// logs folder, and its fallback below the local data folder). The database's folder belongs to
// the server's account when the program runs as root and is then told by owner, not walked: the
// program's own files in it, its lock and logs, are named.
std::vector<std::string> program_private_folders(const commands::ports::ShellFolders& folders) {
    std::vector<std::string> paths;
    if (auto root = folders.root()) {
        for (const char* name : {"User Data", "db", "logs"}) paths.push_back((*root / name).string());
        for (const char* name : {"host.lock", "initdb.log", "server.log"}) paths.push_back((*root / "db" / name).string());
    }
    if (auto local = folders.local_data_folder()) paths.push_back((*local / "logs").string());
    return paths;
}

} // namespace

void install(commands::Install& in) {
    auto runtime = agent_openai_settings();
    in.provide(commands::ports::AgentActivity{.requests_in_progress = [runtime] { return runtime->active_requests.load(); }});
    in.state(std::move(runtime));
    auto notices = in.use<commands::ports::Notifications>();
    auto bridge = agent_bridge_new();
    bridge->set_request_notices(AgentRequestNotices{
        .publish = [notices](const framework::AppHandle& app, const AgentRequestNotice& notice,
                             const std::function<bool(const std::string&)>& is_pending) {
            notices->publish_agent_request(app,
                                           {notice.request_id, notice.source_chat_id, notice.subject,
                                            static_cast<std::uint8_t>(notice.kind)},
                                           is_pending);
        },
        .dismiss = [notices](const framework::AppHandle& app, const std::string& id) { notices->dismiss_agent_request(app, id); }});
    in.provide(commands::ports::AgentTelegramAnswers{
        .respond = [bridge](std::string request_id, std::string status, Json data, std::optional<std::string> error) {
            telegram_bridge_response(*bridge, {std::move(request_id), std::move(status), std::move(error), std::move(data)});
        }});
    in.state(std::move(bridge));
    in.state(attachment_registry_new());
    in.manage(std::make_shared<platform::shell::FileOpenDialog>()); // the attachment picker's
    auto database = in.use<commands::ports::ReadonlyDatabase>();
    auto secrets = in.use<commands::ports::SecretStore>();
    auto folders = in.use<commands::ports::ShellFolders>();
    auto exit = in.use<commands::ports::ExitStatus>();
    auto search = in.use<commands::ports::FileSearch>();
    // The credential store's files and the program's own folders: never attached, never offered to the tools.
    auto private_paths = [secrets, folders](const framework::AppHandle& app) {
        auto paths = secrets->private_paths(app);
        auto program = program_private_folders(*folders);
        paths.insert(paths.end(), program.begin(), program.end());
        return paths;
    };
    AgentPorts<commands::PortedState> ports{
        .readonly_query = [database](const framework::AppHandle& app, const commands::PortedState&, std::string sql,
                                     std::vector<Json> params) { return database->query(app, std::move(sql), std::move(params)); },
        .read_secret = [secrets](const framework::AppHandle& app, const std::string& key) { return secrets->read(app, key); },
        .local_data_folder = [folders] { return folders->local_data_folder(); },
        .shutting_down = [exit] { return exit->shutting_down(); },
        .pick_files = pick_files_with_system_dialog,
        .private_paths = private_paths};
    // Page reading and the messenger requests go through the browser's tabs.
    ports.browser = std::make_shared<PortedPageBrowser>(in.use<commands::ports::AgentPageReading>());
    // The tools: the contexts' folders, the files area's search, the credential store kept from them.
    ports.tools = tools::agent_tool_factory(
        {.context_path = [folders](const std::string& id) -> Result<std::string> { return TRY(folders->context_path(id)).string(); },
         .file_search = [search](const tools::AgentFileSearchRequest& r) { return search->search(r); },
         .private_paths_of = private_paths},
        [database](const framework::AppHandle& app) -> tools::ReadonlyQuery {
            return [database, app](std::string sql, std::vector<Json> params) {
                return database->query(app, std::move(sql), std::move(params));
            };
        });
    ports.publish_reply = [notices](
                              const framework::AppHandle& app, const std::string& chat, const std::string& answer) {
        notices->publish_agent_reply(app, chat, answer);
    };
    register_commands<commands::PortedState>(in.commands(), std::move(ports));
    // Artifacts of requests that ended with the last run are removed at start.
    in.on(commands::Sequence::start, [folders](framework::AppHandle& app) -> Result<> {
        app.runtime().spawn_blocking([folders] { sweep([folders] { return folders->local_data_folder(); }); });
        return {};
    });
}

} // namespace merivane::agent
