#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugins/files/copy_job/commands.hpp"
#include "plugins/files/search/search.hpp"
#include "support/result.hpp"

namespace merivane::commands {
class CommandRegistry;
class Install;
}

namespace merivane::platform::shell {
class ShellIcons;
class ShellLinks;
}

namespace merivane::files {

struct FilesOptions {
    // Whether new copy jobs and move-replacements are refused (exit confirmed, update installing).
    std::function<bool()> shutting_down = [] { return false; };
    // Where blocking work of copy jobs, moves and folder walks runs; the application's pool for
    // blocking work when empty.
    BlockingSpawner spawn_blocking;
    // Where search progress goes; "search-progress-event" to the file browser when empty.
    SearchEventSink emit_search_progress;
    // The application's local data folder; the icon cache lives in its "app_icons".
    std::function<Result<std::string>()> local_data_folder;
    // The shell's icons and shortcut resolver the bodies hold; the application's own when empty.
    std::shared_ptr<platform::shell::ShellIcons> shell_icons;
    std::shared_ptr<platform::shell::ShellLinks> shell_links;
};

class IconCache;
class CopyJobService;
struct SearchState;

// What the bodies hold that the area's ports also reach.
struct FilesServices {
    std::shared_ptr<IconCache> icons;
    std::shared_ptr<CopyJobService> copies;
    std::shared_ptr<SearchState> search;
};

// Registers the bodies of the file commands: metadata, sizes, existence, tree children, copy
// jobs, move-replacements, disks and link targets. Answers the services the bodies use.
FilesServices register_commands(commands::CommandRegistry& registry, FilesOptions options = {});

// The area: the bodies, with the shell's exit state and local data folder.
void install(commands::Install& install);

} // namespace merivane::files
