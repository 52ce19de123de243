/*
 * Maps the keychain's read, store and delete onto the credential store under one fixed service
 * name. Each operation turns a null store into a failure text and wraps other errors with a prefix
 * that names the step. Only the read checks the key itself; store and delete rely on their caller
 * having done so.
 */
#include "plugins/keychain/secret_store.hpp"

#include <openssl/crypto.h>

namespace merivane::keychain {

using platform::credentials::CredentialStore;

namespace {

constexpr std::string_view kStoreUnavailable = "credential store is unavailable";

} // namespace

KeychainResult<> validate_keychain_key(std::string_view key) {
    if (key.empty()) return fail(std::string("Keychain key must not be empty"));
    if (key.find('\0') != std::string_view::npos) return fail(std::string("Keychain key must not contain null characters"));
    return {};
}

void zero_secret(std::vector<std::uint8_t>& secret) {
    // A plain memset before the buffer is discarded could be optimized away, which OPENSSL_cleanse
    // prevents. It has to run before clear, which drops the length but leaves the bytes in memory.
    if (secret.capacity() > 0) OPENSSL_cleanse(secret.data(), secret.capacity());
    secret.clear();
}

KeychainResult<std::optional<std::vector<std::uint8_t>>> keychain_read_secret(CredentialStore* store, std::string_view key) {
    if (auto valid = validate_keychain_key(key); !valid) return fail(valid.error());
    if (!store) return fail("Failed to open keychain entry: " + std::string(kStoreUnavailable));
    auto secret = store->get(keychain_service, key);
    // There are three outcomes: a value, an empty optional for a missing entry, and a failure for
    // any other error, so callers can tell absence from a broken store.
    if (secret) return std::optional(std::move(*secret));
    if (CredentialStore::kind_of(secret.error()) == CredentialStore::ErrorKind::NoEntry) return std::optional<std::vector<std::uint8_t>>();
    return fail(Error::wrap("Failed to read keychain secret", secret.error()));
}

KeychainResult<> keychain_store_secret(CredentialStore* store, std::string_view key, std::span<const std::uint8_t> secret) {
    if (!store) return fail("Failed to open keychain entry: " + std::string(kStoreUnavailable));
    auto stored = store->set(keychain_service, key, secret);
    if (!stored) return fail(Error::wrap("Failed to store keychain secret", stored.error()));
    return {};
}

KeychainResult<> keychain_delete_secret_entry(CredentialStore* store, std::string_view key) {
    if (!store) return fail("Failed to open keychain entry: " + std::string(kStoreUnavailable));
    auto removed = store->remove(keychain_service, key);
    if (removed || CredentialStore::kind_of(removed.error()) == CredentialStore::ErrorKind::NoEntry) return {};
    return fail(Error::wrap("Failed to delete keychain secret", removed.error()));
}

} // namespace merivane::keychain
