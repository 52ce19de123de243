#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/updater/processes.hpp"
#include "platform/updater/unique_fd.hpp"
#include "updater/cancel_signal.hpp"
#include "updater/windows_update_error.hpp"

// Preparation of a verified installer package: the staging folder with its ".owner" lock, the
// package and the helper, and the package's checks against the installation and the release.
namespace merivane::updater {

inline constexpr std::string_view kStagingRoot = "windows-update-staging";
inline constexpr std::string_view kHelperFileName = "merivane_updater";
inline constexpr std::string_view kPackageFileName = "update.msi";
inline constexpr std::string_view kOwnerFileName = ".owner";
inline constexpr std::string_view kCommitFileName = ".commit";
inline constexpr std::string_view kCommitMarker = "install";
// The product's UpgradeCode; packages built for the product carry the same.
inline constexpr std::string_view kUpgradeCode = MERIVANE_UPGRADE_CODE;

// The helper process started by the hand-off, with the update-in-progress event it holds. An
// unreleased guard ends the helper when dropped; a released one lets it run on.
struct HelperGuard {
    platform::updater::ProcessHandle process;
    platform::updater::UniqueFd in_progress;
    bool released = false;

    HelperGuard(platform::updater::ProcessHandle p, platform::updater::UniqueFd e)
        : process(std::move(p)), in_progress(std::move(e)) {}
    HelperGuard(HelperGuard&&) = default;
    HelperGuard& operator=(HelperGuard&&) = default;
    ~HelperGuard() {
        if (!released) process.terminate_and_reap();
    }
};

// A staged installation. Dropped without being committed, it ends its helper and deletes the
// staging folder.
struct PreparedInstall {
    std::optional<HelperGuard> helper;
    std::filesystem::path installed_exe;
    std::string version;
    std::string msi_sha256;
    std::filesystem::path staging;
    bool keep_staging = false;
    platform::updater::UniqueFd helper_file, msi_file, owner_file;

    PreparedInstall() = default;
    PreparedInstall(const PreparedInstall&) = delete;
    PreparedInstall& operator=(const PreparedInstall&) = delete;
    ~PreparedInstall();
};

// Where the installed product's executable is (install location + the running executable's
// file name), or why the running program is not the installed product.
WinResult<std::filesystem::path> locate_installed_product(const std::filesystem::path& data_folder,
                                                          const std::filesystem::path& current_exe);

// `upgrade_code` with braces and lower-case digits, or a uuid error.
WinResult<std::string> parse_upgrade_code(std::string_view text);

WinResult<void> verify_msi_package(const std::filesystem::path& package, std::string_view version,
                               std::string_view upgrade_code);

struct StagingInput {
    std::string_view package;
    std::string_view version;
    std::filesystem::path installed_exe;
    std::filesystem::path result_path; // the staging root lies beside it
    std::string_view helper_image;
    CancelReceiver cancel;
};
// Blocking. Writes the package in pieces of 1 MiB, checking the cancellation before each.
WinResult<std::unique_ptr<PreparedInstall>> prepare_msi_staging(const StagingInput& input);

// Removes the staging folders that no application owns any more.
WinResult<void> cleanup_update_staging(const std::filesystem::path& root);

// Lower-case hex SHA-256.
std::string sha256_hex(std::string_view bytes);

} // namespace merivane::updater
