#pragma once

#include <array>
#include <string_view>

#include "support/json/wire.hpp"

// Small enums that the pages send inside mutation arguments, command arguments and requests.
// Each is read from its wire name or from a one-key object {"name": null}. Those of the mutation
// arguments belong to their module, plugins::db::types::mutation.
namespace merivane::types {

enum class FileBrowserOsRootKind { Home, Absolute };
enum class FileBrowserContextRootKind { Context, Link };
enum class FileBrowserTrashState { Moving, Trashed };
enum class FileBrowserSortColumn { Name, Type, Modified };
enum class FileBrowserSortDirection { Asc, Desc };
enum class AiChatMessageRole { User, Assistant };
enum class SoloSide { Fullscreen, Left, Right };
enum class CanvasFileSource { Context, Os, Absolute };
enum class CanvasAppType { Webview, File };
enum class ImageCacheKind { MessengerAvatar };
enum class MessengerVariant { External, Telegram };
enum class CanvasGroupMemberKind { App, Split, File, Note };
enum class TelegramTheme { Day, Night, System };
enum class PasswordsMenuItem { List, Checkup, Settings };
enum class MainSearchFocusKind { CanvasApp, CanvasSplit, CanvasNote, MessengerChat };

} // namespace merivane::types

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::db::types::mutation", Rename::LowerCase);
MERIVANE_DESCRIBE(types::FileBrowserOsRootKind) {
    static constexpr auto variants = wire::variants(unit("Home", E::Home), unit("Absolute", E::Absolute));
};
MERIVANE_DESCRIBE(types::FileBrowserContextRootKind) {
    static constexpr int line = 38;
    static constexpr auto variants = wire::variants(unit("Context", E::Context), unit("Link", E::Link));
};
MERIVANE_DESCRIBE(types::FileBrowserTrashState) {
    static constexpr int line = 43;
    static constexpr auto variants = wire::variants(unit("Moving", E::Moving), unit("Trashed", E::Trashed));
};
MERIVANE_DESCRIBE(types::FileBrowserSortColumn) {
    static constexpr int line = 48;
    static constexpr auto variants = wire::variants(
        unit("Name", E::Name),
        unit("Type", E::Type),
        unit("Modified", E::Modified));
};
MERIVANE_DESCRIBE(types::FileBrowserSortDirection) {
    static constexpr int line = 56;
    static constexpr auto variants = wire::variants(unit("Asc", E::Asc), unit("Desc", E::Desc));
};
MERIVANE_DESCRIBE(types::AiChatMessageRole) {
    static constexpr int line = 61;
    static constexpr auto variants = wire::variants(unit("User", E::User), unit("Assistant", E::Assistant));
};
MERIVANE_DESCRIBE(types::SoloSide) {
    static constexpr int line = 66;
    static constexpr auto variants = wire::variants(
        unit("Fullscreen", E::Fullscreen),
        unit("Left", E::Left),
        unit("Right", E::Right));
};
MERIVANE_DESCRIBE(types::CanvasFileSource) {
    static constexpr int line = 74;
    static constexpr auto variants = wire::variants(
        unit("Context", E::Context),
        unit("Os", E::Os),
        unit("Absolute", E::Absolute));
};
MERIVANE_DESCRIBE(types::CanvasAppType) {
    static constexpr int line = 82;
    static constexpr std::string_view doc =
        " Чем является карточка холста: вкладкой браузера или окном нативного\n приложения.";
    static constexpr auto variants = wire::variants(unit("Webview", E::Webview), unit("File", E::File));
};
MERIVANE_DESCRIBE(types::ImageCacheKind) {
    static constexpr int line = 89;
    static constexpr auto rename = Rename::None;
    static constexpr auto variants = wire::variants(unit("MessengerAvatar", E::MessengerAvatar).wire_name("messenger-avatar"));
};
MERIVANE_DESCRIBE(types::MessengerVariant) {
    static constexpr int line = 93;
    static constexpr auto rename = Rename::None;
    static constexpr auto variants = wire::variants(unit("External", E::External), unit("Telegram", E::Telegram));
};
MERIVANE_DESCRIBE(types::CanvasGroupMemberKind) {
    static constexpr int line = 97;
    static constexpr auto variants = wire::variants(
        unit("App", E::App),
        unit("Split", E::Split),
        unit("File", E::File),
        unit("Note", E::Note));
};
MERIVANE_DESCRIBE(types::TelegramTheme) {
    static constexpr int line = 106;
    static constexpr std::string_view module = "plugins::browser::scripts::telegram";
    static constexpr bool index_when_set_aside = true;
    static constexpr auto variants = wire::variants(
        unit("Day", E::Day),
        unit("Night", E::Night),
        unit("System", E::System));
};
MERIVANE_DESCRIBE(types::PasswordsMenuItem) {
    static constexpr int line = 115;
    static constexpr std::string_view module = "types::shared_enums";
    static constexpr auto rename = Rename::SnakeCase;
    static constexpr auto variants = wire::variants(
        unit("List", E::List),
        unit("Checkup", E::Checkup),
        unit("Settings", E::Settings));
};
MERIVANE_DESCRIBE(types::MainSearchFocusKind) {
    static constexpr int line = 123;
    static constexpr std::string_view module = "types::shared_enums";
    static constexpr auto rename = Rename::SnakeCase;
    static constexpr auto variants = wire::variants(
        unit("CanvasApp", E::CanvasApp),
        unit("CanvasSplit", E::CanvasSplit),
        unit("CanvasNote", E::CanvasNote),
        unit("MessengerChat", E::MessengerChat));
};

} // namespace merivane::wire
