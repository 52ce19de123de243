#pragma once

#include <memory>

namespace merivane::commands {
class CommandRegistry;
class Install;
}

namespace merivane::updater {

class Updater;
class UpdaterSlot;

// Registers the bodies of the six update commands. Each acts only for the webview "main" and fails
// with the error kind's name as a JSON string. They serve the slot's updater once set-up has
// read its start-up state and registered it; a call made earlier is answered then. When set-up
// registered none, the updater reads as disabled and idle.
void register_commands(commands::CommandRegistry& registry, std::shared_ptr<UpdaterSlot> slot);
// The same bodies served by `updater` (tests).
void register_commands(commands::CommandRegistry& registry, std::shared_ptr<Updater> updater);

// The area: the bodies, and in the ready sequence the start-up task (consumption of the
// installation result, then an automatic check) on a blocking worker.
void install(commands::Install& install);

} // namespace merivane::updater
