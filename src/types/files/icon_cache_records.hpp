#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/json/wire.hpp"
#include "types/files/files_command_records.hpp"

// The application icon cache's manifest file ("manifest.json" in the icon folder).
namespace merivane::types {

enum class IconEntryStatus { Ready, Failed };

struct IconManifestError {
    std::int32_t code = 0;
    std::string message;
    std::uint64_t attempted_at_ms = 0;
};

struct IconManifestEntry {
    std::string app_path;
    std::string normalized_app_path;
    std::optional<std::uint64_t> source_modified_ms;
    std::optional<std::uint64_t> source_size;
    IconEntryStatus status = IconEntryStatus::Ready;
    std::vector<Icon> icons;
    std::optional<IconManifestError> last_error;
};

inline constexpr std::uint32_t kIconManifestVersion = 4;

struct IconManifest {
    std::uint32_t version = kIconManifestVersion;
    std::map<std::string, IconManifestEntry> entries;
};

} // namespace merivane::types

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("types::icon_cache_records");
MERIVANE_DESCRIBE(types::IconEntryStatus) {
    static constexpr int line = 43;
    static constexpr auto rename = Rename::LowerCase;
    static constexpr auto variants = wire::variants(unit("Ready", E::Ready), unit("Failed", E::Failed));
};
MERIVANE_DESCRIBE(types::IconManifestError) {
    static constexpr int line = 48;
    static constexpr auto fields = wire::fields(required("code", &T::code), required("message", &T::message),
                                                required("attempted_at_ms", &T::attempted_at_ms));
};
MERIVANE_DESCRIBE(types::IconManifestEntry) {
    static constexpr int line = 53;
    static constexpr auto fields = wire::fields(
        required("app_path", &T::app_path),
        required("normalized_app_path", &T::normalized_app_path),
        optional("source_modified_ms", &T::source_modified_ms),
        optional("source_size", &T::source_size),
        required("status", &T::status),
        required("icons", &T::icons),
        optional("last_error", &T::last_error));
};
MERIVANE_DESCRIBE(types::IconManifest) {
    static constexpr int line = 64;
    static constexpr auto fields = wire::fields(required("version", &T::version), required("entries", &T::entries));
};
} // namespace merivane::wire
