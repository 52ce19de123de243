#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json/wire.hpp"
#include "types/db_records.hpp"
#include "types/events/event_payloads.hpp"
#include "types/shared_enums.hpp"

// Records that commands take whole as one argument. Open unless noted: unknown keys are skipped.
namespace merivane::types::args {

struct CanvasClipboardScope {
    std::uint64_t generation = 0;
    std::optional<std::string> owner_id;
};

// Part of the clipboard content format: unknown keys are refused.
struct CanvasGroupMemberRef {
    CanvasGroupMemberKind kind = CanvasGroupMemberKind::Note;
    std::string id;
};

// The clipboard content format (refuses unknown keys).
struct CanvasClipboardContent {
    std::string app;
    std::string operation_id;
    std::vector<CanvasGroupMemberRef> roots;
    std::vector<events::CanvasClipboardEntity> entities;
};

// Refuses unknown keys.
struct CanvasClipboardPlacement {
    std::string entity_id;
    std::string id;
    events::CanvasClipboardPoint position;
};

struct CanvasClipboardWriteArgs {
    std::vector<CanvasGroupMemberRef> members;
    bool cut = false;
};

struct CanvasClipboardPasteArgs {
    CanvasClipboardContent content;
    std::string context_id;
    std::vector<CanvasClipboardPlacement> placements;
    std::optional<std::string> operation_id;
    CanvasClipboardScope scope;
};

struct CanvasAppPreviewsByContextInput {
    std::string context_id;
    std::optional<std::int64_t> limit;
};

struct SubscribePoolSnapshotInput {
    std::string name;
};

struct SubscribePoolChangesInput {
    std::string name;
    std::optional<std::string> context_id;
};

// Absent filters do not narrow the search; absent include_archived leaves archived items out.
struct DbSearchFilters {
    std::optional<std::vector<std::string>> context_ids;
    std::optional<std::vector<DbSearchKind>> kinds;
    std::optional<bool> include_archived;
};

// Every field but the query may be left out.
struct DbGlobalSearchInput {
    std::string query;
    std::optional<DbSearchFilters> filters;
    std::optional<DbSearchLimits> limits;
    std::optional<std::uint32_t> max_text_length;
};

enum class ActiveContextTransitionReason { SetActive, SwitchActive, Leave, Remove };
struct ActiveContextTransition {
    std::optional<std::string> previous_context_id;
    std::optional<std::string> next_context_id;
    ActiveContextTransitionReason reason = ActiveContextTransitionReason::SetActive;
};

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

MERIVANE_DESCRIBE(types::args::CanvasClipboardScope) {
    static constexpr std::string_view module = "plugins::canvas_clipboard::command";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("generation", &T::generation),
        optional("owner_id", &T::owner_id));
};
MERIVANE_DESCRIBE(types::args::CanvasGroupMemberRef) {
    static constexpr std::string_view module = "plugins::db::types::mutation";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr bool closed = true;
    static constexpr auto fields = wire::fields(required("kind", &T::kind), required("id", &T::id));
};
MERIVANE_DESCRIBE(types::args::CanvasClipboardContent) {
    static constexpr std::string_view module = "plugins::db::types::clipboard";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr bool closed = true;
    static constexpr auto fields = wire::fields(
        required("app", &T::app),
        required("operation_id", &T::operation_id),
        required("roots", &T::roots),
        required("entities", &T::entities));
};
MERIVANE_DESCRIBE(types::args::CanvasClipboardPlacement) {
    static constexpr std::string_view module = "plugins::db::types::clipboard";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr bool closed = true;
    static constexpr auto fields = wire::fields(
        required("entity_id", &T::entity_id),
        required("id", &T::id),
        required("position", &T::position));
};
MERIVANE_DESCRIBE(types::args::CanvasClipboardWriteArgs) {
    static constexpr std::string_view module = "plugins::canvas_clipboard::command";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("members", &T::members), required("cut", &T::cut));
};
MERIVANE_DESCRIBE(types::args::CanvasClipboardPasteArgs) {
    static constexpr std::string_view module = "plugins::canvas_clipboard::command";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("content", &T::content),
        required("context_id", &T::context_id),
        required("placements", &T::placements),
        optional("operation_id", &T::operation_id),
        required("scope", &T::scope));
};
MERIVANE_DESCRIBE(types::args::CanvasAppPreviewsByContextInput) {
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("context_id", &T::context_id), optional("limit", &T::limit));
};
MERIVANE_DESCRIBE(types::args::SubscribePoolSnapshotInput) {
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("name", &T::name));
};
MERIVANE_DESCRIBE(types::args::SubscribePoolChangesInput) {
    static constexpr std::string_view module = "plugins::db::types";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("name", &T::name), optional("context_id", &T::context_id));
};

MERIVANE_DESCRIBE(types::args::ActiveContextTransitionReason) {
    static constexpr std::string_view module = "plugins::browser::active_context";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("SetActive", E::SetActive),
        unit("SwitchActive", E::SwitchActive),
        unit("Leave", E::Leave),
        unit("Remove", E::Remove));
};
MERIVANE_DESCRIBE(types::args::ActiveContextTransition) {
    static constexpr std::string_view module = "plugins::browser::active_context";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        optional("previous_context_id", &T::previous_context_id),
        optional("next_context_id", &T::next_context_id),
        required("reason", &T::reason));
};
MERIVANE_DESCRIBE(types::args::MessengerTemplates) {
    static constexpr std::string_view module = "plugins::notifications::templates";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("reaction_generic", &T::reaction_generic));
};
MERIVANE_DESCRIBE(types::args::AskTemplates) {
    static constexpr std::string_view module = "plugins::notifications::templates";
    static constexpr std::string_view doc =
        " Начало строки о запросе, своё на каждый исход: за ним идёт то, чего запрос касается";
    static constexpr auto rename = Rename::CamelCase;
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
    static constexpr std::string_view module = "plugins::notifications::templates";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("replied", &T::replied).doc(" Чем подписать ответ агента: сам ответ в систему не уходит"),
        required("ask", &T::ask));
};
MERIVANE_DESCRIBE(types::args::UpdateTemplates) {
    static constexpr std::string_view module = "plugins::notifications::templates";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("title", &T::title), required("version", &T::version));
};
MERIVANE_DESCRIBE(types::args::PasswordsImportTemplates) {
    static constexpr std::string_view module = "plugins::notifications::templates";
    static constexpr std::string_view doc = " Заголовок — свой на каждый исход импорта, подпись общая";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("succeeded", &T::succeeded).doc(" Отклонённых записей нет: `{imported}` — сколько загружено"),
        required("partial", &T::partial).doc(" Часть записей отклонена: `{imported}` и `{failed}`"),
        required("failed", &T::failed),
        required("body", &T::body));
};
MERIVANE_DESCRIBE(types::args::NotificationTemplates) {
    static constexpr std::string_view module = "plugins::notifications::templates";
    static constexpr std::string_view doc =
        " Локализованные куски текста для системных тостов: своего словаря переводов у нативной стороны нет,\n"
        " шаблоны присылает фронт при старте и при смене языка";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("messenger", &T::messenger),
        required("agent", &T::agent),
        required("update", &T::update),
        required("passwords_import", &T::passwords_import));
};
MERIVANE_DESCRIBE(types::args::DbSearchFilters) {
    static constexpr std::string_view module = "plugins::db::types::search";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        defaulted("context_ids", &T::context_ids).omitted_when_empty(),
        defaulted("kinds", &T::kinds).omitted_when_empty(),
        defaulted("include_archived", &T::include_archived).omitted_when_empty());
};
MERIVANE_DESCRIBE(types::args::DbGlobalSearchInput) {
    static constexpr std::string_view module = "plugins::db::types::search";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("query", &T::query),
        defaulted("filters", &T::filters).omitted_when_empty(),
        defaulted("limits", &T::limits).omitted_when_empty(),
        defaulted("max_text_length", &T::max_text_length).omitted_when_empty());
};

} // namespace merivane::wire
