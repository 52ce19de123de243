/*
 * Lets the pages set and delete secrets through two commands and gives native code a separate port
 * that can read them. A command body checks its input, takes the write lock of the state and then
 * calls the blocking store functions, so bad input is refused without waiting for a running write.
 * The port's functions look the state up through the application handle on each call and take no
 * lock. The state is added before the bodies that borrow it.
 */
#include "plugins/keychain/register_commands.hpp"

#include <fmt/format.h>

#include "commands/command_wrapper.hpp"
#include "commands/install.hpp"
#include "commands/ports/agent_ports.hpp"
#include "plugins/keychain/keychain_rows.hpp"
#include "plugins/keychain/keychain_state.hpp"
#include "plugins/keychain/secret_store.hpp"

namespace merivane::keychain {

using commands::CommandContext;
using commands::CommandFailure;
using commands::CommandResult;

namespace {

CommandResult<void> reject(std::string text) { return fail(std::move(text)); }

// Asynchronous rows already run on the blocking pool, so the store is called in place.
CommandResult<void> set_secret(KeychainState& state, const std::string& key, std::vector<std::uint8_t>& secret) {
    // keychain_store_secret does not check the key itself, so this must come first.
    if (auto valid = validate_keychain_key(key); !valid) return fail(valid.error());
    if (secret.empty()) return reject("Keychain secret must not be empty");
    // The bound is inclusive: 2560 bytes pass and 2561 are refused.
    if (secret.size() > max_secret_bytes) return reject(fmt::format("Keychain secret must not exceed {} bytes", max_secret_bytes));
    // Held until the function returns, so it covers the whole store call.
    auto guard = state.write_lock().lock();
    auto stored = keychain_store_secret(state.store().get(), key, secret);
    if (!stored) return fail(stored.error());
    return {};
}

} // namespace

void register_commands(commands::CommandRegistry& registry) {
    registry.add_state<KeychainState>();
    registry.add(commands::rows::keychain_set_secret,
                 [](const CommandContext&, KeychainState& state, std::string key, std::vector<std::uint8_t> secret) -> CommandResult<void> {
                     // The secret goes in by reference, so this body still owns the buffer and can
                     // wipe it whether the outcome is success or a rejection.
                     auto outcome = set_secret(state, key, secret);
                     zero_secret(secret);
                     return outcome;
                 });
    registry.add(commands::rows::keychain_delete_secret,
                 [](const CommandContext&, KeychainState& state, std::string key) -> CommandResult<void> {
                     if (auto valid = validate_keychain_key(key); !valid) return fail(valid.error());
                     auto guard = state.write_lock().lock();
                     auto removed = keychain_delete_secret_entry(state.store().get(), key);
                     if (!removed) return fail(removed.error());
                     return {};
                 });
}

void install(commands::Install& in) {
    in.state(std::make_shared<KeychainState>());
    register_commands(in.commands());
    in.provide(commands::ports::SecretStore{
        .read = [](const framework::AppHandle& app, const std::string& key) -> commands::ports::SecretRead {
            auto state = app.state<KeychainState>();
            // A missing state is passed on as a null store, which the read reports as unavailable.
            return keychain_read_secret(state ? state->store().get() : nullptr, key);
        },
        .private_paths = [](const framework::AppHandle& app) {
            auto state = app.state<KeychainState>();
            auto* store = state ? state->store().get() : nullptr;
            return store ? std::vector<std::string>{store->data_folder().string(), store->key_file().string()}
                         : std::vector<std::string>{};
        }});
}

} // namespace merivane::keychain
