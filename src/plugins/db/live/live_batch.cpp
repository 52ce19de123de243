#include "plugins/db/live/live_batch.hpp"

#include <map>
#include <tuple>

#include "support/random.hpp"

namespace merivane::db {
namespace {

constexpr const char* kReadBatchSql =
    "SELECT table_name, pool_name, snapshot, op, row_id, context_id, row_json FROM meta.pool_change_log "
    "WHERE batch_id = $1 ORDER BY id";
constexpr const char* kDeleteBatchSql = "DELETE FROM meta.pool_change_log WHERE batch_id = $1";

const Json* field(const Json& row, const char* key) {
    auto it = row.find(key);
    return it == row.end() ? nullptr : &*it;
}

std::optional<std::string> text_field(const Json& row, const char* key) {
    const Json* v = field(row, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

wire::JsonValue change_object(const PoolChangeRow& entry, const std::string& source) {
    wire::JsonValue change = wire::JsonValue::object();
    if (entry.op == "DELETE") {
        change["id"] = entry.row_id;
        change["__op__"] = "DELETE";
    } else {
        change = db_live_value(*entry.row_json);
        change["__op__"] = "INSERT";
    }
    change["__source__"] = source;
    return change;
}

} // namespace

wire::JsonValue db_live_value(const Json& value) {
    switch (value.type()) {
    case Json::value_t::object: {
        wire::JsonValue out = wire::JsonValue::object();
        for (const auto& [key, item] : value.items()) out[key] = db_live_value(item);
        return out;
    }
    case Json::value_t::array: {
        wire::JsonValue out = wire::JsonValue::array();
        for (const auto& item : value) out.push_back(db_live_value(item));
        return out;
    }
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return value.get<double>();
    case Json::value_t::string: return value.get<std::string>();
    case Json::value_t::boolean: return value.get<bool>();
    default: return nullptr;
    }
}

Result<LiveBatch> db_live_batch_begin(DbSqlExecutor& tx, std::string_view source) {
    LiveBatch batch{random::uuid_v4(), std::string(source)};
    if (auto r = tx.db_set_local_config(kPoolChangeBatchSetting, batch.id); !r)
        return fail(Error::wrap("failed to begin embedded DB live batch", r.error()));
    return batch;
}

Result<PoolChangeRow> db_pool_change_row_parse(const Json& row) {
    if (!row.is_object()) return fail("embedded DB pool change log row must be an object");
    PoolChangeRow out;

    if (const Json* ctx = field(row, "context_id"); ctx != nullptr && !ctx->is_null()) {
        if (!ctx->is_string()) return fail("embedded DB pool change log has invalid context_id");
        out.context_id = ctx->get<std::string>();
    }

    if (const Json* rj = field(row, "row_json"); rj != nullptr && !rj->is_null()) {
        if (rj->is_string()) {
            auto parsed = parse_json(rj->get_ref<const std::string&>());
            if (!parsed) return fail(Error::wrap("failed to parse embedded DB pool change row_json", parsed.error()));
            if (!parsed->is_object()) return fail("embedded DB pool change row_json must be an object");
            out.row_json = std::move(*parsed);
        } else if (rj->is_object()) {
            out.row_json = *rj;
        } else {
            return fail("embedded DB pool change row_json must be an object");
        }
    }

    auto op = text_field(row, "op");
    if (!op) return fail("embedded DB pool change log is missing op");
    if (*op != "INSERT" && *op != "UPDATE" && *op != "DELETE")
        return fail("embedded DB pool change log has unsupported op " + *op);
    if (*op != "DELETE" && !out.row_json) return fail("embedded DB pool change log " + *op + " is missing row_json");
    out.op = std::move(*op);

    auto table = text_field(row, "table_name");
    if (!table) return fail("embedded DB pool change log is missing table_name");
    out.table_name = std::move(*table);
    auto pool = text_field(row, "pool_name");
    if (!pool) return fail("embedded DB pool change log is missing pool_name");
    out.pool_name = std::move(*pool);
    const Json* snapshot = field(row, "snapshot");
    if (snapshot == nullptr || !snapshot->is_boolean()) return fail("embedded DB pool change log is missing snapshot");
    out.snapshot = snapshot->get<bool>();
    auto row_id = text_field(row, "row_id");
    if (!row_id) return fail("embedded DB pool change log is missing row_id");
    out.row_id = std::move(*row_id);
    return out;
}

Result<LiveChangeSet> db_live_batch_collect(const LiveBatch& batch, DbSqlExecutor& tx) {
    auto rows = tx.db_query(kReadBatchSql, {batch.id});
    if (!rows) return fail(Error::wrap("failed to read embedded DB pool change log", rows.error()));
    std::vector<PoolChangeRow> entries;
    entries.reserve(rows->size());
    for (const auto& row : *rows) entries.push_back(TRY(db_pool_change_row_parse(row)));

    using RowKey = std::tuple<std::string, std::string, std::optional<std::string>>;
    using SetKey = std::pair<std::string, std::optional<std::string>>;
    std::map<std::string, wire::JsonValue> snapshots;
    std::map<RowKey, bool> changed; // deleted flag of the last entry
    std::map<SetKey, std::vector<wire::JsonValue>> sets;
    for (const auto& entry : entries) {
        if (entry.snapshot) {
            if (entry.row_json) snapshots[entry.pool_name] = db_live_value(*entry.row_json);
            continue;
        }
        changed[RowKey{entry.table_name, entry.row_id, entry.context_id}] = entry.op == "DELETE";
        sets[SetKey{entry.pool_name, entry.context_id}].push_back(change_object(entry, batch.source));
    }

    if (auto r = tx.db_execute(kDeleteBatchSql, {batch.id}); !r)
        return fail(Error::wrap("failed to cleanup embedded DB pool change batch", r.error()));

    LiveChangeSet out;
    for (auto& [name, row] : snapshots) out.snapshots.push_back(DbPoolSnapshotPayload{name, {std::move(row)}});
    for (auto& [key, deleted] : changed)
        out.changed_rows.push_back(ChangedRowRef{std::get<0>(key), std::get<1>(key), std::get<2>(key), deleted});
    if (!sets.empty()) {
        out.change_sets.emplace();
        for (auto& [key, changes] : sets)
            out.change_sets->push_back(DbPoolChangesSet{key.first, key.second, std::move(changes)});
    }
    return out;
}

} // namespace merivane::db
