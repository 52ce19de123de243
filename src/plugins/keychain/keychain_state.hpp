#pragma once

#include <memory>

#include "platform/credentials/credential_store.hpp"
#include "framework/async_mutex.hpp"

namespace merivane::keychain {

// The pages' secret store: entries of service "merivane" in the credential store, one per key.
// `write_lock` makes set and delete run one at a time in arrival order; reads do not take it.
// Lives as long as the application.
class KeychainState {
public:
    // The current user's credential store; when it cannot be resolved every operation fails.
    KeychainState();
    explicit KeychainState(std::shared_ptr<platform::credentials::CredentialStore> store);

    // Null when the default store could not be resolved.
    const std::shared_ptr<platform::credentials::CredentialStore>& store() const { return store_; }
    framework::AsyncMutex& write_lock() const { return *write_lock_; }

private:
    std::shared_ptr<platform::credentials::CredentialStore> store_;
    std::shared_ptr<framework::AsyncMutex> write_lock_ = framework::AsyncMutex::create();
};

} // namespace merivane::keychain
