#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/json/uuid.hpp"
#include "support/json/wire.hpp"
#include "support/result.hpp"
#include "types/agent/agent_provider_records.hpp"

// Records of the database's rows that features beside the database read too (the agent tools,
// the cloud folder sync), with their readers.
namespace merivane::types {

// Strict records: read from an object (keys in any order, unknown keys skipped) or an array of
// the fields in declared order; the first wrong or missing field fails the row.

struct ActiveContextRow {
    std::optional<std::string> context_id;
};

struct AppRow {
    std::string id;
    std::string name;
    std::string url;
    bool deleted = false;
    std::string updated_at;
};

struct NoteRow {
    std::string id;
    std::string content;
    bool deleted = false;
    std::string updated_at;
};

struct CanvasApp {
    std::string app_id;
    std::string context_id;
    std::string profile_id;
    std::optional<std::string> title;
    std::string url;
    std::optional<std::string> file_source;
    std::optional<std::string> file_path;
};

struct ContextInventoryRow {
    wire::Uuid id;
    bool active = false;
};

// Read leniently, column by column.
struct MessengerChatListItem {
    std::string chat_id;
    std::string auth_id;
    std::string title;
};

// One entry of a provider's model list.
struct ProviderModelEntry {
    std::string id;
    std::optional<std::string> display_name;
};

// A row's text column, or "" when the row is no object or the column is missing or not text.
std::string row_text_or_empty(const Json& row, const char* key);

// Strict list readers; a failing row fails the whole list, with the reader's context text before
// the decoder's error.
Result<std::vector<NoteRow>> read_note_rows(std::vector<Json> rows);
Result<std::vector<AppRow>> read_app_rows(std::vector<Json> rows);
Result<ActiveContextRow> read_active_context_row(const Json& row);
Result<std::vector<CanvasApp>> read_canvas_app_records(std::vector<Json> rows);
Result<std::vector<ContextInventoryRow>> read_context_inventory_rows(std::vector<Json> rows);

// "chatId" and "authId" must be texts ("Telegram chat ID is missing", "Telegram auth ID is
// missing"); a "title" that is no text is "". The first bad row fails the read.
Result<std::vector<MessengerChatListItem>> read_messenger_chats(std::vector<Json> rows);

// The entries whose id (ASCII-lowercased) is one of the allowed models, in input order; the name
// shown is the display name, else the id as given.
std::vector<AgentProviderModel> filter_provider_models(const std::vector<ProviderModelEntry>& entries);

} // namespace merivane::types

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::db::records::row_records", Rename::CamelCase);
MERIVANE_DESCRIBE(types::ActiveContextRow) {
    static constexpr int line = 91;
    static constexpr auto fields = wire::fields(optional("context_id", &T::context_id));
};

MERIVANE_DESCRIBE(types::AppRow) {
    static constexpr int line = 97;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("name", &T::name),
        required("url", &T::url),
        required("deleted", &T::deleted),
        required("updated_at", &T::updated_at));
};

MERIVANE_DESCRIBE(types::NoteRow) {
    static constexpr int line = 108;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("content", &T::content),
        required("deleted", &T::deleted),
        required("updated_at", &T::updated_at));
};

MERIVANE_DESCRIBE(types::CanvasApp) {
    static constexpr int line = 118;
    static constexpr auto fields = wire::fields(
        required("app_id", &T::app_id),
        required("context_id", &T::context_id),
        required("profile_id", &T::profile_id),
        optional("title", &T::title),
        required("url", &T::url),
        optional("file_source", &T::file_source),
        optional("file_path", &T::file_path));
};

MERIVANE_DESCRIBE(types::ContextInventoryRow) {
    static constexpr int line = 131;
    static constexpr auto rename = Rename::None;
    static constexpr auto fields = wire::fields(required("id", &T::id), required("active", &T::active));
};
} // namespace merivane::wire
