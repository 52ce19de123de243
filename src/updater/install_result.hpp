#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "updater/update_types.hpp"
#include "updater/windows_update_error.hpp"

// The installation result file "update-result-windows.json": how the last installation ended,
// written by the ending application or the update helper and read at the next start.
namespace merivane::updater {

inline constexpr std::string_view kResultFileName = "update-result-windows.json";

struct InstallResult {
    std::string version;
    std::optional<UpdateError> error;
    std::optional<std::uint32_t> exit_code;
    std::optional<std::uint32_t> boot_id;
};

// Compact JSON, keys in declaration order.
std::string install_result_text(const InstallResult& result);
// Object (any key order, unknown keys ignored, a repeated key refused) or array form; an
// "error" outside the known names makes the whole text unreadable.
Result<InstallResult> parse_install_result(std::string_view text);
// None for a missing or unreadable file.
std::optional<InstallResult> read_install_result(const std::filesystem::path& path);
// Through a ".tmp" + 6 random characters sibling, flushed, then renamed over the target.
WinResult<void> write_install_result(const std::filesystem::path& path, const InstallResult& result);

} // namespace merivane::updater

namespace merivane::wire {
MERIVANE_DESCRIBE(updater::InstallResult) {
    static constexpr std::string_view module = "updater::install_result";
    static constexpr auto fields = wire::fields(
        required("version", &T::version), optional("error", &T::error), optional("exit_code", &T::exit_code),
        optional("boot_id", &T::boot_id));
};
} // namespace merivane::wire
