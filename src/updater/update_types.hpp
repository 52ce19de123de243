#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json/wire.hpp"

// The updater's status and error kinds and the pages' view of the updater.
namespace merivane::updater {

enum class UpdateStatus : std::uint8_t { Idle, Checking, Available, Downloading, Preparing, Ready, Installing };

// The stored order matters: the installation result file and the outcome use these names.
enum class UpdateError : std::uint8_t {
    Unavailable,
    Forbidden,
    Busy,
    NotInstalled,
    Network,
    InvalidArtifact,
    Preparation,
    Shutdown,
    Installation,
    InstallationCancelled,
    InstallerBusy,
    InstallationBlocked,
    RebootRequired,
    RebootUnconfirmed,
};

// The wire name ("not_installed", ...).
std::string_view update_error_name(UpdateError error);
std::string_view update_status_name(UpdateStatus status);
// True for the outcomes that survive the start of a check, download or installation.
bool is_reboot_kind(std::optional<UpdateError> error);

template <class T = void>
using UpdateResult = std::expected<T, UpdateError>;

// What `get_update_state` answers.
struct AppUpdateState {
    bool enabled = false;
    UpdateStatus status = UpdateStatus::Idle;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    std::optional<UpdateError> error;
    bool reboot_confirmation_required = false;
};

} // namespace merivane::updater

namespace merivane::wire {

MERIVANE_DESCRIBE(updater::UpdateStatus) {
    static constexpr std::string_view module = "updater::update_types";
    static constexpr auto rename = Rename::SnakeCase;
    static constexpr auto variants = wire::variants(
        unit("Idle", E::Idle), unit("Checking", E::Checking), unit("Available", E::Available),
        unit("Downloading", E::Downloading), unit("Preparing", E::Preparing), unit("Ready", E::Ready),
        unit("Installing", E::Installing));
};
MERIVANE_DESCRIBE(updater::UpdateError) {
    static constexpr std::string_view module = "updater::update_types";
    static constexpr auto rename = Rename::SnakeCase;
    static constexpr auto variants = wire::variants(
        unit("Unavailable", E::Unavailable), unit("Forbidden", E::Forbidden), unit("Busy", E::Busy),
        unit("NotInstalled", E::NotInstalled), unit("Network", E::Network),
        unit("InvalidArtifact", E::InvalidArtifact), unit("Preparation", E::Preparation),
        unit("Shutdown", E::Shutdown), unit("Installation", E::Installation),
        unit("InstallationCancelled", E::InstallationCancelled), unit("InstallerBusy", E::InstallerBusy),
        unit("InstallationBlocked", E::InstallationBlocked), unit("RebootRequired", E::RebootRequired),
        unit("RebootUnconfirmed", E::RebootUnconfirmed));
};
MERIVANE_DESCRIBE(updater::AppUpdateState) {
    static constexpr std::string_view module = "updater::update_types";
    static constexpr auto fields = wire::fields(
        required("enabled", &T::enabled), required("status", &T::status), optional("version", &T::version),
        optional("notes", &T::notes), required("downloaded", &T::downloaded), optional("total", &T::total),
        optional("error", &T::error), required("reboot_confirmation_required", &T::reboot_confirmation_required));
};

} // namespace merivane::wire
