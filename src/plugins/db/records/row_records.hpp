#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugins/db/records/row_reader.hpp"
#include "types/db/row_records.hpp"
#include "support/json.hpp"
#include "support/json/date_time.hpp"
#include "support/json/uuid.hpp"
#include "support/json/wire.hpp"

namespace merivane::db {

// Records read out of query rows, each from an object (keys in any order, unknown keys skipped)
// or an array of its fields in declared order. Strict: the first wrong or missing field fails the
// row. Date-times are RFC 3339 texts with any offset, held in UTC.

// The rows other features read too are records of types/.
using types::ActiveContextRow;
using types::AppRow;
using types::CanvasApp;
using types::ContextInventoryRow;
using types::NoteRow;
using types::read_active_context_row;
using types::read_app_rows;
using types::read_canvas_app_records;
using types::read_context_inventory_rows;
using types::read_note_rows;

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
Result<std::vector<AppUsageFacts>> read_app_usage_facts(std::vector<Json> rows);
Result<ElectricShapeMessage> read_electric_shape_message(const Json& value);
Result<std::vector<ElectricShapeMessage>> read_electric_shape_messages(std::vector<Json> values);

// True for the 8-4-4-4-12 hexadecimal form of a UUID.
bool is_uuid_text(std::string_view text);
// True for an RFC 3339 date-time with a numeric offset or "Z".
bool is_rfc3339_text(std::string_view text);

} // namespace merivane::db

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::db::records::row_records", Rename::CamelCase);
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
