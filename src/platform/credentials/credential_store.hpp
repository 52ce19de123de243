#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace merivane::platform::credentials {

// The system credential store as the program sees it: generic entries addressed by a service
// name and a user name, each holding one secret of at most max_secret_bytes.
//
// On this platform the entries are encrypted files: one file per entry in `data_folder`, named by
// the hex SHA-256 of service, NUL, user name (so neither name ever becomes part of a path), sealed
// with AES-256-GCM under a random nonce with service and user name as associated data. The key
// lives in `key_file`, kept apart from the data folder so that a copy of that folder reveals
// nothing. Folders are 0700 and files 0600; a folder or key owned by another user is refused.
//
// Thread-safe; every operation blocks on the file system, so asynchronous code calls it from the
// blocking pool.
class CredentialStore {
public:
    static constexpr std::size_t max_secret_bytes = 2560;
    static constexpr std::size_t max_user_bytes = 513;

    enum class ErrorKind {
        NoEntry,     // the entry does not exist
        Unavailable, // the store cannot be used (folders, key, ownership)
        TooLong,     // a user name or secret beyond the store's limits
        Failure,     // any other failure (I/O, a damaged entry)
    };
    // A failure of the store carries its kind as a mark (`mark_of`); `kind_of` reads it back
    // (Failure for an error that carries none).
    static const ErrorMark& mark_of(ErrorKind kind);
    static ErrorKind kind_of(const Error& error);
    template <class T = void>
    using StoreResult = Result<T>;

    CredentialStore(std::filesystem::path data_folder, std::filesystem::path key_file);

    // The store of the current user: "credentials" in the local data folder
    // ($XDG_DATA_HOME/com.merivane.merivane) and "credentials.key" in
    // $XDG_CONFIG_HOME/com.merivane.merivane. Nothing is created until the first write.
    static Result<std::shared_ptr<CredentialStore>> open_default();

    // The secret; ErrorKind::NoEntry when there is none.
    StoreResult<std::vector<std::uint8_t>> get(std::string_view service, std::string_view user);
    // Replaces the entry's secret (written to a temporary file, synced, renamed into place).
    StoreResult<void> set(std::string_view service, std::string_view user, std::span<const std::uint8_t> secret);
    // Removes the entry; ErrorKind::NoEntry when there was none.
    StoreResult<void> remove(std::string_view service, std::string_view user);

    const std::filesystem::path& data_folder() const { return data_folder_; }
    const std::filesystem::path& key_file() const { return key_file_; }

    // Test-facing: the next operation fails with ErrorKind::Failure and this message.
    void fail_next(std::string message);
    // Test-facing: runs `hook` inside the next `set`, before anything is written (something that
    // happens while an entry is being written). The hook must not use this store.
    void on_next_write(std::move_only_function<void()> hook);

private:
    StoreResult<void> take_injected_failure();
    StoreResult<std::vector<std::uint8_t>> load_key(bool create);
    StoreResult<void> check_names(std::string_view service, std::string_view user) const;
    std::filesystem::path entry_path(std::string_view service, std::string_view user) const;

    std::filesystem::path data_folder_;
    std::filesystem::path key_file_;
    std::mutex mutex_;
    std::optional<std::string> injected_failure_;
    std::move_only_function<void()> write_hook_;
};

std::string_view store_error_kind_name(CredentialStore::ErrorKind kind);

} // namespace merivane::platform::credentials
