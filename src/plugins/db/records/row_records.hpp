#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugins/db/records/row_reader.hpp"
#include "support/json.hpp"
#include "support/json/date_time.hpp"
#include "support/json/uuid.hpp"
#include "support/json/wire.hpp"

namespace merivane::db {

// Records read out of query rows, each from an object (keys in any order, unknown keys skipped)
// or an array of its fields in declared order. Strict: the first wrong or missing field fails the
// row. Date-times are RFC 3339 texts with any offset, held in UTC.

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

struct AppUsageFacts {
    std::int64_t context_entry_count = 0;
    std::optional<wire::DateTime> first_context_entry_at;
    std::string app_id;
    std::int64_t call_count = 0;
    wire::DateTime created_at;
    std::optional<wire::DateTime> last_called_at;
    std::optional<std::string> last_called_at_text;
};

// One message of a shape-stream response body.
struct ElectricShapeMessage {
    Json headers = Json::object();
    std::optional<Json> key;
    std::optional<Json> value;
};

// Strict list readers; a failing row fails the whole list with the caller's text before the
// reader's error.
Result<std::vector<ContextInventoryRow>> read_context_inventory_rows(std::vector<Json> rows);
Result<std::vector<AppUsageFacts>> read_app_usage_facts(std::vector<Json> rows);
Result<std::vector<NoteRow>> read_note_rows(std::vector<Json> rows);
Result<std::vector<AppRow>> read_app_rows(std::vector<Json> rows);
Result<ActiveContextRow> read_active_context_row(const Json& row);
Result<std::vector<CanvasApp>> read_canvas_app_records(std::vector<Json> rows);
Result<ElectricShapeMessage> read_electric_shape_message(const Json& value);
Result<std::vector<ElectricShapeMessage>> read_electric_shape_messages(std::vector<Json> values);

// True for the 8-4-4-4-12 hexadecimal form of a UUID.
bool is_uuid_text(std::string_view text);
// True for an RFC 3339 date-time with a numeric offset or "Z".
bool is_rfc3339_text(std::string_view text);

} // namespace merivane::db

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::db::records::row_records", Rename::CamelCase);
MERIVANE_DESCRIBE(db::ActiveContextRow) {
    static constexpr int line = 91;
    static constexpr auto fields = wire::fields(optional("context_id", &T::context_id));
};

MERIVANE_DESCRIBE(db::AppRow) {
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("name", &T::name),
        required("url", &T::url),
        required("deleted", &T::deleted),
        required("updated_at", &T::updated_at));
};

MERIVANE_DESCRIBE(db::NoteRow) {
    static constexpr int line = 108;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("content", &T::content),
        required("deleted", &T::deleted),
        required("updated_at", &T::updated_at));
};

MERIVANE_DESCRIBE(db::CanvasApp) {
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

MERIVANE_DESCRIBE(db::ContextInventoryRow) {
    static constexpr int line = 131;
    static constexpr auto rename = Rename::None;
    static constexpr auto fields = wire::fields(required("id", &T::id), required("active", &T::active));
};

MERIVANE_DESCRIBE(db::AppUsageFacts) {
    static constexpr int line = 136;
    static constexpr auto rename = Rename::None;
    static constexpr auto fields = wire::fields(
        required("context_entry_count", &T::context_entry_count),
        optional("first_context_entry_at", &T::first_context_entry_at),
        required("app_id", &T::app_id),
        required("call_count", &T::call_count),
        required("created_at", &T::created_at),
        optional("last_called_at", &T::last_called_at),
        optional("last_called_at_text", &T::last_called_at_text));
};
} // namespace merivane::wire
