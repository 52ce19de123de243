#pragma once

#include <string>

#include "support/json/wire.hpp"

// The notification area's command argument and result records.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::args {

// The texts of system notifications, written by the pages in the user's language.
struct MessengerTemplates {
    std::string reaction_generic;
};
struct AskTemplates {
    std::string file_search;
    std::string file_read;
    std::string file_write;
    std::string file_copy;
    std::string file_move;
    std::string file_delete;
    std::string telegram_chat;
};
struct AgentTemplates {
    std::string replied;
    AskTemplates ask;
};
struct UpdateTemplates {
    std::string title;
    std::string version;  // "{version}" is replaced
};
struct PasswordsImportTemplates {
    std::string succeeded;  // with "{imported}"
    std::string partial;    // with "{imported}" and "{failed}"
    std::string failed;
    std::string body;
};
struct NotificationTemplates {
    MessengerTemplates messenger;
    AgentTemplates agent;
    UpdateTemplates update;
    PasswordsImportTemplates passwords_import;
};

} // namespace merivane::types::args

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::notifications::templates", Rename::CamelCase);
MERIVANE_DESCRIBE(types::args::MessengerTemplates) {
    static constexpr int line = 209;
    static constexpr auto fields = wire::fields(required("reaction_generic", &T::reaction_generic));
};
MERIVANE_DESCRIBE(types::args::AskTemplates) {
    static constexpr int line = 214;
    static constexpr std::string_view doc =
        " Начало строки о запросе, своё на каждый исход: за ним идёт то, чего запрос касается";
    static constexpr auto fields = wire::fields(
        required("file_search", &T::file_search),
        required("file_read", &T::file_read),
        required("file_write", &T::file_write),
        required("file_copy", &T::file_copy),
        required("file_move", &T::file_move),
        required("file_delete", &T::file_delete),
        required("telegram_chat", &T::telegram_chat));
};
MERIVANE_DESCRIBE(types::args::AgentTemplates) {
    static constexpr int line = 228;
    static constexpr auto fields = wire::fields(
        required("replied", &T::replied).doc(" Чем подписать ответ агента: сам ответ в систему не уходит"),
        required("ask", &T::ask));
};
MERIVANE_DESCRIBE(types::args::UpdateTemplates) {
    static constexpr int line = 235;
    static constexpr auto fields = wire::fields(required("title", &T::title), required("version", &T::version));
};
MERIVANE_DESCRIBE(types::args::PasswordsImportTemplates) {
    static constexpr int line = 240;
    static constexpr std::string_view doc = " Заголовок — свой на каждый исход импорта, подпись общая";
    static constexpr auto fields = wire::fields(
        required("succeeded", &T::succeeded).doc(" Отклонённых записей нет: `{imported}` — сколько загружено"),
        required("partial", &T::partial).doc(" Часть записей отклонена: `{imported}` и `{failed}`"),
        required("failed", &T::failed),
        required("body", &T::body));
};
MERIVANE_DESCRIBE(types::args::NotificationTemplates) {
    static constexpr int line = 250;
    static constexpr std::string_view doc =
        " Локализованные куски текста для системных тостов: своего словаря переводов у нативной стороны нет,\n"
        " шаблоны присылает фронт при старте и при смене языка";
    static constexpr auto fields = wire::fields(
        required("messenger", &T::messenger),
        required("agent", &T::agent),
        required("update", &T::update),
        required("passwords_import", &T::passwords_import));
};

} // namespace merivane::wire
