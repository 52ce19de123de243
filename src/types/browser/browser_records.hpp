/*
 * Defines the records that commands and events of the browser area share, and describes how they
 * map to JSON. The structs only carry values, and their member initializers set what an unfilled
 * record says. The descriptors in `wire` bind these members to keys and the enumerators to names,
 * so a struct and its descriptor have to change together. Password records travel in the events
 * sent to `passwords`, while `ExtensionInfo` and `ExtensionLoadFailure` form the payloads of
 * extension events.
 */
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

// One permission type of a site: the current value together with the choices a page may offer for
// it. The three flags tell where the value came from or why it is held, so a page needs them
// besides `value`.
struct SitePermission {
    std::string key;
    // `Allow` has the value 0, so without this initializer a value-initialized record would grant
    // the permission instead of asking.
    SitePermissionValue value = SitePermissionValue::Ask;
    // The order is the display order, so do not sort it. The list can be shorter than the enum: a
    // type that offers only `Allow` and `Block` sends `["allow","block"]`.
    std::vector<SitePermissionValue> values;
    bool is_default = false;
    // A managed value cannot be changed from the UI, even when `values` lists other choices.
    bool is_managed = false;
    bool is_embargoed = false;
};

// The same record serves the added, changed and removed events, and a list of them reports import
// conflicts. The four keys are required, so an entry without a note carries an empty string rather
// than leaving the key out.
struct PasswordEntryData {
    std::string url;
    std::string username;
    std::string password;
    std::string note;
};

// `Unknown` stands last and `Success` is 0, so a holder has to name its default explicitly, as
// `PasswordOperationResult` does.
enum class PasswordOperationStatus { Success, InvalidEntry, InvalidUrl, NoStores, PmNotInitialized, Unknown };

enum class PasswordImportFailureReasonData {
    Unknown, MissingPassword, MissingUrl, InvalidUrl, LongUrl, LongPassword, LongUsername, LongNote,
    LongConcatenatedNote, Conflict, Cancelled
};

// Identifies the rejected entry by `url` and `username` only; the password is not part of the
// report.
struct PasswordImportFailureData {
    std::string url;
    std::string username;
    PasswordImportFailureReasonData reason = PasswordImportFailureReasonData::Unknown;
    // Sent as a number next to the named `reason`, so a failure that reads `Unknown` still carries
    // a code to tell it by.
    std::uint32_t raw_reason = 0;
};

// The counts are stored, not computed from `failures`, so whoever fills the record sets the three
// members separately.
struct EventPasswordImportComplete {
    std::int32_t imported = 0;
    std::int32_t failed = 0;
    std::vector<PasswordImportFailureData> failures;
};

// The descriptor's texts give each reason one bit, and the enumerators are the positions of those
// bits, not the masks: `Corrupted` is 2 here and `1 << 2`, or 4, as a flag. Keep the order if the
// two are to stay aligned.
enum class ExtensionDisableReason { UserAction, BlockedByPolicy, Corrupted, PermissionsIncrease, ExternalExtension, Other };
enum class ExtensionPageKind {
    Unknown, ActionPopup, Options, OverrideNewtab, OverrideBookmarks, OverrideHistory, WebAccessible, Devtools, SidePanel
};

struct ExtensionPage {
    std::string url;
    std::string title;
    ExtensionPageKind kind = ExtensionPageKind::Unknown;
};

// The optional members are details an extension may lack. The others are required on the wire, so
// an extension with no pages sends an empty `pages` list.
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
    // A list because reasons can hold together: flags 5, which is `(1 << 0) | (1 << 2)`,
    // correspond to `UserAction` and `Corrupted`.
    std::vector<ExtensionDisableReason> disable_reasons;
    std::vector<ExtensionPage> pages;
};

struct ExtensionActionBadge {
    std::string text;
    std::string text_color;
    std::string background_color;
};

enum class ExtensionMenuItemType { Normal, Checkbox, Radio, Separator };

// A node of the menu tree. `checked` has a meaning for `Checkbox` and `Radio` items only, and
// `enabled` and `visible` start false, so a builder must turn them on for an item to be shown as
// usable.
struct ExtensionMenuItem {
    std::string id;
    std::string title;
    ExtensionMenuItemType item_type = ExtensionMenuItemType::Normal;
    bool enabled = false;
    bool visible = false;
    bool checked = false;
    // Neighbouring radio items of one run share this number, and other item types leave it empty.
    // With items A and B in group 0 and C in group 1, choosing B clears A and leaves C alone.
    std::optional<std::int32_t> radio_group;
    // Holds the submenu by value, so a copy of an item copies its whole subtree. `std::vector`
    // permits the element type to be incomplete here; a direct member or a `std::optional` of the
    // item would not compile.
    std::vector<ExtensionMenuItem> children;
};

enum class ExtensionLoadError { Unknown, InvalidManifest, FileNotFound, InstallBlockedByPolicy, InstallError };

// Only `reason` is certain to be present; code that shows the failure has to cope with both `path`
// and `error` being empty.
struct ExtensionLoadFailure {
    std::optional<std::string> path;
    std::optional<std::string> error;
    ExtensionLoadError reason = ExtensionLoadError::Unknown;
};

} // namespace merivane::types

namespace merivane::wire {
// The module is the default for the extension types below; the site permission and password
// descriptors replace it with their own. The camel case rule stays in force for them too.
MERIVANE_DESCRIBE_DEFAULTS("plugins::browser::extensions::types", Rename::CamelCase);
MERIVANE_DESCRIBE(types::SitePermissionValue) {
    static constexpr std::string_view module = "plugins::browser::site_permissions";
    // Names are paired with enumerators by hand, so a new enumerator needs its own entry. Under
    // the camel case rule `Allow` is written as `allow`.
    static constexpr auto variants = wire::variants(
        unit("Allow", E::Allow),
        unit("Block", E::Block),
        unit("Ask", E::Ask));
};
MERIVANE_DESCRIBE(types::SitePermission) {
    // A position in the printed catalogue, unrelated to where the descriptor stands in this
    // source.
    static constexpr int line = 117;
    static constexpr std::string_view module = "plugins::browser::site_permissions";
    static constexpr auto fields = wire::fields(
        required("key", &T::key).doc(" i18n-ключ типа разрешения, см. [`PERMISSION_KEYS`]."),
        required("value", &T::value),
        required("values", &T::values)
            .doc(" Значения, которые можно выставить для этого типа, в порядке показа;\n"
                 " см. [`RESTRICTED_VALUES`]."),
        required("is_default", &T::is_default)
            .doc(" Для сайта исключения нет — значение пришло из глобального дефолта."),
        required("is_managed", &T::is_managed).doc(" Задано политикой или расширением: менять из UI нельзя."),
        required("is_embargoed", &T::is_embargoed)
            .doc(" Временно заблокировано автоматикой после повторных отказов в промпте."));
};
MERIVANE_DESCRIBE(types::PasswordEntryData) {
    static constexpr int line = 132;
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto fields = wire::fields(
        required("url", &T::url),
        required("username", &T::username),
        required("password", &T::password),
        required("note", &T::note));
};
MERIVANE_DESCRIBE(types::PasswordOperationStatus) {
    static constexpr int line = 141;
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto variants = wire::variants(
        unit("Success", E::Success),
        unit("InvalidEntry", E::InvalidEntry),
        unit("InvalidUrl", E::InvalidUrl),
        unit("NoStores", E::NoStores),
        unit("PmNotInitialized", E::PmNotInitialized),
        unit("Unknown", E::Unknown));
};
MERIVANE_DESCRIBE(types::PasswordImportFailureReasonData) {
    static constexpr int line = 152;
    static constexpr std::string_view module = "plugins::browser::events";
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
    static constexpr int line = 168;
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto fields = wire::fields(
        required("url", &T::url),
        required("username", &T::username),
        required("reason", &T::reason),
        required("raw_reason", &T::raw_reason));
};
MERIVANE_DESCRIBE(types::EventPasswordImportComplete) {
    static constexpr int line = 177;
    static constexpr std::string_view module = "plugins::browser::events";
    static constexpr auto fields = wire::fields(
        required("imported", &T::imported),
        required("failed", &T::failed),
        required("failures", &T::failures));
};
MERIVANE_DESCRIBE(types::ExtensionDisableReason) {
    static constexpr int line = 185;
    static constexpr auto variants = wire::variants(
        unit("UserAction", E::UserAction).doc(" Отключено пользователем (`1 << 0`)."),
        unit("BlockedByPolicy", E::BlockedByPolicy).doc(" Отключено корпоративной политикой (`1 << 1`)."),
        unit("Corrupted", E::Corrupted).doc(" Установка повреждена (`1 << 2`)."),
        unit("PermissionsIncrease", E::PermissionsIncrease)
            .doc(" Обновление повысило права, пользователь их не подтвердил (`1 << 3`)."),
        unit("ExternalExtension", E::ExternalExtension).doc(" Не прошло проверку side-load review (`1 << 4`)."),
        unit("Other", E::Other).doc(" Прочее (`1 << 5`)."));
};
MERIVANE_DESCRIBE(types::ExtensionPageKind) {
    static constexpr int line = 197;
    // Ties the kinds to the CEF enum, so a change there has to be followed both in
    // `ExtensionPageKind` and in the variants below.
    static constexpr std::string_view doc = " Вид страницы расширения — соответствует `cef_extension_page_kind_t`.";
    static constexpr auto variants = wire::variants(
        unit("Unknown", E::Unknown).doc(" Неизвестный / неклассифицированный тип."),
        unit("ActionPopup", E::ActionPopup).doc(" `action` / `browser_action` / `page_action` -> `default_popup`."),
        unit("Options", E::Options).doc(" `options_page` или `options_ui.page`."),
        unit("OverrideNewtab", E::OverrideNewtab).doc(" `chrome_url_overrides.newtab`."),
        unit("OverrideBookmarks", E::OverrideBookmarks).doc(" `chrome_url_overrides.bookmarks`."),
        unit("OverrideHistory", E::OverrideHistory).doc(" `chrome_url_overrides.history`."),
        unit("WebAccessible", E::WebAccessible).doc(" HTML-страница из `web_accessible_resources`."),
        unit("Devtools", E::Devtools).doc(" `devtools_page`."),
        unit("SidePanel", E::SidePanel).doc(" `side_panel.default_path`."));
};
MERIVANE_DESCRIBE(types::ExtensionPage) {
    static constexpr int line = 212;
    static constexpr auto fields = wire::fields(
        required("url", &T::url),
        required("title", &T::title),
        required("kind", &T::kind));
};
MERIVANE_DESCRIBE(types::ExtensionInfo) {
    static constexpr int line = 220;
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
    static constexpr int line = 236;
    static constexpr auto fields = wire::fields(
        required("text", &T::text),
        required("text_color", &T::text_color),
        required("background_color", &T::background_color));
};
MERIVANE_DESCRIBE(types::ExtensionMenuItemType) {
    static constexpr int line = 244;
    static constexpr auto variants = wire::variants(
        unit("Normal", E::Normal).doc(" Обычный пункт (или родитель подменю, если есть `children`)."),
        unit("Checkbox", E::Checkbox).doc(" Чекбокс (состояние в `checked`)."),
        unit("Radio", E::Radio).doc(" Радио-пункт (состояние в `checked`)."),
        unit("Separator", E::Separator).doc(" Разделитель."));
};
MERIVANE_DESCRIBE(types::ExtensionMenuItem) {
    static constexpr int line = 253;
    static constexpr std::string_view doc =
        " Пункт контекстного меню действия расширения (ПКМ по иконке расширения).\n"
        " Дерево: вложенные подменю лежат в `children`. Формируется на стороне CEF из\n"
        " `chrome.contextMenus` методом `GetActionContextMenu`.";
    // `item_type` gets an explicit wire name, since the naming rule alone would give `itemType`
    // and the pages read `type`. `radio_group` and `children` are declared `defaulted`, unlike the
    // required fields, because many items have neither.
    static constexpr auto fields = wire::fields(
        required("id", &T::id).doc(" Идентификатор пункта для `ExecuteActionContextMenu`."),
        required("title", &T::title).doc(" Локализованная подпись."),
        required("item_type", &T::item_type).wire_name("type"),
        required("enabled", &T::enabled),
        required("visible", &T::visible),
        required("checked", &T::checked).doc(" Актуально для `checkbox`/`radio`."),
        defaulted("radio_group", &T::radio_group)
            .doc(" Синтетический id радио-группы (только у `radio`, иначе `None`). Одинаков\n"
                 " для соседних radio одного ряда — для отрисовки эксклюзивной группы."),
        defaulted("children", &T::children).doc(" Дочерние пункты (подменю); пусто у листьев."));
};
MERIVANE_DESCRIBE(types::ExtensionLoadError) {
    static constexpr int line = 272;
    static constexpr auto variants = wire::variants(
        unit("Unknown", E::Unknown).doc(" Неизвестная ошибка."),
        unit("InvalidManifest", E::InvalidManifest).doc(" Некорректный манифест."),
        unit("FileNotFound", E::FileNotFound).doc(" Файл/каталог расширения не найден."),
        unit("InstallBlockedByPolicy", E::InstallBlockedByPolicy).doc(" Установка запрещена политикой."),
        unit("InstallError", E::InstallError).doc(" Прочая ошибка установки."));
};
MERIVANE_DESCRIBE(types::ExtensionLoadFailure) {
    static constexpr int line = 282;
    // `path` and `error` are optional here to match their `std::optional` members; `reason` is
    // required and goes out as `unknown` when nothing more precise was set.
    static constexpr auto fields = wire::fields(
        optional("path", &T::path),
        optional("error", &T::error),
        required("reason", &T::reason));
};

} // namespace merivane::wire
