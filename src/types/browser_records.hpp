#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json/wire.hpp"

// Records of the browser features handed to the pages: site permissions, saved passwords and
// installed extensions.
namespace merivane::types {

enum class SitePermissionValue { Allow, Block, Ask };

struct SitePermission {
    std::string key;
    SitePermissionValue value = SitePermissionValue::Ask;
    std::vector<SitePermissionValue> values;
    bool is_default = false;
    bool is_managed = false;
    bool is_embargoed = false;
};

struct PasswordEntryData {
    std::string url;
    std::string username;
    std::string password;
    std::string note;
};

enum class PasswordOperationStatus { Success, InvalidEntry, InvalidUrl, NoStores, PmNotInitialized, Unknown };

enum class PasswordImportFailureReasonData {
    Unknown, MissingPassword, MissingUrl, InvalidUrl, LongUrl, LongPassword, LongUsername, LongNote,
    LongConcatenatedNote, Conflict, Cancelled
};

struct PasswordImportFailureData {
    std::string url;
    std::string username;
    PasswordImportFailureReasonData reason = PasswordImportFailureReasonData::Unknown;
    std::uint32_t raw_reason = 0;
};

struct EventPasswordImportComplete {
    std::int32_t imported = 0;
    std::int32_t failed = 0;
    std::vector<PasswordImportFailureData> failures;
};

enum class ExtensionDisableReason { UserAction, BlockedByPolicy, Corrupted, PermissionsIncrease, ExternalExtension, Other };
enum class ExtensionPageKind {
    Unknown, ActionPopup, Options, OverrideNewtab, OverrideBookmarks, OverrideHistory, WebAccessible, Devtools, SidePanel
};

struct ExtensionPage {
    std::string url;
    std::string title;
    ExtensionPageKind kind = ExtensionPageKind::Unknown;
};

struct ExtensionInfo {
    std::string id;
    std::string name;
    std::optional<std::string> short_name;
    std::optional<std::string> description;
    std::string version;
    std::string path;
    std::optional<std::string> icon_path;
    std::optional<std::string> homepage_url;
    bool enabled = false;
    std::vector<ExtensionDisableReason> disable_reasons;
    std::vector<ExtensionPage> pages;
};

struct ExtensionActionBadge {
    std::string text;
    std::string text_color;
    std::string background_color;
};

enum class ExtensionMenuItemType { Normal, Checkbox, Radio, Separator };

struct ExtensionMenuItem {
    std::string id;
    std::string title;
    ExtensionMenuItemType type = ExtensionMenuItemType::Normal;
    bool enabled = false;
    bool visible = false;
    bool checked = false;
    std::optional<std::int32_t> radio_group;
    std::vector<ExtensionMenuItem> children;
};

enum class ExtensionLoadError { Unknown, InvalidManifest, FileNotFound, InstallBlockedByPolicy, InstallError };

struct ExtensionLoadFailure {
    std::optional<std::string> path;
    std::optional<std::string> error;
    ExtensionLoadError reason = ExtensionLoadError::Unknown;
};

} // namespace merivane::types

namespace merivane::wire {

template <>
struct Describe<types::SitePermissionValue> {
    using E = types::SitePermissionValue;
    static constexpr std::string_view name = "SitePermissionValue";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{unit("Allow", E::Allow), unit("Block", E::Block), unit("Ask", E::Ask)};
};
template <>
struct Describe<types::SitePermission> {
    using R = types::SitePermission;
    static constexpr std::string_view name = "SitePermission";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("key", &R::key),           required("value", &R::value),
        required("values", &R::values),     required("is_default", &R::is_default),
        required("is_managed", &R::is_managed), required("is_embargoed", &R::is_embargoed),
    };
};
template <>
struct Describe<types::PasswordEntryData> {
    using R = types::PasswordEntryData;
    static constexpr std::string_view name = "PasswordEntryData";
    static constexpr auto fields = std::tuple{
        required("url", &R::url), required("username", &R::username),
        required("password", &R::password), required("note", &R::note),
    };
};
template <>
struct Describe<types::PasswordOperationStatus> {
    using E = types::PasswordOperationStatus;
    static constexpr std::string_view name = "PasswordOperationStatus";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{
        unit("Success", E::Success), unit("InvalidEntry", E::InvalidEntry), unit("InvalidUrl", E::InvalidUrl),
        unit("NoStores", E::NoStores), unit("PmNotInitialized", E::PmNotInitialized), unit("Unknown", E::Unknown),
    };
};
template <>
struct Describe<types::PasswordImportFailureReasonData> {
    using E = types::PasswordImportFailureReasonData;
    static constexpr std::string_view name = "PasswordImportFailureReasonData";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{
        unit("Unknown", E::Unknown),       unit("MissingPassword", E::MissingPassword),
        unit("MissingUrl", E::MissingUrl), unit("InvalidUrl", E::InvalidUrl),
        unit("LongUrl", E::LongUrl),       unit("LongPassword", E::LongPassword),
        unit("LongUsername", E::LongUsername), unit("LongNote", E::LongNote),
        unit("LongConcatenatedNote", E::LongConcatenatedNote), unit("Conflict", E::Conflict),
        unit("Cancelled", E::Cancelled),
    };
};
template <>
struct Describe<types::PasswordImportFailureData> {
    using R = types::PasswordImportFailureData;
    static constexpr std::string_view name = "PasswordImportFailureData";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("url", &R::url), required("username", &R::username),
        required("reason", &R::reason), required("raw_reason", &R::raw_reason),
    };
};
template <>
struct Describe<types::EventPasswordImportComplete> {
    using R = types::EventPasswordImportComplete;
    static constexpr std::string_view name = "EventPasswordImportComplete";
    static constexpr auto fields = std::tuple{
        required("imported", &R::imported), required("failed", &R::failed), required("failures", &R::failures),
    };
};
template <>
struct Describe<types::ExtensionDisableReason> {
    using E = types::ExtensionDisableReason;
    static constexpr std::string_view name = "ExtensionDisableReason";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{
        unit("UserAction", E::UserAction), unit("BlockedByPolicy", E::BlockedByPolicy), unit("Corrupted", E::Corrupted),
        unit("PermissionsIncrease", E::PermissionsIncrease), unit("ExternalExtension", E::ExternalExtension),
        unit("Other", E::Other),
    };
};
template <>
struct Describe<types::ExtensionPageKind> {
    using E = types::ExtensionPageKind;
    static constexpr std::string_view name = "ExtensionPageKind";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{
        unit("Unknown", E::Unknown),           unit("ActionPopup", E::ActionPopup),
        unit("Options", E::Options),           unit("OverrideNewtab", E::OverrideNewtab),
        unit("OverrideBookmarks", E::OverrideBookmarks), unit("OverrideHistory", E::OverrideHistory),
        unit("WebAccessible", E::WebAccessible), unit("Devtools", E::Devtools),
        unit("SidePanel", E::SidePanel),
    };
};
template <>
struct Describe<types::ExtensionPage> {
    using R = types::ExtensionPage;
    static constexpr std::string_view name = "ExtensionPage";
    static constexpr auto fields = std::tuple{required("url", &R::url), required("title", &R::title), required("kind", &R::kind)};
};
template <>
struct Describe<types::ExtensionInfo> {
    using R = types::ExtensionInfo;
    static constexpr std::string_view name = "ExtensionInfo";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("id", &R::id),
        required("name", &R::name),
        optional("short_name", &R::short_name),
        optional("description", &R::description),
        required("version", &R::version),
        required("path", &R::path),
        optional("icon_path", &R::icon_path),
        optional("homepage_url", &R::homepage_url),
        required("enabled", &R::enabled),
        required("disable_reasons", &R::disable_reasons),
        required("pages", &R::pages),
    };
};
template <>
struct Describe<types::ExtensionActionBadge> {
    using R = types::ExtensionActionBadge;
    static constexpr std::string_view name = "ExtensionActionBadge";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("text", &R::text), required("text_color", &R::text_color),
        required("background_color", &R::background_color),
    };
};
template <>
struct Describe<types::ExtensionMenuItemType> {
    using E = types::ExtensionMenuItemType;
    static constexpr std::string_view name = "ExtensionMenuItemType";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{
        unit("Normal", E::Normal), unit("Checkbox", E::Checkbox), unit("Radio", E::Radio), unit("Separator", E::Separator),
    };
};
template <>
struct Describe<types::ExtensionMenuItem> {
    using R = types::ExtensionMenuItem;
    static constexpr std::string_view name = "ExtensionMenuItem";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        required("id", &R::id),           required("title", &R::title),
        required("type", &R::type),       required("enabled", &R::enabled),
        required("visible", &R::visible), required("checked", &R::checked),
        optional("radio_group", &R::radio_group), required("children", &R::children),
    };
};
template <>
struct Describe<types::ExtensionLoadError> {
    using E = types::ExtensionLoadError;
    static constexpr std::string_view name = "ExtensionLoadError";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{
        unit("Unknown", E::Unknown), unit("InvalidManifest", E::InvalidManifest), unit("FileNotFound", E::FileNotFound),
        unit("InstallBlockedByPolicy", E::InstallBlockedByPolicy), unit("InstallError", E::InstallError),
    };
};
template <>
struct Describe<types::ExtensionLoadFailure> {
    using R = types::ExtensionLoadFailure;
    static constexpr std::string_view name = "ExtensionLoadFailure";
    static constexpr auto fields = std::tuple{
        optional("path", &R::path), optional("error", &R::error), required("reason", &R::reason),
    };
};

} // namespace merivane::wire
