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

MERIVANE_DESCRIBE(types::SitePermissionValue) {
    static constexpr std::string_view module = "types::browser_records";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("Allow", E::Allow),
        unit("Block", E::Block),
        unit("Ask", E::Ask));
};
MERIVANE_DESCRIBE(types::SitePermission) {
    static constexpr std::string_view module = "types::browser_records";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("key", &T::key),
        required("value", &T::value),
        required("values", &T::values),
        required("is_default", &T::is_default),
        required("is_managed", &T::is_managed),
        required("is_embargoed", &T::is_embargoed));
};
MERIVANE_DESCRIBE(types::PasswordEntryData) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("url", &T::url),
        required("username", &T::username),
        required("password", &T::password),
        required("note", &T::note));
};
MERIVANE_DESCRIBE(types::PasswordOperationStatus) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("Success", E::Success),
        unit("InvalidEntry", E::InvalidEntry),
        unit("InvalidUrl", E::InvalidUrl),
        unit("NoStores", E::NoStores),
        unit("PmNotInitialized", E::PmNotInitialized),
        unit("Unknown", E::Unknown));
};
MERIVANE_DESCRIBE(types::PasswordImportFailureReasonData) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("Unknown", E::Unknown),
        unit("MissingPassword", E::MissingPassword),
        unit("MissingUrl", E::MissingUrl),
        unit("InvalidUrl", E::InvalidUrl),
        unit("LongUrl", E::LongUrl),
        unit("LongPassword", E::LongPassword),
        unit("LongUsername", E::LongUsername),
        unit("LongNote", E::LongNote),
        unit("LongConcatenatedNote", E::LongConcatenatedNote),
        unit("Conflict", E::Conflict),
        unit("Cancelled", E::Cancelled));
};
MERIVANE_DESCRIBE(types::PasswordImportFailureData) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("url", &T::url),
        required("username", &T::username),
        required("reason", &T::reason),
        required("raw_reason", &T::raw_reason));
};
MERIVANE_DESCRIBE(types::EventPasswordImportComplete) {
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("imported", &T::imported),
        required("failed", &T::failed),
        required("failures", &T::failures));
};
MERIVANE_DESCRIBE(types::ExtensionDisableReason) {
    static constexpr std::string_view module = "types::browser_records";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("UserAction", E::UserAction),
        unit("BlockedByPolicy", E::BlockedByPolicy),
        unit("Corrupted", E::Corrupted),
        unit("PermissionsIncrease", E::PermissionsIncrease),
        unit("ExternalExtension", E::ExternalExtension),
        unit("Other", E::Other));
};
MERIVANE_DESCRIBE(types::ExtensionPageKind) {
    static constexpr std::string_view module = "types::browser_records";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("Unknown", E::Unknown),
        unit("ActionPopup", E::ActionPopup),
        unit("Options", E::Options),
        unit("OverrideNewtab", E::OverrideNewtab),
        unit("OverrideBookmarks", E::OverrideBookmarks),
        unit("OverrideHistory", E::OverrideHistory),
        unit("WebAccessible", E::WebAccessible),
        unit("Devtools", E::Devtools),
        unit("SidePanel", E::SidePanel));
};
MERIVANE_DESCRIBE(types::ExtensionPage) {
    static constexpr std::string_view module = "types::browser_records";
    static constexpr auto fields = wire::fields(
        required("url", &T::url),
        required("title", &T::title),
        required("kind", &T::kind));
};
MERIVANE_DESCRIBE(types::ExtensionInfo) {
    static constexpr std::string_view module = "types::browser_records";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("name", &T::name),
        optional("short_name", &T::short_name),
        optional("description", &T::description),
        required("version", &T::version),
        required("path", &T::path),
        optional("icon_path", &T::icon_path),
        optional("homepage_url", &T::homepage_url),
        required("enabled", &T::enabled),
        required("disable_reasons", &T::disable_reasons),
        required("pages", &T::pages));
};
MERIVANE_DESCRIBE(types::ExtensionActionBadge) {
    static constexpr std::string_view module = "types::browser_records";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("text", &T::text),
        required("text_color", &T::text_color),
        required("background_color", &T::background_color));
};
MERIVANE_DESCRIBE(types::ExtensionMenuItemType) {
    static constexpr std::string_view module = "types::browser_records";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("Normal", E::Normal),
        unit("Checkbox", E::Checkbox),
        unit("Radio", E::Radio),
        unit("Separator", E::Separator));
};
MERIVANE_DESCRIBE(types::ExtensionMenuItem) {
    static constexpr std::string_view module = "types::browser_records";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("title", &T::title),
        required("type", &T::type),
        required("enabled", &T::enabled),
        required("visible", &T::visible),
        required("checked", &T::checked),
        optional("radio_group", &T::radio_group),
        required("children", &T::children));
};
MERIVANE_DESCRIBE(types::ExtensionLoadError) {
    static constexpr std::string_view module = "types::browser_records";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("Unknown", E::Unknown),
        unit("InvalidManifest", E::InvalidManifest),
        unit("FileNotFound", E::FileNotFound),
        unit("InstallBlockedByPolicy", E::InstallBlockedByPolicy),
        unit("InstallError", E::InstallError));
};
MERIVANE_DESCRIBE(types::ExtensionLoadFailure) {
    static constexpr std::string_view module = "types::browser_records";
    static constexpr auto fields = wire::fields(
        optional("path", &T::path),
        optional("error", &T::error),
        required("reason", &T::reason));
};

} // namespace merivane::wire
