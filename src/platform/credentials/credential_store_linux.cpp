/*
 * Stores every secret as its own sealed file, all under one key file that is made by the first
 * write that needs it. A write loads or makes the key, seals the secret in memory and puts the
 * result in place through a temporary file; a read goes the other way, and a removal does without
 * the key. The three entry operations hold one mutex from start to end, and the private member
 * helpers rely on that rather than locking themselves. A missing folder, key or entry file is
 * reported as NoEntry at each level, so a store that was never written reads as empty rather than
 * broken.
 */
#include "platform/credentials/credential_store.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "support/env.hpp"

namespace merivane::platform::credentials {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppIdentifier = "com.merivane.merivane";
// The first bytes of a sealed entry. Its size enters each offset computed in seal and open_sealed,
// so a change here makes existing entries unreadable.
constexpr std::string_view kMagic = "MVC1";
// Both the AES-256 key size and the exact size a key file must have.
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

using ErrorKind = CredentialStore::ErrorKind;

// Puts the kind's mark on the message, so that callers such as load_key can branch on kind_of
// instead of on the text.
std::unexpected<Error> store_fail(ErrorKind kind, std::string message) {
    return std::unexpected(Error::marked(CredentialStore::mark_of(kind), Error(std::move(message))));
}

std::string errno_text(int err) { return std::strerror(err); }

// Clears a buffer that held key or secret bytes before it is released.
template <class Buffer>
void wipe(Buffer& buffer) {
    // Covers the capacity and not just the size, since bytes of earlier, longer contents may lie
    // past the end. OPENSSL_cleanse is used because a plain memset before a release may be
    // optimised away.
    if (buffer.capacity() > 0) OPENSSL_cleanse(buffer.data(), buffer.capacity());
    buffer.clear();
}

// Clears its bytes on every way out of a scope, early error returns included. Keys are moved into
// it, so no second copy is left behind in the Result they came from.
struct Wiped {
    std::vector<std::uint8_t> bytes;
    ~Wiped() { wipe(bytes); }
};

// Owns one descriptor and closes it at the end of the scope; a negative value means there is none.
// It must not be copied, as both copies would close the same number.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Creates the folder (and its parents) when missing; the folder itself is 0700 and must belong to
// the current user.
CredentialStore::StoreResult<void> ensure_private_folder(const fs::path& folder, bool create) {
    // lstat does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR
    // test below instead of leading elsewhere.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) return store_fail(ErrorKind::Unavailable, fmt::format("cannot inspect {}: {}", folder.string(), errno_text(errno)));
        // With create false, absence is reported as NoEntry, which lets reads and removals on an
        // unused store end as "no entry" and leave nothing on disk.
        if (!create) return store_fail(ErrorKind::NoEntry, "credential folder does not exist");
        std::error_code ec;
        fs::create_directories(folder.parent_path(), ec);
        if (ec) return store_fail(ErrorKind::Unavailable, fmt::format("cannot create {}: {}", folder.parent_path().string(), ec.message()));
        // EEXIST is accepted because another process may have made the folder since the first
        // lstat. What it made is not taken on faith: the second lstat feeds the same type, owner
        // and mode checks.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return store_fail(ErrorKind::Unavailable, fmt::format("cannot create {}: {}", folder.string(), errno_text(errno)));
        if (::lstat(folder.c_str(), &st) != 0)
            return store_fail(ErrorKind::Unavailable, fmt::format("cannot inspect {}: {}", folder.string(), errno_text(errno)));
    }
    if (!S_ISDIR(st.st_mode)) return store_fail(ErrorKind::Unavailable, fmt::format("{} is not a folder", folder.string()));
    if (st.st_uid != ::geteuid())
        return store_fail(ErrorKind::Unavailable, fmt::format("{} is owned by another user", folder.string()));
    // Any group or other permission bit leads to a tightening: 0755 & 077 is 055, so the folder is
    // set to 0700, while a folder at 0700 is left alone. The owner check comes first because chmod
    // is meant for our own folder.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return store_fail(ErrorKind::Unavailable, fmt::format("cannot restrict {}: {}", folder.string(), errno_text(errno)));
    return {};
}

// Syncing a file does not make its name durable: a rename, link or unlink changes the folder,
// which needs its own fsync. A failure here comes after that change, so the caller may get an
// error although the new state is already visible.
CredentialStore::StoreResult<void> sync_folder(const fs::path& folder) {
    Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0 || ::fsync(dir.fd) != 0)
        return store_fail(ErrorKind::Failure, fmt::format("cannot sync {}: {}", folder.string(), errno_text(errno)));
    return {};
}

// Writes `bytes` to a fresh 0600 temporary file beside `path`, syncs it and renames it into place.
CredentialStore::StoreResult<void> write_private_file(const fs::path& path, std::span<const std::uint8_t> bytes, bool replace) {
    // The temporary file sits in the target's folder because rename and link work only within one
    // file system.
    std::string tmp_template = path.string() + ".tmp.XXXXXX";
    // mkostemp overwrites the X characters in place and needs a writable, NUL-terminated buffer.
    std::vector<char> tmp(tmp_template.begin(), tmp_template.end());
    tmp.push_back('\0');
    Fd file{::mkostemp(tmp.data(), O_CLOEXEC)};
    if (file.fd < 0) return store_fail(ErrorKind::Failure, fmt::format("cannot create a file in {}: {}", path.parent_path().string(), errno_text(errno)));
    std::string tmp_path(tmp.data());
    // The message is formatted by the caller before this runs, so errno is read before unlink can
    // change it.
    auto discard = [&](std::string message) {
        ::unlink(tmp_path.c_str());
        return store_fail(ErrorKind::Failure, std::move(message));
    };
    if (::fchmod(file.fd, 0600) != 0) return discard(fmt::format("cannot restrict {}: {}", tmp_path, errno_text(errno)));
    std::size_t written = 0;
    while (written < bytes.size()) {
        auto n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            // A signal interrupted the call before anything was written, so the same range is
            // tried again. A short write is handled by the loop, which goes on from `written`.
            if (errno == EINTR) continue;
            return discard(fmt::format("cannot write {}: {}", tmp_path, errno_text(errno)));
        }
        written += static_cast<std::size_t>(n);
    }
    // The content must reach the disk before the name does; otherwise a crash after the rename
    // could leave the entry's name on an empty or partial file.
    if (::fsync(file.fd) != 0) return discard(fmt::format("cannot sync {}: {}", tmp_path, errno_text(errno)));
    if (replace) {
        // rename swaps the entry in one step, so a reader sees the old content or the new, never a
        // mixture.
        if (::rename(tmp_path.c_str(), path.c_str()) != 0) return discard(fmt::format("cannot replace {}: {}", path.string(), errno_text(errno)));
    } else {
        // The key is created once: a concurrent creator that won keeps its key.
        if (::link(tmp_path.c_str(), path.c_str()) != 0) {
            // Kept before unlink, which may set errno itself.
            int err = errno;
            ::unlink(tmp_path.c_str());
            // Success here means that a file exists at `path`, not that it holds `bytes`. The
            // caller has to read it back, as load_key does.
            if (err == EEXIST) return {};
            return store_fail(ErrorKind::Failure, fmt::format("cannot create {}: {}", path.string(), errno_text(err)));
        }
        ::unlink(tmp_path.c_str());
    }
    return sync_folder(path.parent_path());
}

// Reads a whole file of at most `limit` bytes. Checks run on the open descriptor, so they concern
// the very file that is read even if the name is switched meanwhile. A symbolic link as the last
// path component makes open fail, which ends as Failure, while a foreign owner is Unavailable.
CredentialStore::StoreResult<std::vector<std::uint8_t>> read_private_file(const fs::path& path, std::size_t limit) {
    Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (file.fd < 0) {
        if (errno == ENOENT) return store_fail(ErrorKind::NoEntry, "no entry");
        return store_fail(ErrorKind::Failure, fmt::format("cannot open {}: {}", path.string(), errno_text(errno)));
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return store_fail(ErrorKind::Failure, fmt::format("cannot inspect {}: {}", path.string(), errno_text(errno)));
    if (st.st_uid != ::geteuid()) return store_fail(ErrorKind::Unavailable, fmt::format("{} is owned by another user", path.string()));
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > limit)
        return store_fail(ErrorKind::Failure, fmt::format("{} is not a credential file", path.string()));
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        auto n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended before the size fstat gave, which counts as a failure just as
        // a read error does. The part already read is wiped because it may be key bytes.
        if (n <= 0) {
            wipe(bytes);
            return store_fail(ErrorKind::Failure, fmt::format("cannot read {}", path.string()));
        }
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

// The NUL keeps the boundary between the names: "ab" with "c" and "a" with "bc" would otherwise
// give the same bytes. entry_path hashes this string and the cipher authenticates it, so a change
// to it both loses the files and breaks their decryption.
std::string associated_data(std::string_view service, std::string_view user) {
    std::string aad(service);
    aad.push_back('\0');
    aad.append(user);
    return aad;
}

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

// Lays out magic, nonce, ciphertext and tag in one buffer. GCM ciphertext is as long as its
// plaintext, so a 10-byte secret gives 4 + 12 + 10 + 16 = 42 bytes. `key` must hold kKeyBytes
// bytes, which load_key ensures.
CredentialStore::StoreResult<std::vector<std::uint8_t>> seal(const std::vector<std::uint8_t>& key, std::string_view aad,
                                                             std::span<const std::uint8_t> secret) {
    std::vector<std::uint8_t> out(kMagic.size() + kNonceBytes + secret.size() + kTagBytes);
    std::memcpy(out.data(), kMagic.data(), kMagic.size());
    std::uint8_t* nonce = out.data() + kMagic.size();
    std::uint8_t* body = nonce + kNonceBytes;
    // A fresh nonce for every call, even when the same entry is rewritten: repeating a nonce under
    // one key breaks GCM.
    if (RAND_bytes(nonce, kNonceBytes) != 1) return store_fail(ErrorKind::Failure, "cannot draw a nonce");
    CipherCtx c;
    int len = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce given. An update with a null output feeds associated data and must come before the
    // secret. The tag exists only after the final call.
    bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
              EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) == 1 &&
              EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size())) == 1 &&
              EVP_EncryptUpdate(c.ctx, body, &len, secret.data(), static_cast<int>(secret.size())) == 1 &&
              EVP_EncryptFinal_ex(c.ctx, body + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, body + secret.size()) == 1;
    if (!ok) return store_fail(ErrorKind::Failure, "cannot encrypt the entry");
    return out;
}

CredentialStore::StoreResult<std::vector<std::uint8_t>> open_sealed(const std::vector<std::uint8_t>& key, std::string_view aad,
                                                                    const std::vector<std::uint8_t>& sealed) {
    // The shortest valid entry is 4 + 12 + 16 = 32 bytes, an empty secret. Without this test the
    // subtraction for body_len would wrap around.
    if (sealed.size() < kMagic.size() + kNonceBytes + kTagBytes || std::memcmp(sealed.data(), kMagic.data(), kMagic.size()) != 0)
        return store_fail(ErrorKind::Failure, "the entry is damaged");
    const std::uint8_t* nonce = sealed.data() + kMagic.size();
    const std::uint8_t* body = nonce + kNonceBytes;
    std::size_t body_len = sealed.size() - kMagic.size() - kNonceBytes - kTagBytes;
    // Copied because the control call takes a non-const pointer, while `sealed` is const.
    std::vector<std::uint8_t> tag(body + body_len, body + body_len + kTagBytes);
    std::vector<std::uint8_t> plain(body_len);
    CipherCtx c;
    int len = 0;
    // The tag is checked by the final call, so `plain` must not be used before that succeeds. An
    // entry file copied under another entry's name fails here too, since its associated data no
    // longer match.
    bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
              EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(aad.data()), static_cast<int>(aad.size())) == 1 &&
              EVP_DecryptUpdate(c.ctx, plain.data(), &len, body, static_cast<int>(body_len)) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
              EVP_DecryptFinal_ex(c.ctx, plain.data() + len, &len) == 1;
    if (!ok) {
        // The update has already written output that was never authenticated.
        wipe(plain);
        return store_fail(ErrorKind::Failure, "the entry cannot be decrypted");
    }
    return plain;
}

// A variable that is unset, empty or relative is passed over: "data" in XDG_DATA_HOME gives
// $HOME/.local/share, not a folder under the working directory.
fs::path xdg_folder(const char* variable, const char* fallback) {
    if (auto value = env::get(variable); value && !value->empty() && fs::path(*value).is_absolute()) return fs::path(*value);
    auto home = env::get("HOME");
    return fs::path(home.value_or("")) / fallback;
}

} // namespace

std::string_view store_error_kind_name(CredentialStore::ErrorKind kind) {
    switch (kind) {
    case ErrorKind::NoEntry: return "NoEntry";
    case ErrorKind::Unavailable: return "Unavailable";
    case ErrorKind::TooLong: return "TooLong";
    case ErrorKind::Failure: return "Failure";
    }
    // Reached only for a value outside the enumerators.
    return "Failure";
}

const ErrorMark& CredentialStore::mark_of(ErrorKind kind) {
    // Indexed by the enumerator's value, so the order must follow ErrorKind: TooLong is 2 and
    // gives "too long". Static storage gives each mark one lasting address, which kind_of
    // compares.
    static constexpr ErrorMark marks[] = {{"no entry"}, {"store unavailable"}, {"too long"}, {"store failure"}};
    return marks[static_cast<std::size_t>(kind)];
}

CredentialStore::ErrorKind CredentialStore::kind_of(const Error& error) {
    const ErrorMark* mark = error.find_mark(); // the outermost kind
    // Compares addresses, not texts. Failure is left out because it is the result when nothing
    // matches.
    for (auto kind : {ErrorKind::NoEntry, ErrorKind::Unavailable, ErrorKind::TooLong})
        if (mark == &mark_of(kind)) return kind;
    return ErrorKind::Failure;
}

CredentialStore::CredentialStore(fs::path data_folder, fs::path key_file)
    : data_folder_(std::move(data_folder)), key_file_(std::move(key_file)) {}

Result<std::shared_ptr<CredentialStore>> CredentialStore::open_default() {
    auto home = env::get("HOME");
    if ((!home || home->empty()) && !env::get("XDG_DATA_HOME")) return fail("no home folder for the credential store");
    auto data = xdg_folder("XDG_DATA_HOME", ".local/share") / std::string(kAppIdentifier) / "credentials";
    auto key = xdg_folder("XDG_CONFIG_HOME", ".config") / std::string(kAppIdentifier) / "credentials.key";
    return std::make_shared<CredentialStore>(std::move(data), std::move(key));
}

void CredentialStore::fail_next(std::string message) {
    std::lock_guard lock(mutex_);
    injected_failure_ = std::move(message);
}

void CredentialStore::on_next_write(std::move_only_function<void()> hook) {
    std::lock_guard lock(mutex_);
    write_hook_ = std::move(hook);
}

// Takes the message out, so one fail_next affects one operation. The caller must hold mutex_.
CredentialStore::StoreResult<void> CredentialStore::take_injected_failure() {
    if (!injected_failure_) return {};
    auto message = std::move(*injected_failure_);
    injected_failure_.reset();
    return store_fail(ErrorKind::Failure, std::move(message));
}

CredentialStore::StoreResult<void> CredentialStore::check_names(std::string_view, std::string_view user) const {
    // Exactly 513 bytes pass and 514 are refused. The count is in bytes, not characters.
    if (user.size() > max_user_bytes)
        return store_fail(ErrorKind::TooLong, fmt::format("user name is longer than the store's limit of {} bytes", max_user_bytes));
    return {};
}

fs::path CredentialStore::entry_path(std::string_view service, std::string_view user) const {
    auto aad = associated_data(service, user);
    // 32 digest bytes become a file name of 64 hex digits, whatever the names' length or
    // characters.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(aad.data()), aad.size(), digest);
    std::string name;
    for (unsigned char b : digest) name += fmt::format("{:02x}", b);
    return data_folder_ / name;
}

// Returns exactly kKeyBytes bytes or an error; the caller holds mutex_ and wipes the result. With
// `create` false nothing is made and a missing key is NoEntry; with it true a missing key is drawn
// and stored.
CredentialStore::StoreResult<std::vector<std::uint8_t>> CredentialStore::load_key(bool create) {
    auto folder = ensure_private_folder(key_file_.parent_path(), create);
    if (!folder) {
        if (kind_of(folder.error()) == ErrorKind::NoEntry) return store_fail(ErrorKind::NoEntry, "no key");
        return std::unexpected(folder.error());
    }
    // A longer file is already refused by the limit, so the size test below catches the shorter
    // ones.
    auto key = read_private_file(key_file_, kKeyBytes);
    if (key) {
        if (key->size() != kKeyBytes) {
            wipe(*key);
            return store_fail(ErrorKind::Unavailable, fmt::format("{} is not a credential key", key_file_.string()));
        }
        return key;
    }
    if (const auto kind = kind_of(key.error()); kind != ErrorKind::NoEntry) {
        // The key that cannot be read makes the store unusable, not one entry.
        if (kind == ErrorKind::Failure) return std::unexpected(Error::marked(mark_of(ErrorKind::Unavailable), key.error()));
        return std::unexpected(key.error());
    }
    if (!create) return store_fail(ErrorKind::NoEntry, "no key");
    Wiped fresh{std::vector<std::uint8_t>(kKeyBytes)};
    if (RAND_bytes(fresh.bytes.data(), static_cast<int>(kKeyBytes)) != 1) return store_fail(ErrorKind::Unavailable, "cannot draw a key");
    if (auto written = write_private_file(key_file_, fresh.bytes, false); !written)
        return std::unexpected(Error::marked(mark_of(ErrorKind::Unavailable), written.error()));
    // Reads the key back instead of returning `fresh`: if another process made the key first, its
    // bytes are the ones in the file, and sealing with ours would make an entry nobody could open.
    // With `create` false this recurses once at most.
    return load_key(false);
}

CredentialStore::StoreResult<std::vector<std::uint8_t>> CredentialStore::get(std::string_view service, std::string_view user) {
    std::lock_guard lock(mutex_);
    if (auto injected = take_injected_failure(); !injected) return std::unexpected(injected.error());
    if (auto names = check_names(service, user); !names) return std::unexpected(names.error());
    auto key = load_key(false);
    if (!key) return std::unexpected(key.error());
    Wiped key_bytes{std::move(*key)};
    auto folder = ensure_private_folder(data_folder_, false);
    if (!folder) return std::unexpected(folder.error());
    // An entry is 32 bytes longer than its secret, so the largest is 2592 bytes, within the limit
    // of 2624.
    auto sealed = read_private_file(entry_path(service, user), max_secret_bytes + 64);
    if (!sealed) return std::unexpected(sealed.error());
    return open_sealed(key_bytes.bytes, associated_data(service, user), *sealed);
}

CredentialStore::StoreResult<void> CredentialStore::set(std::string_view service, std::string_view user,
                                                    std::span<const std::uint8_t> secret) {
    std::lock_guard lock(mutex_);
    // The hook is taken out before it runs, so it runs once, even if this write then fails. It
    // runs with mutex_ held.
    if (auto hook = std::exchange(write_hook_, nullptr)) hook();
    if (auto injected = take_injected_failure(); !injected) return injected;
    if (auto names = check_names(service, user); !names) return names;
    // Checked before load_key(true), so a refused secret leaves no key or folder behind.
    if (secret.size() > max_secret_bytes)
        return store_fail(ErrorKind::TooLong, fmt::format("secret is longer than the store's limit of {} bytes", max_secret_bytes));
    auto key = load_key(true);
    if (!key) return std::unexpected(key.error());
    Wiped key_bytes{std::move(*key)};
    if (auto folder = ensure_private_folder(data_folder_, true); !folder) return folder;
    auto sealed = seal(key_bytes.bytes, associated_data(service, user), secret);
    if (!sealed) return std::unexpected(sealed.error());
    return write_private_file(entry_path(service, user), *sealed, true);
}

CredentialStore::StoreResult<void> CredentialStore::remove(std::string_view service, std::string_view user) {
    std::lock_guard lock(mutex_);
    if (auto injected = take_injected_failure(); !injected) return injected;
    if (auto names = check_names(service, user); !names) return names;
    // No key is loaded, so an entry can be removed even when the key is lost or the entry no
    // longer decrypts.
    auto folder = ensure_private_folder(data_folder_, false);
    if (!folder) return folder;
    auto path = entry_path(service, user);
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return store_fail(ErrorKind::NoEntry, "no entry");
        return store_fail(ErrorKind::Failure, fmt::format("cannot remove {}: {}", path.string(), errno_text(errno)));
    }
    return sync_folder(data_folder_);
}

} // namespace merivane::platform::credentials
