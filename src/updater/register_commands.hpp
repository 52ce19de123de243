#pragma once

#include <memory>

namespace merivane::commands {
class CommandRegistry;
}

namespace merivane::updater {

class Updater;

// Registers the bodies of the six update commands, served by `updater`. Each acts only for the
// webview "main" and fails with the error kind's name as a JSON string.
void register_commands(commands::CommandRegistry& registry, std::shared_ptr<Updater> updater);

} // namespace merivane::updater
