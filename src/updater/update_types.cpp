#include "updater/update_types.hpp"

#include <array>

namespace merivane::updater {

namespace {

constexpr std::array<std::string_view, 14> kErrorNames = {
    "unavailable",  "forbidden", "busy",         "not_installed",          "network",        "invalid_artifact",
    "preparation",  "shutdown",  "installation", "installation_cancelled", "installer_busy", "installation_blocked",
    "reboot_required", "reboot_unconfirmed"};
constexpr std::array<std::string_view, 7> kStatusNames = {"idle",      "checking", "available", "downloading",
                                                          "preparing", "ready",    "installing"};

} // namespace

std::string_view update_error_name(UpdateError error) { return kErrorNames.at(static_cast<std::size_t>(error)); }
std::string_view update_status_name(UpdateStatus status) { return kStatusNames.at(static_cast<std::size_t>(status)); }

bool is_reboot_kind(std::optional<UpdateError> error) {
    return error == UpdateError::RebootRequired || error == UpdateError::RebootUnconfirmed;
}

} // namespace merivane::updater
