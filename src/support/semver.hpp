#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace merivane {

// A semantic version: MAJOR.MINOR.PATCH with optional pre-release and build metadata.
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;   // dot-separated identifiers, empty when none
    std::string build; // empty when none

    // The whole text and nothing around it: numbers without a leading zero that fit in 64 bits,
    // identifiers of [0-9A-Za-z-] that are not empty, a pre-release's numeric ones without a
    // leading zero.
    static std::optional<SemVer> parse(std::string_view text);
    std::string text() const;
};

// Semantic-version order: numbers, then pre-release (a release ranks above its pre-releases),
// then build metadata (none ranks first): negative, zero or positive.
int compare_semver(const SemVer& a, const SemVer& b);

} // namespace merivane
