#pragma once

#include <array>
#include <string_view>

#include "support/json/descriptor.hpp"

// Enums that only commands take as arguments: unit variants, read by their wire names.
namespace merivane::types::args {

// The messenger's sign-in state as the pages saw it.
enum class MessengerAuthStatus { Unknown, Authorized, Unauthorized };

enum class AppDisplayMode { Windowed, Fullscreen };

// The pages' answer to a password import that found entries already stored.
enum class ImportConflictAction { Replace, ReplaceAll, SkipAll, Cancel };

// Where a tooltip stands relative to its anchor point.
enum class TooltipPosition { Top, Bottom, Left, Right, Cursor };

// Scripts a browser tab may be created with.
enum class TabScript { ScrollProbe, TelegramProbe };

} // namespace merivane::types::args

namespace merivane::wire {

template <>
struct Describe<types::args::MessengerAuthStatus> {
    static constexpr std::string_view module = "analytics";
    using E = types::args::MessengerAuthStatus;
    static constexpr std::string_view name = "MessengerAuthStatus";
    static constexpr std::string_view doc =
        " Авторизация в мессенджере на момент события. Значения общие для любого\n"
        " мессенджера; какой именно — говорит имя свойства (`analytics_telegram_status`).\n"
        " `Unknown` держится от старта до первого ответа окна мессенджера";
    static constexpr auto rename = Rename::SnakeCase;
    static constexpr auto variants = std::array{unit("Unknown", E::Unknown), unit("Authorized", E::Authorized),
                                                unit("Unauthorized", E::Unauthorized)};
};

template <>
struct Describe<types::args::AppDisplayMode> {
    static constexpr std::string_view module = "plugins::set_do_not_disturb::controller";
    using E = types::args::AppDisplayMode;
    static constexpr std::string_view name = "AppDisplayMode";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{unit("Windowed", E::Windowed), unit("Fullscreen", E::Fullscreen)};
};

template <>
struct Describe<types::args::ImportConflictAction> {
    static constexpr std::string_view module = "plugins::browser::password_manager::import";
    using E = types::args::ImportConflictAction;
    static constexpr std::string_view name = "ImportConflictAction";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{
        unit("Replace", E::Replace).doc(" Заменить только записи с указанными индексами, остальные пропустить."),
        unit("ReplaceAll", E::ReplaceAll).doc(" Заменить все конфликтующие записи."),
        unit("SkipAll", E::SkipAll).doc(" Пропустить все конфликтующие записи (оставить существующие пароли)."),
        unit("Cancel", E::Cancel).doc(" Полностью отменить импорт.")};
};

template <>
struct Describe<types::args::TooltipPosition> {
    static constexpr std::string_view module = "types::tooltip";
    using E = types::args::TooltipPosition;
    static constexpr std::string_view name = "TooltipPosition";
    static constexpr auto rename = Rename::LowerCase;
    static constexpr auto variants = std::array{unit("Top", E::Top), unit("Bottom", E::Bottom), unit("Left", E::Left),
                                                unit("Right", E::Right), unit("Cursor", E::Cursor)};
};

template <>
struct Describe<types::args::TabScript> {
    static constexpr std::string_view module = "plugins::browser::scripts::catalog";
    using E = types::args::TabScript;
    static constexpr std::string_view name = "TabScript";
    static constexpr std::string_view doc =
        " Скрипт из каталога, который можно назначить вкладке при создании.\n"
        " Инжектится через CDP на document-start каждой навигации этой вкладки.";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = std::array{
        unit("ScrollProbe", E::ScrollProbe).doc(" Репортит позицию скролла (recently-closed / восстановление)."),
        unit("TelegramProbe", E::TelegramProbe)
            .doc(" Мост к веб-клиенту мессенджера (`web.telegram.org`) для окна мессенджера.")};
};

} // namespace merivane::wire
