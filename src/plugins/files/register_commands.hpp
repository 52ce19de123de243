#pragma once

#include <functional>

#include "plugins/files/copy_job/commands.hpp"
#include "plugins/files/search/search.hpp"

namespace merivane::commands {
class CommandRegistry;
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
};

// Registers the bodies of the file commands: metadata, sizes, existence, tree children, copy
// jobs, move-replacements, disks and link targets.
void register_commands(commands::CommandRegistry& registry, FilesOptions options = {});

} // namespace merivane::files
