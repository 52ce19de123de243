/*
 * Describes the synced tables as constant data and derives from it the order in which they can be
 * synced, the SQL casts and select items for their columns, and the values read from shape rows. A
 * definition ties a key to its dependencies, its typed columns and the column lists for writing;
 * validation checks that these agree. Ordering and validation accept any span of definitions, and
 * their overloads without arguments pass the built-in catalogue. The resulting levels hold
 * pointers into that span, so it must outlive them.
 */
#include "plugins/db/sync/catalogue.hpp"

#include <array>
#include <set>

#include <fmt/format.h>

namespace merivane::db {
namespace {

using T = SyncColumnType;
using Names = std::string_view;

// A C++ array cannot have zero elements, so this holds a dummy that none() leaves out by taking a
// span of length 0.
constexpr Names kNoDeps[] = {""};
// Dependency names are compared with the keys of the definitions. One that matches no key makes
// sync_tables_in_order fail.
constexpr Names kDepsProfile[] = {"cef_profile"};
constexpr Names kDepsContext[] = {"context"};
constexpr Names kDepsContextGroup[] = {"context", "canvas_group"};
// A split refers to a group and to two apps, so both tables have to come before it.
constexpr Names kDepsSplit[] = {"context", "canvas_group", "canvas_app"};
constexpr Names kDepsUsage[] = {"context", "canvas_app"};

// The types listed here decide how a column is cast as a parameter and selected. Validation
// demands id, updated_at and deleted in each table, also where the write lists omit them.
constexpr SyncColumn kProfileColumns[] = {{"id", T::Uuid},        {"updated_at", T::Timestamp}, {"deleted", T::Bool},
                                          {"user_id", T::Uuid},   {"name", T::Text},            {"is_default", T::Bool},
                                          {"created_at", T::Timestamp}};
constexpr Names kProfileApply[] = {"name", "is_default"};
// created_at is in the insert list but not in the apply list, here and in the other tables that
// have it.
constexpr Names kProfileInsert[] = {"id", "name", "is_default", "created_at"};

// user_id is declared but stands in neither list below. Validation requires it of tables that are
// not owned through a context.
constexpr SyncColumn kSyncContextColumns[] = {
    {"id", T::Uuid},      {"updated_at", T::Timestamp},    {"deleted", T::Bool},  {"user_id", T::Uuid},
    {"cef_profile_id", T::Uuid}, {"title", T::Text},       {"description", T::Text}, {"color", T::Text},
    {"last_visit_at", T::Timestamp}, {"archived", T::Bool}, {"created_at", T::Timestamp}};
constexpr Names kSyncContextApply[] = {"title", "description", "color", "last_visit_at", "archived", "cef_profile_id"};
constexpr Names kSyncContextInsert[] = {"id",    "cef_profile_id", "title",    "description",
                                    "color", "last_visit_at",  "archived", "created_at"};

// There is no user_id here, as in the other tables that hang on a context through context_id.
constexpr SyncColumn kChatColumns[] = {{"id", T::Uuid},         {"updated_at", T::Timestamp}, {"deleted", T::Bool},
                                       {"context_id", T::Uuid}, {"chat_ref", T::Uuid},        {"messenger", T::MessengerVariant},
                                       {"auth_id", T::Text},    {"chat_id", T::Text},         {"title", T::Text},
                                       {"url", T::Text}};
constexpr Names kChatApply[] = {"context_id", "chat_ref", "messenger", "auth_id", "chat_id", "title", "url"};
// With no created_at in this table, the insert list is the apply list plus id.
constexpr Names kChatInsert[] = {"id", "context_id", "chat_ref", "messenger", "auth_id", "chat_id", "title", "url"};

constexpr SyncColumn kGroupColumns[] = {
    {"id", T::Uuid}, {"updated_at", T::Timestamp}, {"deleted", T::Bool}, {"context_id", T::Uuid}, {"color", T::Text}};
constexpr Names kGroupApply[] = {"context_id", "color"};
constexpr Names kGroupInsert[] = {"id", "context_id", "color"};

// file_source and app_type have enum types, so their parameters need a cast and they are selected
// as text.
constexpr SyncColumn kAppColumns[] = {
    {"id", T::Uuid},           {"updated_at", T::Timestamp},  {"deleted", T::Bool},        {"context_id", T::Uuid},
    {"group_id", T::Uuid},     {"name", T::Text},             {"visible_on_canvas", T::Bool}, {"is_attached", T::Bool},
    {"position_x", T::Float},  {"position_y", T::Float},      {"scale", T::Float},         {"url", T::Text},
    {"scroll_x", T::Float},    {"scroll_y", T::Float},        {"file_source", T::CanvasFileSource},
    {"file_path", T::Text},    {"created_at", T::Timestamp},  {"last_activated_at", T::Timestamp},
    {"app_type", T::CanvasAppType}};
// last_activated_at is applied as well as inserted, unlike created_at, which is inserted only.
constexpr Names kAppApply[] = {"context_id", "group_id", "name",     "visible_on_canvas", "is_attached",
                               "position_x", "position_y", "scale",  "url",               "scroll_x",
                               "scroll_y",   "file_source", "file_path", "last_activated_at", "app_type"};
constexpr Names kAppInsert[] = {"id",         "context_id", "group_id",    "name",       "visible_on_canvas", "is_attached",
                                "position_x", "position_y", "scale",       "url",        "scroll_x",          "scroll_y",
                                "file_source", "file_path", "created_at", "last_activated_at", "app_type"};

// Like groups and chats, splits have no created_at, so shape_row_column_value yields null for
// updated_at when the row lacks it.
constexpr SyncColumn kSplitColumns[] = {{"id", T::Uuid},         {"updated_at", T::Timestamp}, {"deleted", T::Bool},
                                        {"context_id", T::Uuid}, {"group_id", T::Uuid},        {"position_x", T::Float},
                                        {"position_y", T::Float}, {"scale", T::Float},         {"left_app_id", T::Uuid},
                                        {"right_app_id", T::Uuid}};
constexpr Names kSplitApply[] = {"context_id", "group_id", "position_x", "position_y", "scale", "left_app_id", "right_app_id"};
constexpr Names kSplitInsert[] = {"id",    "context_id",  "group_id",    "position_x", "position_y",
                                  "scale", "left_app_id", "right_app_id"};

constexpr SyncColumn kNoteColumns[] = {{"id", T::Uuid},         {"updated_at", T::Timestamp}, {"deleted", T::Bool},
                                       {"context_id", T::Uuid}, {"group_id", T::Uuid},        {"position_x", T::Float},
                                       {"position_y", T::Float}, {"scale", T::Float},         {"color", T::Text},
                                       {"content", T::Text},    {"created_at", T::Timestamp}};
// A column added to a table must go into the column array too, since validation refuses a listed
// name without a type.
constexpr Names kNoteApply[] = {"context_id", "group_id", "position_x", "position_y", "scale", "color", "content"};
constexpr Names kNoteInsert[] = {"id",    "context_id", "group_id", "position_x", "position_y",
                                 "scale", "color",      "content",  "created_at"};

// file_source shares its enum type with the column of that name in the app table.
constexpr SyncColumn kFileColumns[] = {{"id", T::Uuid},         {"updated_at", T::Timestamp}, {"deleted", T::Bool},
                                       {"context_id", T::Uuid}, {"group_id", T::Uuid},        {"file_source", T::CanvasFileSource},
                                       {"file_path", T::Text},  {"name", T::Text},            {"is_directory", T::Bool},
                                       {"position_x", T::Float}, {"position_y", T::Float},    {"scale", T::Float},
                                       {"created_at", T::Timestamp}};
constexpr Names kFileApply[] = {"context_id", "group_id",   "file_source", "file_path", "name",
                                "is_directory", "position_x", "position_y", "scale"};
constexpr Names kFileInsert[] = {"id",           "context_id", "group_id",   "file_source", "file_path", "name",
                                 "is_directory", "position_x", "position_y", "scale",       "created_at"};

constexpr SyncColumn kSearchColumns[] = {{"id", T::Uuid},         {"updated_at", T::Timestamp}, {"deleted", T::Bool},
                                         {"context_id", T::Uuid}, {"query", T::Text},           {"created_at", T::Timestamp}};
constexpr Names kSearchApply[] = {"context_id", "query"};
constexpr Names kSearchInsert[] = {"id", "context_id", "query", "created_at"};

// Events carry occurred_at instead of created_at, which is why shape_row_column_value treats this
// table's key apart.
constexpr SyncColumn kUsageColumns[] = {{"id", T::Uuid},         {"context_id", T::Uuid},
                                        {"entity_type", T::UsageEntityType}, {"entity_id", T::Uuid},
                                        {"event_type", T::UsageEventType},   {"occurred_at", T::Timestamp},
                                        {"updated_at", T::Timestamp},        {"deleted", T::Bool}};
constexpr Names kUsageApply[] = {"context_id", "entity_type", "entity_id", "event_type", "occurred_at"};
constexpr Names kUsageInsert[] = {"id", "context_id", "entity_type", "entity_id", "event_type", "occurred_at"};

constexpr std::span<const Names> none() { return std::span<const Names>(kNoDeps, 0); }

// The entries are views of the arrays above, which have static storage, so spans and pointers into
// the catalogue stay valid for the whole run. The size is part of the type: an eleventh entry does
// not compile until it is raised.
const std::array<SyncTableDef, 10> kCatalogue = {{
    {"cef_profile", "cef_profile", "/sync/shapes/cef-profile", "local:cef-profile-read-v1", none(), kProfileColumns,
     kProfileApply, kProfileInsert, kProfileApply, SyncRestoreKind::Plain, false, false},
    {"context", "context", "/sync/shapes/context", "local:context-read-v2", kDepsProfile, kSyncContextColumns, kSyncContextApply,
     kSyncContextInsert, kSyncContextApply, SyncRestoreKind::Context, false, false},
    {"messenger_added_chat", "messenger_added_chat", "/sync/shapes/messenger-added-chat",
     "local:messenger-added-chat-read-v1", kDepsContext, kChatColumns, kChatApply, kChatInsert, kChatApply,
     SyncRestoreKind::Plain, true, true},
    {"canvas_group", "canvas_group", "/sync/shapes/canvas-group", "local:canvas-group-read-v1", kDepsContext,
     kGroupColumns, kGroupApply, kGroupInsert, kGroupApply, SyncRestoreKind::CanvasGroup, true, true},
    {"canvas_app", "canvas_app", "/sync/shapes/canvas-app", "local:canvas-app-read-v4", kDepsContextGroup, kAppColumns,
     kAppApply, kAppInsert, kAppApply, SyncRestoreKind::CanvasApp, true, true},
    {"canvas_split", "canvas_split", "/sync/shapes/canvas-split", "local:canvas-split-read-v2", kDepsSplit,
     kSplitColumns, kSplitApply, kSplitInsert, kSplitApply, SyncRestoreKind::Plain, true, true},
    {"canvas_note", "canvas_note", "/sync/shapes/canvas-note", "local:canvas-note-read-v2", kDepsContextGroup,
     kNoteColumns, kNoteApply, kNoteInsert, kNoteApply, SyncRestoreKind::Plain, true, true},
    {"canvas_file", "canvas_file", "/sync/shapes/canvas-file", "local:canvas-file-read-v3", kDepsContextGroup,
     kFileColumns, kFileApply, kFileInsert, kFileApply, SyncRestoreKind::Plain, true, true},
    {"search_history", "search_query_history", "/sync/shapes/search-history", "local:search-history-read-v1",
     kDepsContext, kSearchColumns, kSearchApply, kSearchInsert, kSearchApply, SyncRestoreKind::Plain, true, true},
    {"usage_event", "usage_event", "/sync/shapes/usage-event", "local:usage-event-read-v1", kDepsUsage, kUsageColumns,
     kUsageApply, kUsageInsert, none(), SyncRestoreKind::Plain, true, false},
}};

// The result points into the table's own column array. A null result means the column is not
// declared, which callers must handle.
const SyncColumn* find_column(const SyncTableDef& table, std::string_view name) {
    for (const auto& column : table.columns)
        if (column.name == name) return &column;
    return nullptr;
}

Error no_column(const SyncTableDef& table, std::string_view column) {
    return Error(fmt::format("sync table {} has no column {}", table.key, column));
}

} // namespace

std::span<const SyncTableDef> sync_table_catalogue() { return kCatalogue; }

// Keys are matched exactly, case included; null means there is no such table.
const SyncTableDef* sync_table_definition(std::string_view key) {
    for (const auto& entry : kCatalogue)
        if (entry.key == key) return &entry;
    return nullptr;
}

Result<SyncTableLevels> sync_tables_in_order() { return sync_tables_in_order(kCatalogue); }

Result<SyncTableLevels> sync_tables_in_order(std::span<const SyncTableDef> tables) {
    std::set<std::string_view> keys;
    for (const auto& entry : tables) keys.insert(entry.key);
    // Equal keys collapse in the set, so a smaller set reveals a duplicate. Without this check
    // `placed` could never reach the table count, and the loop below would report a cycle that
    // does not exist.
    if (keys.size() < tables.size()) return fail("sync table keys must be unique");
    // A dependency outside the span could never be placed, so it is reported by name here instead
    // of appearing as a cycle later.
    for (const auto& entry : tables)
        for (auto dep : entry.dependencies)
            if (!keys.contains(dep)) return fail(fmt::format("sync table {} depends on unknown table {}", entry.key, dep));

    std::set<std::string_view> placed;
    SyncTableLevels levels;
    // Each round collects the tables whose dependencies were placed in earlier rounds. The
    // catalogue gives five levels: cef_profile; context; messenger_added_chat, canvas_group and
    // search_history; canvas_app, canvas_note and canvas_file; canvas_split and usage_event.
    while (placed.size() < tables.size()) {
        std::vector<const SyncTableDef*> level;
        for (const auto& entry : tables) {
            if (placed.contains(entry.key)) continue;
            bool ready = true;
            for (auto dep : entry.dependencies) ready = ready && placed.contains(dep);
            if (ready) level.push_back(&entry);
        }
        // A round that places nothing would repeat forever. The tables left over are those in a
        // cycle and those that depend on one.
        if (level.empty()) {
            std::string left;
            for (const auto& entry : tables) {
                if (placed.contains(entry.key)) continue;
                if (!left.empty()) left += ", ";
                left += entry.key;
            }
            return fail("sync dependency cycle involving: " + left);
        }
        // Keys are added only after the whole scan. Adding them during it could put a table into
        // the same level as its dependency, while members of a level must not depend on each
        // other.
        for (const auto* entry : level) placed.insert(entry->key);
        levels.push_back(std::move(level));
    }
    return levels;
}

Result<> validate_sync_tables() { return validate_sync_tables(kCatalogue); }

Result<> validate_sync_tables(std::span<const SyncTableDef> tables) {
    // Runs first, so the keys are known to be unique and the messages below point to one table.
    TRY(sync_tables_in_order(tables));
    for (const auto& entry : tables) {
        std::set<std::string_view> declared;
        for (const auto& column : entry.columns)
            if (!declared.insert(column.name).second)
                return fail(fmt::format("sync table {} declares a column twice", entry.key));
        // These three are required of each table, whatever its lists say.
        std::vector<std::string_view> used = {"id", "updated_at", "deleted"};
        if (!entry.owned_through_context) used.push_back("user_id");
        for (auto c : entry.apply_columns) used.push_back(c);
        for (auto c : entry.insert_columns) used.push_back(c);
        for (auto c : entry.update_columns) used.push_back(c);
        // A missing type is found here rather than later, when sync_column_cast_type or
        // sync_select_item fails on the column.
        for (auto c : used)
            if (!declared.contains(c))
                return fail(fmt::format("sync table {} uses column {} without declaring its type", entry.key, c));
    }
    return {};
}

// An empty result means that the parameter needs no cast. PostgreSQL folds unquoted names to lower
// case, so the upper-case spellings name the same types as lower-case ones would.
std::string_view sync_column_cast_name(SyncColumnType type) {
    switch (type) {
    case T::Uuid: return "uuid";
    case T::Timestamp: return "timestamptz";
    case T::CanvasAppType: return "CANVAS_APP_TYPE";
    case T::CanvasFileSource: return "CANVAS_FILE_SOURCE";
    case T::MessengerVariant: return "MESSENGER_VARIANT";
    case T::UsageEntityType: return "usage_entity_type";
    case T::UsageEventType: return "usage_event_type";
    case T::Text:
    case T::Bool:
    case T::Float: break;
    }
    return {};
}

Result<std::string> sync_column_cast_type(std::size_t position, const SyncTableDef& table, std::string_view column) {
    const auto* found = find_column(table, column);
    if (!found) return fail(no_column(table, column));
    const auto cast = sync_column_cast_name(found->type);
    // At position 3 a Uuid column gives "$3::uuid" and a Text column "$3". The position is used as
    // given, and PostgreSQL counts parameters from 1.
    return cast.empty() ? fmt::format("${}", position) : fmt::format("${}::{}", position, cast);
}

bool sync_identifier_is_safe(std::string_view name) {
    // Only lower-case ASCII letters, digits and underscores pass, so a name with a quote, space,
    // dot or capital is refused.
    for (char c : name)
        if (!((c >= '0' && c <= '9') || c == '_' || (c >= 'a' && c <= 'z'))) return false;
    return true;
}

Result<> sync_check_identifier(std::string_view name) {
    if (!sync_identifier_is_safe(name)) return fail("unsafe SQL identifier " + std::string(name));
    return {};
}

Result<std::string> sync_select_item(const SyncTableDef& table, std::string_view column) {
    // A column name cannot be bound as a parameter and is written into the SQL text itself, so its
    // characters are checked before anything is built.
    TRY(sync_check_identifier(column));
    const auto* found = find_column(table, column);
    if (!found) return fail(no_column(table, column));
    switch (found->type) {
    case T::Text:
    case T::Bool:
    case T::Float:
    case T::Timestamp: return std::string(column);
    // Uuid and enum columns are read as text, and the alias keeps the column name in the result:
    // id becomes "id::text AS id".
    default: return fmt::format("{}::text AS {}", column, column);
    }
}

Json shape_row_column_value(std::string_view key, const Json& row, std::string_view column) {
    // A row that is no object and a field that is absent both read as null, so callers get a value
    // instead of an error.
    auto field = [&](std::string_view name) -> Json {
        if (!row.is_object()) return nullptr;
        auto it = row.find(std::string(name));
        return it == row.end() ? Json(nullptr) : *it;
    };
    if (column == "updated_at") {
        // Presence decides, not content: an updated_at that is present but null is returned as
        // null, without falling back.
        if (row.is_object() && row.contains("updated_at")) return row["updated_at"];
        // A usage_event row without updated_at takes occurred_at, and rows of other tables take
        // created_at; if that is absent too, the result is null.
        return field(key == "usage_event" ? "occurred_at" : "created_at");
    }
    // The answer is false whatever the row holds, so a "deleted" field in the row has no effect
    // here.
    if (column == "deleted") return false;
    return field(column);
}

} // namespace merivane::db
