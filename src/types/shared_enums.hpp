#pragma once

#include <array>
#include <string_view>

#include "support/json/wire.hpp"

// Small enums that the pages send inside mutation arguments, command arguments and requests.
// Each is read from its wire name or from a one-key object {"name": null}.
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

template <>
struct Describe<types::FileBrowserOsRootKind> {
    using E = types::FileBrowserOsRootKind;
    static constexpr std::string_view name = "FileBrowserOsRootKind";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{unit("Home", E::Home), unit("Absolute", E::Absolute)};
};
template <>
struct Describe<types::FileBrowserContextRootKind> {
    using E = types::FileBrowserContextRootKind;
    static constexpr std::string_view name = "FileBrowserContextRootKind";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{unit("Context", E::Context), unit("Link", E::Link)};
};
template <>
struct Describe<types::FileBrowserTrashState> {
    using E = types::FileBrowserTrashState;
    static constexpr std::string_view name = "FileBrowserTrashState";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{unit("Moving", E::Moving), unit("Trashed", E::Trashed)};
};
template <>
struct Describe<types::FileBrowserSortColumn> {
    using E = types::FileBrowserSortColumn;
    static constexpr std::string_view name = "FileBrowserSortColumn";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{unit("Name", E::Name), unit("Type", E::Type), unit("Modified", E::Modified)};
};
template <>
struct Describe<types::FileBrowserSortDirection> {
    using E = types::FileBrowserSortDirection;
    static constexpr std::string_view name = "FileBrowserSortDirection";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{unit("Asc", E::Asc), unit("Desc", E::Desc)};
};
template <>
struct Describe<types::AiChatMessageRole> {
    using E = types::AiChatMessageRole;
    static constexpr std::string_view name = "AiChatMessageRole";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{unit("User", E::User), unit("Assistant", E::Assistant)};
};
template <>
struct Describe<types::SoloSide> {
    using E = types::SoloSide;
    static constexpr std::string_view name = "SoloSide";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants =
        std::array{unit("Fullscreen", E::Fullscreen), unit("Left", E::Left), unit("Right", E::Right)};
};
template <>
struct Describe<types::CanvasFileSource> {
    using E = types::CanvasFileSource;
    static constexpr std::string_view name = "CanvasFileSource";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{unit("Context", E::Context), unit("Os", E::Os), unit("Absolute", E::Absolute)};
};
template <>
struct Describe<types::CanvasAppType> {
    using E = types::CanvasAppType;
    static constexpr std::string_view name = "CanvasAppType";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{unit("Webview", E::Webview), unit("File", E::File)};
};
template <>
struct Describe<types::ImageCacheKind> {
    using E = types::ImageCacheKind;
    static constexpr std::string_view name = "ImageCacheKind";
    static constexpr auto rename = Rename::KebabCase;
    static constexpr auto variants = std::array{unit("MessengerAvatar", E::MessengerAvatar)};
};
template <>
struct Describe<types::MessengerVariant> {
    using E = types::MessengerVariant;
    static constexpr std::string_view name = "MessengerVariant";
    static constexpr auto variants = std::array{unit("External", E::External), unit("Telegram", E::Telegram)};
};
template <>
struct Describe<types::CanvasGroupMemberKind> {
    using E = types::CanvasGroupMemberKind;
    static constexpr std::string_view name = "CanvasGroupMemberKind";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants =
        std::array{unit("App", E::App), unit("Split", E::Split), unit("File", E::File), unit("Note", E::Note)};
};
template <>
struct Describe<types::TelegramTheme> {
    using E = types::TelegramTheme;
    static constexpr std::string_view name = "TelegramTheme";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{unit("Day", E::Day), unit("Night", E::Night), unit("System", E::System)};
};
template <>
struct Describe<types::PasswordsMenuItem> {
    using E = types::PasswordsMenuItem;
    static constexpr std::string_view name = "PasswordsMenuItem";
    static constexpr auto rename = Rename::SnakeCase;
    static constexpr auto variants = std::array{unit("List", E::List), unit("Checkup", E::Checkup), unit("Settings", E::Settings)};
};
template <>
struct Describe<types::MainSearchFocusKind> {
    using E = types::MainSearchFocusKind;
    static constexpr std::string_view name = "MainSearchFocusKind";
    static constexpr auto rename = Rename::SnakeCase;
    static constexpr auto variants = std::array{unit("CanvasApp", E::CanvasApp), unit("CanvasSplit", E::CanvasSplit),
                                                unit("CanvasNote", E::CanvasNote), unit("MessengerChat", E::MessengerChat)};
};

} // namespace merivane::wire
