/*
 * Holds the keychain's shared state around a credential store that is either opened here or handed
 * in by the caller.
 */
#include "plugins/keychain/keychain_state.hpp"
#include "support/log.hpp"

namespace merivane::keychain {

namespace {

std::shared_ptr<platform::credentials::CredentialStore> default_store() {
    auto store = platform::credentials::CredentialStore::open_default();
    if (store) return std::move(*store);
    log::error("[keychain] credential store is unavailable: {}", store.error());
    // Construction still succeeds, so the failure is logged here and surfaces again at each later
    // operation.
    return nullptr;
}

} // namespace

KeychainState::KeychainState() : store_(default_store()) {}

KeychainState::KeychainState(std::shared_ptr<platform::credentials::CredentialStore> store) : store_(std::move(store)) {}

} // namespace merivane::keychain
