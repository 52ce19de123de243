#include "updater/windows_update_error.hpp"

#include <fmt/format.h>

namespace merivane::updater {

Error helper_exited_error(std::uint32_t code) { return Error(fmt::format("helper exited before handoff: {}", code)); }

Error installer_error(const platform::installer::InstallerError& e) {
    if (e.detail.empty()) return Error(fmt::format("Windows Installer error {}", e.code));
    return Error(fmt::format("Windows Installer error {} ({})", e.code, e.detail));
}

Error persist_error(std::string text) { return Error("failed to persist temporary file: " + std::move(text)); }

} // namespace merivane::updater
