#pragma once

#include "commands/command_registry.hpp"
#include "commands/install.hpp"

namespace merivane::keychain {

// The state type "KeychainState" and the bodies of keychain_set_secret and keychain_delete_secret.
// The pages may only set and delete: no command answers a secret.
void register_commands(commands::CommandRegistry& registry);

// The area: its state and bodies.
void install(commands::Install& install);

} // namespace merivane::keychain
