#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "generated/version.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/semver.hpp"

// The update feed's release document and the release the updater keeps.
namespace merivane::updater {

inline constexpr std::string_view kTarget = "windows";
inline constexpr std::string_view kArch = "x86_64";
// The update service's product token.
inline const std::string kUserAgent = "merivane-updater/" + std::string(generated::app_version);

// The package kind of this build, from the marker compiled into it: its last three letters
// DEB, RPM, APP, MSI or NSS select "deb", "rpm", "appimage", "msi" or "nsis"; else "unknown".
std::string_view bundle_type_from_marker(std::string_view marker);
std::string_view bundle_type();

struct ReleaseDocument {
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<Json> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

Result<ReleaseDocument> read_release_document(const Json& document);

// The endpoint with its placeholders filled in (both the literal and the percent-encoded form
// of the braces); the version has control characters and "+" percent-encoded.
std::string request_url(std::string_view endpoint, std::string_view current_version, std::string_view target,
                        std::string_view arch, std::string_view bundle);

struct PlatformEntry {
    std::string url;
    std::string signature;
};
// The first candidate key (target-arch-bundle, then target-arch) that yields both fields.
std::optional<PlatformEntry> choose_platform(const ReleaseDocument& document, std::string_view target,
                                             std::string_view arch, std::string_view bundle);

// A release found by a check: what the download needs.
struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
    // The whole request's limit; none for a download.
    std::optional<std::chrono::milliseconds> timeout;
};

// "https" exactly, as the URL parser reads the scheme; false for text that does not parse.
bool has_https_scheme(std::string_view url);
bool is_absolute_url(std::string_view url);

} // namespace merivane::updater
