#include "plugins/auth/token_store.hpp"
#include "support/log.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <openssl/crypto.h>

namespace merivane::auth {

namespace fs = std::filesystem;
using Kind = CredentialStore::ErrorKind;

namespace {

Error os_error(int err) { return Error(std::strerror(err)); }
const Error kNoStore("credential store is unavailable");

struct WipedText {
    std::string text;
    ~WipedText() {
        if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
    }
};

Result<fs::path> marker_file(const MarkerPath& marker) {
    if (!marker) return fail(marker.error());
    return *marker;
}

Result<> write_marker(const MarkerPath& marker) {
    auto path = TRY(marker_file(marker));
    auto parent = path.parent_path();
    if (parent.empty()) return fail("auth logout marker path has no parent");
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(Error::wrap("failed to create auth logout marker directory " + parent.string(), Error(ec.message())));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(Error::wrap("failed to create auth logout marker " + path.string(), os_error(errno)));
    bool synced = ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    if (!synced) return fail(Error::wrap("failed to sync auth logout marker " + path.string(), os_error(err)));
    return {};
}

} // namespace

Result<> token_store_delete(CredentialStore* store) {
    if (!store) return fail(Error::wrap("failed to open auth keyring entry for deletion", kNoStore));
    auto removed = store->remove(token_store_service, token_store_user);
    if (removed || CredentialStore::kind_of(removed.error()) == Kind::NoEntry) return {};
    return fail(Error::wrap("failed to delete auth tokens from keyring", removed.error()));
}

Result<std::optional<TokenData>> token_store_load(CredentialStore* store, const MarkerPath& marker) {
    auto path = TRY(marker_file(marker));
    std::error_code ec;
    bool marked = fs::exists(path, ec);
    if (ec) return fail(Error::wrap("failed to read auth logout marker " + path.string(), Error(ec.message())));
    if (marked) {
        if (auto removed = token_store_delete(store); !removed)
            log::warn("[auth] logout marker blocked stale credentials, but keyring cleanup failed: {}", removed.error());
        return std::optional<TokenData>();
    }
    if (!store) return fail(Error::wrap("failed to open auth keyring entry", kNoStore));
    auto secret = store->get(token_store_service, token_store_user);
    if (!secret) {
        if (CredentialStore::kind_of(secret.error()) == Kind::NoEntry) return std::optional<TokenData>();
        return fail(Error::wrap("failed to read auth tokens from keyring", secret.error()));
    }
    WipedText text{std::string(secret->begin(), secret->end())};
    OPENSSL_cleanse(secret->data(), secret->size());
    auto tokens = decode_token_data(text.text);
    if (!tokens) return fail(Error::wrap("failed to decode auth tokens from keyring", tokens.error()));
    return std::optional(std::move(*tokens));
}

Result<> token_store_save(CredentialStore* store, const MarkerPath& marker, const TokenData& tokens) {
    WipedText text{encode_token_data(tokens)};
    if (!store) return fail(Error::wrap("failed to open auth keyring entry", kNoStore));
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.text.data()), text.text.size());
    if (auto stored = store->set(token_store_service, token_store_user, bytes); !stored)
        return fail(Error::wrap("failed to save auth tokens to keyring", stored.error()));
    auto path = TRY(marker_file(marker));
    std::error_code ec;
    if (!fs::remove(path, ec) && ec && ec != std::errc::no_such_file_or_directory)
        return fail(Error::wrap("failed to clear auth logout marker " + path.string(), Error(ec.message())));
    return {};
}

Result<> token_store_persist_logout(CredentialStore* store, const MarkerPath& marker) {
    auto marker_written = write_marker(marker);
    auto deleted = token_store_delete(store);
    if (marker_written && deleted) return {};
    if (!marker_written && deleted) {
        log::warn("[auth] logout marker was not written, but credentials were deleted: {}", marker_written.error());
        return {};
    }
    if (marker_written && !deleted) {
        log::warn("[auth] credentials were not deleted, but logout marker is durable: {}", deleted.error());
        return {};
    }
    return fail(Error::wrap("failed to persist logout",
                            Error::joined(Error::wrap("marker error", marker_written.error()),
                                          Error::wrap("credential error", deleted.error()))));
}

} // namespace merivane::auth
