#pragma once

#include <cstdint>
#include <string>

#include "types/error.hpp"

namespace merivane::types {

// Why an operation of the application-icon cache failed. Kinds that carry a detail hold the
// underlying failure's text, shown after the kind's words unchanged.
struct IconCacheError {
    enum class Kind : std::uint8_t {
        AppLocalDataDir,
        CreateIconDir,
        ManifestPathNoParent,
        SerializeManifest,
        CreateManifestTemp,
        WriteManifestTemp,
        FlushManifestTemp,
        ReplaceManifest,
        GenerationFailedRecently,
        InvalidApplicationPath,
    };
    Kind kind = Kind::AppLocalDataDir;
    std::string detail;  // empty and unused for the kinds without one

    bool operator==(const IconCacheError&) const = default;
};

// The display text: "Failed to create icon dir: <detail>", "Manifest path has no parent", ...
std::string display(const IconCacheError& error);
// 500 (data folder), 501 (icon folder), 502 (manifest and generation), 503 (application path).
std::int32_t code_of(IconCacheError::Kind kind);
// The command error the pages receive: the kind's code and the display text.
Error icon_cache_error_to_error(const IconCacheError& error);

// The failure of an agent tool: its text, shown unchanged.
struct AgentToolError {
    std::string message;
    bool operator==(const AgentToolError&) const = default;
};
inline const std::string& display(const AgentToolError& error) { return error.message; }

} // namespace merivane::types
