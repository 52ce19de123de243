#include "updater/staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/updater/log_files.hpp"
#include "support/json/uuid.hpp"
#include "support/log.hpp"
#include "support/random.hpp"
#include "support/ascii.hpp"

namespace merivane::updater {

namespace {

namespace fs = std::filesystem;
using platform::updater::UniqueFd;

constexpr std::size_t kPiece = 1048576;
constexpr unsigned char kCompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

Error os_error(std::string_view what, int code) {
    return Error(fmt::format("{}: {} (os error {})", what, std::strerror(code), code));
}
Error message(std::string text) { return Error(std::move(text)); }
Error fs_error(const std::error_code& ec) { return Error(ec.message()); }

std::string random_name_part() {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    auto token = random::hex_token(6);
    std::string out;
    for (std::size_t i = 0; i < 6; ++i) out += alphabet[std::stoul(token.substr(i * 2, 2), nullptr, 16) % alphabet.size()];
    return out;
}

WinResult<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error("write failed", errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

WinResult<std::string> read_all(int fd) {
    std::string out;
    char buf[65536];
    if (::lseek(fd, 0, SEEK_SET) < 0) return fail(os_error("seek failed", errno));
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(os_error("read failed", errno));
        }
        if (n == 0) return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

} // namespace

PreparedInstall::~PreparedInstall() {
    helper.reset();
    helper_file.reset();
    msi_file.reset();
    owner_file.reset();
    if (!keep_staging && !staging.empty()) {
        std::error_code ec;
        fs::remove_all(staging, ec);
    }
}

std::string sha256_hex(std::string_view bytes) {
    if (sodium_init() < 0) std::abort();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string out;
    for (unsigned char b : digest) out += fmt::format("{:02x}", b);
    return out;
}

WinResult<std::string> parse_upgrade_code(std::string_view text) {
    std::string_view inner = text;
    if (inner.size() == 38 && inner.front() == '{' && inner.back() == '}') inner = inner.substr(1, 36);
    auto uuid = wire::Uuid::parse(inner);
    if (!uuid || inner.size() != 36) return fail(fmt::format("invalid UUID: {}", text));
    return "{" + ascii::lower(inner) + "}";
}

WinResult<fs::path> locate_installed_product(const fs::path& data_folder, const fs::path& current_exe) {
    std::error_code ec;
    auto running = fs::canonical(current_exe, ec);
    if (ec) return fail(fs_error(ec));
    auto upgrade = TRY(parse_upgrade_code(kUpgradeCode));
    auto products = platform::installer::related_products(data_folder, upgrade);
    if (!products) return std::unexpected(std::move(products).error());
    auto exe_name = current_exe.filename();
    if (exe_name.empty()) return fail(message("missing exe name"));
    for (const auto& product : *products) {
        if (product.install_location.empty()) continue;
        fs::path location(product.install_location);
        auto candidate = fs::canonical(location / exe_name, ec);
        if (ec) {
            if (ec == std::errc::no_such_file_or_directory) continue;
            return fail(fs_error(ec));
        }
        if (candidate != running) continue;
        auto engine = location / platform::installer::engine_library_name(current_exe);
        if (!fs::is_regular_file(engine, ec)) return fail(message("CEF is missing"));
        return location / exe_name;
    }
    return fail(message("not an executable registered by this MSI product"));
}

WinResult<void> verify_msi_package(const fs::path& package, std::string_view version, std::string_view upgrade_code) {
    auto db = platform::installer::MsiPackage::open(package);
    if (!db) return std::unexpected(std::move(db).error());
    auto product_version = db->property("ProductVersion");
    if (!product_version) return std::unexpected(std::move(product_version).error());
    if (*product_version != version) return fail(message("MSI version differs from release"));
    auto code = db->property("UpgradeCode");
    if (!code) return std::unexpected(std::move(code).error());
    auto parsed = TRY(parse_upgrade_code(*code));
    if (parsed != upgrade_code) return fail(message("MSI UpgradeCode differs from installation"));
    auto templ = db->summary_template();
    if (!templ) return std::unexpected(std::move(templ).error());
    if (!*templ) return fail(message("MSI template is not a string"));
    std::string_view platforms = **templ;
    if (platforms.substr(0, platforms.find(';')) != "x64")
        return fail(message("MSI architecture differs from installation"));
    return {};
}

WinResult<std::unique_ptr<PreparedInstall>> prepare_msi_staging(const StagingInput& input) {
    auto cancelled = [&] { return input.cancel.value(); };
    if (cancelled()) return fail(message("preparation cancelled"));
    if (input.package.size() < 8 || std::memcmp(input.package.data(), kCompoundSignature, 8) != 0)
        return fail(message("expected MSI"));
    if (cancelled()) return fail(message("preparation cancelled"));

    auto folder = input.result_path.parent_path();
    if (folder.empty()) return fail(message("missing result directory"));
    auto root = folder / kStagingRoot;
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail(fs_error(ec));

    auto prepared = std::make_unique<PreparedInstall>();
    for (int attempt = 0;; ++attempt) {
        auto candidate = root / ("update-" + random_name_part());
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            prepared->staging = candidate;
            break;
        }
        if (errno != EEXIST || attempt > 16) return fail(os_error("cannot create the staging folder", errno));
    }
    // From here on, dropping `prepared` removes the folder.

    auto owner = prepared->staging / kOwnerFileName;
    prepared->owner_file.reset(::open(owner.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!prepared->owner_file.valid()) return fail(os_error("cannot create the owner file", errno));
    if (auto locked = platform::updater::lock_file_exclusive(prepared->owner_file.get()); !locked)
        return fail(locked.error());

    auto package_path = prepared->staging / kPackageFileName;
    {
        UniqueFd out(::open(package_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!out.valid()) return fail(os_error("cannot create the package file", errno));
        for (std::size_t at = 0; at < input.package.size(); at += kPiece) {
            if (cancelled()) return fail(message("preparation cancelled"));
            TRY(write_all(out.get(), input.package.substr(at, kPiece)));
        }
        if (::fsync(out.get()) != 0) return fail(os_error("cannot flush the package", errno));
    }
    // Read-only from now on: the owner cannot rewrite it by accident, and no one else can.
    ::chmod(package_path.c_str(), 0400);
    prepared->msi_file.reset(::open(package_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!prepared->msi_file.valid()) return fail(os_error("cannot open the package", errno));

    auto upgrade = TRY(parse_upgrade_code(kUpgradeCode));
    TRY(verify_msi_package(package_path, input.version, upgrade));

    auto helper_path = prepared->staging / kHelperFileName;
    {
        UniqueFd out(::open(helper_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700));
        if (!out.valid()) return fail(os_error("cannot create the helper", errno));
        TRY(write_all(out.get(), input.helper_image));
        if (::fsync(out.get()) != 0) return fail(os_error("cannot flush the helper", errno));
    }
    ::chmod(helper_path.c_str(), 0500);
    prepared->helper_file.reset(::open(helper_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!prepared->helper_file.valid()) return fail(os_error("cannot open the helper", errno));
    auto written = TRY(read_all(prepared->helper_file.get()));
    if (written != input.helper_image) return fail(message("helper changed during extraction"));

    prepared->msi_sha256 = sha256_hex(input.package);
    prepared->installed_exe = input.installed_exe;
    prepared->version = std::string(input.version);
    return prepared;
}

WinResult<void> cleanup_update_staging(const fs::path& root) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return {};
        return fail(fs_error(ec));
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            log::warn("[updater] cannot read staging entry: {}", ec.message());
            break;
        }
        const auto& entry = *it;
        if (!entry.path().filename().string().starts_with("update-")) continue;
        std::error_code type_ec;
        if (!entry.is_directory(type_ec) || entry.is_symlink(type_ec)) continue;
        auto owner = entry.path() / kOwnerFileName;
        auto status = fs::symlink_status(owner, type_ec);
        if (type_ec || !fs::is_regular_file(status)) continue;
        UniqueFd fd(::open(owner.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
        if (!fd.valid()) continue;
        auto locked = platform::updater::try_lock_file_exclusive(fd.get());
        if (!locked || !*locked) continue;
        std::error_code rm;
        fs::remove_all(entry.path(), rm);
        if (rm) log::debug("[updater] staging retained for next cleanup: {}", rm.message());
    }
    return {};
}

} // namespace merivane::updater
