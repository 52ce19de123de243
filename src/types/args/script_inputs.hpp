#pragma once

#include <string>
#include <variant>
#include <vector>

#include "support/json/wire.hpp"
#include "types/shared_enums.hpp"

// What the pages ask the messenger tab's bridge script to do.
namespace merivane::types::args {

struct TelegramChatIds {
    std::vector<std::string> ids;
};
struct TelegramPeer {
    std::string peer_id;
};
struct TelegramThemeChoice {
    TelegramTheme theme = TelegramTheme::System;
};
struct TelegramLanguage {
    std::string lang_code;
};

// Tagged by "type"; read only.
struct TelegramProbeRequest
    : std::variant<std::monostate, std::monostate, TelegramChatIds, TelegramPeer, TelegramPeer, TelegramThemeChoice,
                   TelegramLanguage, std::monostate, std::monostate, std::monostate, std::monostate, std::monostate> {
    using variant::variant;
    enum Index : std::size_t {
        GetMe, GetAllChats, GetChats, OpenChat, GetAvatar, SetTheme, SetLang, Online, Offline, SignOut, GetConnection,
        Reconnect
    };
};

// {"target": "telegram", "request": TelegramProbeRequest}.
struct ScriptInputs : std::variant<TelegramProbeRequest> {
    using variant::variant;
};

} // namespace merivane::types::args

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("types::args::script_inputs", Rename::CamelCase);
MERIVANE_DESCRIBE(types::args::TelegramChatIds) {
    static constexpr auto rename = Rename::None;
    static constexpr auto fields = wire::fields(required("ids", &T::ids));
};
MERIVANE_DESCRIBE(types::args::TelegramPeer) {
    static constexpr auto fields = wire::fields(required("peer_id", &T::peer_id));
};
MERIVANE_DESCRIBE(types::args::TelegramThemeChoice) {
    static constexpr int line = 55;
    static constexpr auto rename = Rename::None;
    static constexpr auto fields = wire::fields(required("theme", &T::theme));
};
MERIVANE_DESCRIBE(types::args::TelegramLanguage) {
    static constexpr int line = 59;
    static constexpr auto fields = wire::fields(required("lang_code", &T::lang_code));
};
MERIVANE_DESCRIBE(types::args::TelegramProbeRequest) {
    static constexpr int line = 64;
    static constexpr std::string_view module = "plugins::browser::scripts::telegram";
    static constexpr std::string_view doc =
        " Типизированный набор запросов к telegram-пробе (`globalThis.guardedRequest`).\n"
        " Заменяет произвольный run-script: всё, до чего дотянется XSS в страницах приложения,\n"
        " ограничивается этим списком операций.";
    static constexpr auto encoding = internally_tagged("type");
    static constexpr auto variants = wire::variants(
        unit_variant<0>("GetMe"),
        unit_variant<1>("GetAllChats"),
        record_variant<2>("GetChats"),
        record_variant<3>("OpenChat"),
        record_variant<4>("GetAvatar"),
        record_variant<5>("SetTheme"),
        record_variant<6>("SetLang"),
        unit_variant<7>("Online"),
        unit_variant<8>("Offline"),
        unit_variant<9>("SignOut"),
        unit_variant<10>("GetConnection"),
        unit_variant<11>("Reconnect"));
};
MERIVANE_DESCRIBE(types::args::ScriptInputs) {
    static constexpr int line = 86;
    static constexpr std::string_view module = "plugins::browser::scripts";
    static constexpr std::string_view doc =
        " Типизированные запросы фронта к страницам вкладок (единственная точка входа\n"
        " «приложение→страница»).";
    static constexpr auto encoding = adjacently_tagged("target", "request");
    static constexpr auto variants = wire::variants(newtype_variant<0>("Telegram"));
};

} // namespace merivane::wire
