#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"
#include "commands/ports/port_members.hpp"

namespace merivane::framework {
class AppHandle;
}

// Ports the shell (src/app) provides to the areas: its folders, configuration, texts and the
// state of the exit sequence. Each call may come from any thread.
namespace merivane::commands::ports {

struct ShellFolders {
    static constexpr std::string_view port_name = "ShellFolders";
    // The data root of this account (holds the database and the window state).
    std::function<Result<std::filesystem::path>()> root;
    // The application's local data folder (dumps, icon cache, update results).
    std::function<Result<std::filesystem::path>()> local_data_folder;
    // The application's own local data folder (sign-in marker, cloud sync, analytics identity).
    std::function<Result<std::filesystem::path>()> app_local_data;
    // A context's folder by its id (not created); refuses an id that is no plain name.
    std::function<Result<std::filesystem::path>(std::string_view context_id)> context_path;
    // The context's Downloads folder, created with its parents.
    std::function<Result<std::filesystem::path>(std::string_view context_id)> context_downloads_path;
};
MERIVANE_PORT_MEMBERS(ShellFolders, root, local_data_folder, app_local_data, context_path, context_downloads_path)

// The backend the environment names, trimmed, defaults applied.
struct ApiEndpoints {
    std::string api_base_url;
    std::string auth_issuer_url;
    std::string auth_client_id;
};

struct ShellConfig {
    static constexpr std::string_view port_name = "ShellConfig";
    std::function<Result<ApiEndpoints>()> api;
    // The program's command line, its path first.
    std::function<std::vector<std::string>()> arguments;
};
MERIVANE_PORT_MEMBERS(ShellConfig, api, arguments)

struct ShellTexts {
    static constexpr std::string_view port_name = "ShellTexts";
    // The text of `key` in the application's language.
    std::function<std::string(std::string_view key)> localized;
};
MERIVANE_PORT_MEMBERS(ShellTexts, localized)

// Where the exit sequence stands, and the update's way into it.
struct ExitStatus {
    static constexpr std::string_view port_name = "ExitStatus";
    // From the confirmed exit on, or while an update installs: new long work is refused.
    std::function<bool()> shutting_down;
    std::function<bool()> idle;
    // Everything drained: the loop is about to end.
    std::function<bool()> ready;
    std::function<bool()> for_update;
    std::function<bool()> orderly;
    // Begins the exit for an update; true when this call started it.
    std::function<bool(const framework::AppHandle& app)> begin_update_exit;
    // The exit phase is draining or ready: a browser made now closes at once.
    std::function<bool()> draining;
    // Asks the pages to confirm an exit; `source` is one of the sequence's request sources.
    std::function<void(std::string_view source)> request_exit;
};
MERIVANE_PORT_MEMBERS(ExitStatus, shutting_down, idle, ready, for_update, orderly, begin_update_exit, draining, request_exit)

} // namespace merivane::commands::ports
