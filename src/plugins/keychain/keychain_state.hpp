#pragma once

#include <mutex>

namespace merivane::keychain {

// Serialises access to the credential store: one holder at a time; guards no data.
class KeychainState {
public:
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }

private:
    std::mutex mutex_;
};

} // namespace merivane::keychain
