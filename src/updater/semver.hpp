#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Semantic versions: MAJOR.MINOR.PATCH with optional pre-release and build metadata.
namespace merivane::updater {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;   // dot-separated identifiers, empty when none
    std::string build; // empty when none

    std::string text() const;
};

std::optional<SemVer> parse_semver(std::string_view text);
// Semantic-version order: numbers, then pre-release (a release ranks above its pre-releases),
// then build metadata.
int compare_semver(const SemVer& a, const SemVer& b);

} // namespace merivane::updater
