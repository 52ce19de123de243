#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/credentials/credential_store.hpp"
#include "support/result.hpp"

namespace merivane::keychain {

inline constexpr std::string_view keychain_service = "merivane";
inline constexpr std::size_t max_secret_bytes = 2560;

// Failures of this store carry no code: a page receives their text (the store's own text
// appended, not a chain).
template <class T = void>
using KeychainResult = Result<T>;

// A key is a non-empty text without NUL characters.
KeychainResult<void> validate_keychain_key(std::string_view key);

// Blocking: they touch the credential store. A null store fails as unavailable.
// The secret, or nothing when the key was never stored.
KeychainResult<std::optional<std::vector<std::uint8_t>>> keychain_read_secret(platform::credentials::CredentialStore* store,
                                                                               std::string_view key);
// The key must already be valid. Replaces an earlier secret.
KeychainResult<void> keychain_store_secret(platform::credentials::CredentialStore* store, std::string_view key,
                                       std::span<const std::uint8_t> secret);
// The key must already be valid. A key that was never stored counts as deleted.
KeychainResult<void> keychain_delete_secret_entry(platform::credentials::CredentialStore* store, std::string_view key);

// Overwrites the buffer's used length and spare capacity with zeros, then empties it.
void zero_secret(std::vector<std::uint8_t>& secret);

} // namespace merivane::keychain
