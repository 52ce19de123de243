#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

// The static catalogue of the synchronised tables: everything the sync code knows of them.
// Immutable, callable from any thread.
namespace merivane::db {

enum class SyncColumnType {
    Uuid,
    Text,
    Bool,
    Float,
    Timestamp,
    CanvasAppType,
    CanvasFileSource,
    MessengerVariant,
    UsageEntityType,
    UsageEventType,
};

enum class SyncRestoreKind { Plain, Context, CanvasApp, CanvasGroup };

struct SyncColumn {
    std::string_view name;
    SyncColumnType type;
};

struct SyncTableDef {
    std::string_view key;
    std::string_view table;
    std::string_view shape_path;
    std::string_view shape_version;
    std::span<const std::string_view> dependencies;
    std::span<const SyncColumn> columns;
    std::span<const std::string_view> apply_columns;
    std::span<const std::string_view> insert_columns;
    std::span<const std::string_view> update_columns;
    SyncRestoreKind restore_kind;
    bool owned_through_context;
    bool restored_with_context;
};

// The ten entries in catalogue order.
std::span<const SyncTableDef> sync_table_catalogue();
// The entry of exactly this key, or null.
const SyncTableDef* sync_table_definition(std::string_view key);

using SyncTableLevels = std::vector<std::vector<const SyncTableDef*>>;
// The dependency levels of the catalogue (or of `tables`, for checks of other catalogues).
Result<SyncTableLevels> sync_tables_in_order();
Result<SyncTableLevels> sync_tables_in_order(std::span<const SyncTableDef> tables);
// The start-up check of the catalogue.
Result<> validate_sync_tables();
Result<> validate_sync_tables(std::span<const SyncTableDef> tables);

// The SQL type a parameter of the type is cast to; empty for none.
std::string_view sync_column_cast_name(SyncColumnType type);
// "$<position>" with the column's cast.
Result<std::string> sync_column_cast_type(std::size_t position, const SyncTableDef& table, std::string_view column);
// The select-list item reading the column back (UUIDs and enums as text under their own name).
Result<std::string> sync_select_item(const SyncTableDef& table, std::string_view column);
// The value written into `column` for a server row.
Json shape_row_column_value(std::string_view key, const Json& row, std::string_view column);
// True when every character is 0-9, "_" or a-z.
bool sync_identifier_is_safe(std::string_view name);
// The "unsafe SQL identifier <name>" check.
Result<> sync_check_identifier(std::string_view name);

} // namespace merivane::db
