#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugins/db/records/row_reader.hpp"
#include "support/json.hpp"
#include "support/json/wire.hpp"

namespace merivane::db {

// Records read out of query rows. Strict: the whole row is decoded by the record's descriptor;
// unknown keys are ignored. Date-times are RFC 3339 texts as PostgreSQL's to_json writes them.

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
    std::string id; // UUID text
    bool active = false;
};

struct AppUsageFacts {
    std::int64_t context_entry_count = 0;
    std::optional<std::string> first_context_entry_at; // date-time
    std::string app_id;
    std::int64_t call_count = 0;
    std::string created_at; // date-time
    std::optional<std::string> last_called_at; // date-time
    std::optional<std::string> last_called_at_text;
};

// One message of a shape-stream response body.
struct ElectricShapeMessage {
    Json headers = Json::object();
    std::optional<Json> key;
    std::optional<Json> value;
};

// Strict list readers with their context texts.
Result<std::vector<ContextInventoryRow>> read_context_inventory_rows(std::vector<Json> rows);
Result<std::vector<AppUsageFacts>> read_app_usage_facts(std::vector<Json> rows);
Result<ElectricShapeMessage> read_electric_shape_message(const Json& value);
Result<std::vector<ElectricShapeMessage>> read_electric_shape_messages(std::vector<Json> values);

// True for the 8-4-4-4-12 hexadecimal form of a UUID.
bool is_uuid_text(std::string_view text);
// True for an RFC 3339 date-time with a numeric offset or "Z".
bool is_rfc3339_text(std::string_view text);

} // namespace merivane::db

template <>
struct merivane::wire::Describe<merivane::db::ActiveContextRow> {
    using R = merivane::db::ActiveContextRow;
    static constexpr std::string_view name = "ActiveContextRow";
    static constexpr auto rename = wire::Rename::CamelCase;
    static constexpr auto fields = std::tuple{wire::optional("context_id", &R::context_id)};
};

template <>
struct merivane::wire::Describe<merivane::db::AppRow> {
    using R = merivane::db::AppRow;
    static constexpr std::string_view name = "AppRow";
    static constexpr auto rename = wire::Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        wire::required("id", &R::id),           wire::required("name", &R::name),
        wire::required("url", &R::url),         wire::required("deleted", &R::deleted),
        wire::required("updated_at", &R::updated_at),
    };
};

template <>
struct merivane::wire::Describe<merivane::db::NoteRow> {
    using R = merivane::db::NoteRow;
    static constexpr std::string_view name = "NoteRow";
    static constexpr auto rename = wire::Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        wire::required("id", &R::id),
        wire::required("content", &R::content),
        wire::required("deleted", &R::deleted),
        wire::required("updated_at", &R::updated_at),
    };
};

template <>
struct merivane::wire::Describe<merivane::db::CanvasApp> {
    using R = merivane::db::CanvasApp;
    static constexpr std::string_view name = "CanvasApp";
    static constexpr auto rename = wire::Rename::CamelCase;
    static constexpr auto fields = std::tuple{
        wire::required("app_id", &R::app_id),         wire::required("context_id", &R::context_id),
        wire::required("profile_id", &R::profile_id), wire::optional("title", &R::title),
        wire::required("url", &R::url),               wire::optional("file_source", &R::file_source),
        wire::optional("file_path", &R::file_path),
    };
};

template <>
struct merivane::wire::Describe<merivane::db::ContextInventoryRow> {
    using R = merivane::db::ContextInventoryRow;
    static constexpr std::string_view name = "ContextInventoryRow";
    static constexpr auto fields = std::tuple{wire::required("id", &R::id), wire::required("active", &R::active)};
};

template <>
struct merivane::wire::Describe<merivane::db::AppUsageFacts> {
    using R = merivane::db::AppUsageFacts;
    static constexpr std::string_view name = "AppUsageFacts";
    static constexpr auto fields = std::tuple{
        wire::required("context_entry_count", &R::context_entry_count),
        wire::optional("first_context_entry_at", &R::first_context_entry_at),
        wire::required("app_id", &R::app_id),
        wire::required("call_count", &R::call_count),
        wire::required("created_at", &R::created_at),
        wire::optional("last_called_at", &R::last_called_at),
        wire::optional("last_called_at_text", &R::last_called_at_text),
    };
};
