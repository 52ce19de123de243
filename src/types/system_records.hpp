#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/json/wire.hpp"

// Records of the system features handed to the pages: privacy permissions, the output volume,
// file search progress and the installed applications.
namespace merivane::types {

enum class PrivacyPermissionKind {
    Camera, Microphone, Location, Bluetooth, Photos, FilesAndFolders, LocalNetwork, MediaLibrary, FullDiskAccess
};
enum class PrivacyPermissionStatus { Authorized, Denied, Restricted, ServiceDisabled, Unknown };

struct PrivacyPermission {
    PrivacyPermissionKind kind = PrivacyPermissionKind::Camera;
    PrivacyPermissionStatus status = PrivacyPermissionStatus::Unknown;
};

struct AudioState {
    std::uint32_t volume_percent = 0;
    bool is_muted = false;
};

// Content of the "started", "finished" and "cancelled" search messages.
struct SearchScope {
    std::string root_path;
    std::string query;
};
// Content of the "filename" and "dirname" search messages.
struct SearchNameMatch {
    std::string path;
    std::optional<std::string> system_type;
    std::string root_path;
    std::string query;
};
struct SearchContentMatch {
    std::string path;
    std::optional<std::string> system_type;
    std::vector<std::string> snippets;
    std::string root_path;
    std::string query;
};
struct SearchFailure {
    std::string message;
    std::string root_path;
    std::string query;
};

// One progress message of a file search; alternatives in the order of the variants.
struct SearchEventData
    : std::variant<SearchScope, SearchNameMatch, SearchNameMatch, SearchContentMatch, SearchScope, SearchScope, SearchFailure> {
    using variant::variant;
    enum Index : std::size_t { Started, Filename, Dirname, Content, Finished, Cancelled, Failed };
};

struct OsApplicationInfo {
    std::string app_name;
    std::string exe_path;
    std::optional<std::string> icon_path;
};

} // namespace merivane::types

namespace merivane::wire {

template <>
struct Describe<types::PrivacyPermissionKind> {
    using E = types::PrivacyPermissionKind;
    static constexpr std::string_view name = "PrivacyPermissionKind";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{
        unit("Camera", E::Camera),           unit("Microphone", E::Microphone),     unit("Location", E::Location),
        unit("Bluetooth", E::Bluetooth),     unit("Photos", E::Photos),             unit("FilesAndFolders", E::FilesAndFolders),
        unit("LocalNetwork", E::LocalNetwork), unit("MediaLibrary", E::MediaLibrary), unit("FullDiskAccess", E::FullDiskAccess),
    };
};
template <>
struct Describe<types::PrivacyPermissionStatus> {
    using E = types::PrivacyPermissionStatus;
    static constexpr std::string_view name = "PrivacyPermissionStatus";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{
        unit("Authorized", E::Authorized), unit("Denied", E::Denied), unit("Restricted", E::Restricted),
        unit("ServiceDisabled", E::ServiceDisabled), unit("Unknown", E::Unknown),
    };
};
template <>
struct Describe<types::PrivacyPermission> {
    static constexpr std::string_view name = "PrivacyPermission";
    static constexpr auto fields = std::tuple{
        required("kind", &types::PrivacyPermission::kind),
        required("status", &types::PrivacyPermission::status),
    };
};
template <>
struct Describe<types::AudioState> {
    static constexpr std::string_view name = "AudioState";
    static constexpr auto fields = std::tuple{
        required("volume_percent", &types::AudioState::volume_percent),
        required("is_muted", &types::AudioState::is_muted),
    };
};
template <>
struct Describe<types::SearchScope> {
    static constexpr std::string_view name = "SearchScope";
    static constexpr auto fields = std::tuple{
        required("root_path", &types::SearchScope::root_path),
        required("query", &types::SearchScope::query),
    };
};
template <>
struct Describe<types::SearchNameMatch> {
    static constexpr std::string_view name = "SearchNameMatch";
    static constexpr auto fields = std::tuple{
        required("path", &types::SearchNameMatch::path),
        optional("system_type", &types::SearchNameMatch::system_type),
        required("root_path", &types::SearchNameMatch::root_path),
        required("query", &types::SearchNameMatch::query),
    };
};
template <>
struct Describe<types::SearchContentMatch> {
    static constexpr std::string_view name = "SearchContentMatch";
    static constexpr auto fields = std::tuple{
        required("path", &types::SearchContentMatch::path),
        optional("system_type", &types::SearchContentMatch::system_type),
        required("snippets", &types::SearchContentMatch::snippets),
        required("root_path", &types::SearchContentMatch::root_path),
        required("query", &types::SearchContentMatch::query),
    };
};
template <>
struct Describe<types::SearchFailure> {
    static constexpr std::string_view name = "SearchFailure";
    static constexpr auto fields = std::tuple{
        required("message", &types::SearchFailure::message),
        required("root_path", &types::SearchFailure::root_path),
        required("query", &types::SearchFailure::query),
    };
};
template <>
struct Describe<types::SearchEventData> {
    static constexpr std::string_view name = "SearchEventData";
    static constexpr auto rename = Rename::LowerCase;
    static constexpr auto encoding = adjacently_tagged("type", "data");
    static constexpr auto variants = std::tuple{
        newtype_variant<0>("Started"),  newtype_variant<1>("Filename"),  newtype_variant<2>("Dirname"),
        newtype_variant<3>("Content"),  newtype_variant<4>("Finished"),  newtype_variant<5>("Cancelled"),
        newtype_variant<6>("Error"),
    };
};
template <>
struct Describe<types::OsApplicationInfo> {
    static constexpr std::string_view name = "OsApplicationInfo";
    static constexpr auto fields = std::tuple{
        required("app_name", &types::OsApplicationInfo::app_name),
        required("exe_path", &types::OsApplicationInfo::exe_path),
        optional("icon_path", &types::OsApplicationInfo::icon_path),
    };
};

} // namespace merivane::wire
