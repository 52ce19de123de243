#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace merivane::monitoring {

// The executable's version as its dump records it.
struct ExeVersion {
    std::uint16_t major = 0, minor = 0, build = 0, revision = 0;
    bool operator==(const ExeVersion&) const = default;
};

// Reads the first module's fixed version record. On failure, the reason: "truncated",
// "not_minidump", "no_module_list", "no_modules", "no_version_info" or "not_app".
Result<ExeVersion> read_exe_version(std::string_view dump);

// The header's time stamp (seconds since 1970), when the data is a dump with a non-zero one.
std::optional<std::uint32_t> dump_time_stamp(std::string_view dump);

// "merivane@major.minor.build", then ".revision" unless it is 0.
std::string release_for(const ExeVersion& version);

} // namespace merivane::monitoring
