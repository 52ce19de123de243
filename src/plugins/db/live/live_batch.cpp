#include "plugins/db/live/live_batch.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ranges>
#include <set>
#include <tuple>

#include "plugins/db/live/live_row_text.hpp"
#include "plugins/db/records/row_records.hpp"
#include "support/random.hpp"

namespace merivane::db {
namespace {

using namespace std::string_view_literals;

constexpr PgLiteral kLiveBatchBeginFailed = "failed to begin embedded DB live batch";
constexpr PgLiteral kTakeBatchFailed = "failed to read embedded DB pool change log";

// The batch's entries taken out of the log and read back in the log's order, in one statement;
// beside each entry of a note, app or added chat that is not a DELETE, the row as the embedding
// check reads it (its context, text and the stored embedding's hash; `meta.pool_change_resource`).
// Every part of the statement sees the transaction as the write left it, as a read after the take
// would. A row id that is not a UUID's text (as `is_uuid_text`) reads nothing: a malformed entry
// fails its own check, not the statement.
#define MERIVANE_TAKE_BATCH \
    "WITH taken AS (DELETE FROM meta.pool_change_log WHERE batch_id = $1 " \
    "RETURNING id, table_name, pool_name, snapshot, op, row_id, context_id, row_json) " \
    "SELECT taken.id AS log_id, taken.table_name, taken.pool_name, taken.snapshot, taken.op, taken.row_id, taken.context_id, taken.row_json, " \
    "source.context_id AS resource_context_id, source.content AS resource_content, source.name AS resource_name, " \
    "source.url AS resource_url, source.title AS resource_title, source.content_hash AS resource_content_hash " \
    "FROM taken, meta.pool_change_resource(taken.table_name, taken.row_id, taken.snapshot, taken.op) AS source " \

constexpr PgLiteral kTakeBatchSql = MERIVANE_TAKE_BATCH "ORDER BY taken.id";
// A UUID's text, as `is_uuid_text`: 36 characters, each a hex digit but the four hyphens.
#define MERIVANE_UUID_TEXT(column)                                                                  \
    "(length(" column ") = 36 AND translate(" column ", '0123456789abcdefABCDEF', "                \
    "'0000000000000000000000') = '00000000-0000-0000-0000-000000000000')"
// The same take for a write that commits in its round trip: an entry whose reading needs a statement
// after the take (a context, a chat, the removal of a note's, app's or added chat's embedding, a
// resource row id that is not a UUID's text) or that the reader would refuse (an op it does not
// know, a missing or non-object row_json) fails the statement (`meta.write_needs_its_steps`).
// With no removal among the entries, a note or app named by an entry is live as the write left
// it, and its row's last entry holds its context, text, name and url: those come from the entry
// and only the stored embedding's hash is read, with no function call per entry. An added chat's
// title lives in its chat, which `meta.pool_change_resource` reads.
#define MERIVANE_TAKE_SETTLED_CTES \
    "WITH taken AS (DELETE FROM meta.pool_change_log WHERE batch_id = $1 " \
    "RETURNING id, table_name, pool_name, snapshot, op, row_id, context_id, row_json), " \
    "settled AS (SELECT taken.*, CASE WHEN taken.table_name = 'messenger_added_chat' THEN " \
    "(SELECT ARRAY[r.context_id, r.title, r.content_hash] " \
    "FROM meta.pool_change_resource(taken.table_name, taken.row_id, taken.snapshot, taken.op) AS r) END AS chat " \
    "FROM taken WHERE CASE WHEN taken.table_name IN ('context', 'messenger_chat') " \
    "OR (taken.op = 'DELETE' AND taken.table_name IN ('canvas_note', 'canvas_app', 'messenger_added_chat')) " \
    "OR taken.op NOT IN ('INSERT', 'UPDATE', 'DELETE') " \
    "OR (taken.row_json IS NULL AND taken.op <> 'DELETE') OR jsonb_typeof(taken.row_json) <> 'object' " \
    "OR (NOT taken.snapshot AND taken.table_name IN ('canvas_note', 'canvas_app', 'messenger_added_chat') " \
    "AND NOT " MERIVANE_UUID_TEXT("taken.row_id") ") " \
    "THEN meta.write_needs_its_steps() ELSE true END) "
#define MERIVANE_TAKE_SETTLED_COLUMNS \
    "s.id AS log_id, s.table_name, s.pool_name, s.snapshot, s.op, s.row_id, s.context_id, s.row_json, " \
    "CASE WHEN s.table_name IN ('canvas_note', 'canvas_app') THEN s.context_id::text ELSE s.chat[1] END AS resource_context_id, " \
    "CASE WHEN s.table_name = 'canvas_note' THEN s.row_json ->> 'content' END AS resource_content, " \
    "CASE WHEN s.table_name = 'canvas_app' THEN s.row_json ->> 'name' END AS resource_name, " \
    "CASE WHEN s.table_name = 'canvas_app' THEN s.row_json ->> 'url' END AS resource_url, " \
    "s.chat[2] AS resource_title, " \
    "CASE WHEN s.table_name IN ('canvas_note', 'canvas_app') THEN stored.content_hash ELSE s.chat[3] END AS resource_content_hash "
#define MERIVANE_TAKE_SETTLED_ENTRIES \
    "settled AS s LEFT JOIN public.agent_resource_embedding AS stored ON stored.context_id = s.context_id " \
    "AND stored.resource_type = CASE s.table_name WHEN 'canvas_note' THEN 'canvas_note'::public.agent_resource_type " \
    "WHEN 'canvas_app' THEN 'canvas_app'::public.agent_resource_type END AND stored.resource_key = s.row_id "
// The read beside it: one row always comes out of `one`, the read's row (or nulls) joins it, and
// every entry (or none, leaving nulls) joins that. The rows are put in log order where they are
// read (`db_live_batch_beside_part`), with no sort in the statement.
constexpr const char* kTakeSettledBesideHead = MERIVANE_TAKE_SETTLED_CTES ", beside AS (";
constexpr const char* kTakeSettledBesideTail =
    ") SELECT " MERIVANE_TAKE_SETTLED_COLUMNS ", beside.* FROM (SELECT 1) AS one LEFT JOIN beside ON true "
    "LEFT JOIN (" MERIVANE_TAKE_SETTLED_ENTRIES ") ON true";
// The columns MERIVANE_TAKE_SETTLED_COLUMNS gives every row: the rest are the read beside.
constexpr std::string_view kTakeSettledColumns[] = {
    "log_id", "table_name", "pool_name", "snapshot", "op", "row_id", "context_id", "row_json", "resource_context_id",
    "resource_content", "resource_name", "resource_url", "resource_title", "resource_content_hash"};
#undef MERIVANE_TAKE_SETTLED_ENTRIES
#undef MERIVANE_TAKE_SETTLED_COLUMNS
#undef MERIVANE_TAKE_SETTLED_CTES
#undef MERIVANE_UUID_TEXT
#undef MERIVANE_TAKE_BATCH

// A column of a taken row, in the take's select list order (`kTakeSettledColumns`).
enum class TakenField {
    log_id, table_name, pool_name, snapshot, op, row_id, context_id, row_json, resource_context_id,
    resource_content, resource_name, resource_url, resource_title, resource_content_hash, count
};
constexpr std::size_t kTakenFields = static_cast<std::size_t>(TakenField::count);
static_assert(std::size(kTakeSettledColumns) == kTakenFields);

// One column of a taken row as the checks read it: absent, null, a text, a bool, an integer, or
// another value (`json` gives it).
struct TakenColumn {
    enum class Kind { absent, null, text, boolean, integer, other };
    Kind kind = Kind::absent;
    std::string_view text;
    bool flag = false;
    std::int64_t number = 0;
};

// A taken row given as a JSON object keyed by column name.
class JsonTakenRow {
public:
    // Whether its take refused every entry of a note, app or added chat, not a snapshot, whose row id
    // is not a UUID's text (as `is_uuid_text`): a row object may come from any take.
    static constexpr bool take_checks_resource_ids = false;
    explicit JsonTakenRow(const Json& row) : row_(row) {}
    bool is_row() const { return row_.is_object(); }
    TakenColumn column(TakenField f) const {
        const Json* v = find(f);
        if (v == nullptr) return {};
        switch (v->type()) {
        case Json::value_t::null: return {.kind = TakenColumn::Kind::null};
        case Json::value_t::string: return {.kind = TakenColumn::Kind::text, .text = v->get_ref<const std::string&>()};
        case Json::value_t::boolean: return {.kind = TakenColumn::Kind::boolean, .flag = v->get<bool>()};
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return {.kind = TakenColumn::Kind::integer, .number = v->get<std::int64_t>()};
        default: return {.kind = TakenColumn::Kind::other};
        }
    }
    // The column's value; null when absent.
    Json json(TakenField f) const {
        const Json* v = find(f);
        return v == nullptr ? Json() : *v;
    }

private:
    const Json* find(TakenField f) const {
        const auto it = row_.find(kTakeSettledColumns[static_cast<std::size_t>(f)]);
        return it == row_.end() ? nullptr : &*it;
    }
    const Json& row_;
};

// Where each taken column sits in a result (-1: not there; of a name given twice, the later), and
// the other columns (the read beside the take) in byte-wise name order, one per name, the later of
// two, as a row object keeps them. One pass over the names.
struct TakenColumnIndexes {
    explicit TakenColumnIndexes(const PgResult& result) {
        std::fill(std::begin(at), std::end(at), -1);
        const int columns = result.columns();
        beside.reserve(static_cast<std::size_t>(std::max(0, columns - static_cast<int>(kTakenFields))));
        for (int c = 0; c < columns; ++c) {
            const char* name = result.column_name(c);
            // The take's columns come first, in their order: most names are found at once, with no
            // length taken.
            const auto* known = static_cast<std::size_t>(c) < kTakenFields && is_name(name, kTakeSettledColumns[c])
                                    ? std::begin(kTakeSettledColumns) + c
                                    : std::find(std::begin(kTakeSettledColumns), std::end(kTakeSettledColumns),
                                                std::string_view(name));
            if (known != std::end(kTakeSettledColumns)) {
                at[known - std::begin(kTakeSettledColumns)] = c;
                kind[known - std::begin(kTakeSettledColumns)] = result.kind(c, true);
            } else {
                beside.emplace_back(name, c);
            }
        }
        // A few names: sorted in place, stable, with no buffer.
        for (std::size_t i = 1; i < beside.size(); ++i)
            for (std::size_t j = i; j > 0 && beside[j].first < beside[j - 1].first; --j) std::swap(beside[j], beside[j - 1]);
        std::size_t kept = 0;
        for (std::size_t i = 0; i < beside.size(); ++i)
            if (i + 1 == beside.size() || beside[i].first != beside[i + 1].first) beside[kept++] = beside[i];
        beside.resize(kept);
    }
    int at[kTakenFields];
    PgColumnKind kind[kTakenFields]; // of each column found, json as text
    std::vector<std::pair<std::string_view, int>> beside;

private:
    // Whether the NUL-terminated `name` is `expected`; nothing past its end is read.
    static bool is_name(const char* name, std::string_view expected) {
        return std::strncmp(name, expected.data(), expected.size()) == 0 && name[expected.size()] == '\0';
    }
};

// A taken row read where the server's result holds it; json columns are their text, as the take
// asks for them. Its take is the settled one, which refuses a resource entry whose row id is not a
// UUID's text (`MERIVANE_UUID_TEXT`).
class HeldTakenRow {
public:
    static constexpr bool take_checks_resource_ids = true;
    HeldTakenRow(const PgResult& result, const TakenColumnIndexes& columns, int row)
        : result_(&result), columns_(&columns), row_(row) {}
    bool is_row() const { return true; }
    TakenColumn column(TakenField f) const {
        const int c = columns_->at[static_cast<std::size_t>(f)];
        if (c < 0) return {};
        const std::string_view text = result_->text(row_, c);
        // A null's text is empty: only an empty text asks whether it is one.
        if (text.empty() && result_->is_null(row_, c)) return {.kind = TakenColumn::Kind::null};
        switch (columns_->kind[static_cast<std::size_t>(f)]) {
        case PgColumnKind::text: return {.kind = TakenColumn::Kind::text, .text = text};
        case PgColumnKind::boolean: return {.kind = TakenColumn::Kind::boolean, .flag = !text.empty() && text[0] == 't'};
        case PgColumnKind::integer:
            // As the result's value reads an integer column; the server's text ends in a NUL.
            return {.kind = TakenColumn::Kind::integer, .number = static_cast<std::int64_t>(std::strtoll(text.data(), nullptr, 10))};
        default: return {.kind = TakenColumn::Kind::other};
        }
    }
    Json json(TakenField f) const {
        const int c = columns_->at[static_cast<std::size_t>(f)];
        return c < 0 ? Json() : result_->value(row_, c, true);
    }

private:
    const PgResult* result_;
    const TakenColumnIndexes* columns_;
    int row_;
};

// A text column's text into `out`; false, leaving it, for any other column.
bool text_into(const TakenColumn& v, std::string& out) {
    if (v.kind != TakenColumn::Kind::text) return false;
    out = v.text;
    return true;
}

std::optional<std::int64_t> log_id_of(const auto& row) {
    const TakenColumn v = row.column(TakenField::log_id);
    if (v.kind != TakenColumn::Kind::integer) return std::nullopt;
    return v.number;
}

// The resource row read beside an entry, with the columns of that table's own read.
Json resource_read(const PoolChangeRow& entry, const auto& row) {
    const TakenColumn context = row.column(TakenField::resource_context_id);
    if (context.kind != TakenColumn::Kind::text) return nullptr;
    // Members appended in place, in this order, with no list of values built first.
    Json out = Json::object();
    auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
    members.reserve(4);
    members.emplace_back("context_id", std::string(context.text));
    members.emplace_back("content_hash", row.json(TakenField::resource_content_hash));
    if (entry.table_name == "canvas_note"sv) {
        members.emplace_back("content", row.json(TakenField::resource_content));
    } else if (entry.table_name == "canvas_app"sv) {
        members.emplace_back("name", row.json(TakenField::resource_name));
        members.emplace_back("url", row.json(TakenField::resource_url));
    } else {
        members.emplace_back("title", row.json(TakenField::resource_title));
    }
    return out;
}

bool is_resource_table(std::string_view table) {
    return table == "canvas_note" || table == "canvas_app" || table == "messenger_added_chat";
}

DbLiveChange change_object(PoolChangeRow& entry, const std::string& source) {
    if (entry.change_text) return DbLiveChange::of_text(std::move(*entry.change_text));
    DbLiveRow change;
    if (entry.op == "DELETE"sv) {
        change.emplace("id", types::args::DbLiveValue{entry.row_id});
        change.emplace("__op__", types::args::DbLiveValue{"DELETE"});
    } else {
        change = entry.live_row ? std::move(*entry.live_row) : db_live_row(*entry.row_json);
        change.insert_or_assign("__op__", types::args::DbLiveValue{"INSERT"});
    }
    change.insert_or_assign("__source__", types::args::DbLiveValue{source});
    return change;
}

// Builds the value in place, with no intermediate tree: each container is filled where it sits.
void fill_live_value(const Json& value, wire::JsonValue& out) {
    constexpr std::uint64_t kExactInDouble = std::uint64_t{1} << 53;
    switch (value.type()) {
    case Json::value_t::object:
        out = wire::JsonValue::object();
        for (const auto& [key, item] : value.items()) fill_live_value(item, out[key]);
        return;
    case Json::value_t::array:
        out = wire::JsonValue::array();
        for (const auto& item : value) fill_live_value(item, out.emplace_back());
        return;
    case Json::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
        if (n <= kExactInDouble) out = static_cast<double>(n);
        else out = n;
        return;
    }
    case Json::value_t::number_integer: {
        const auto n = value.get<std::int64_t>();
        const std::uint64_t magnitude = n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
        if (magnitude <= kExactInDouble) out = static_cast<double>(n);
        else out = n;
        return;
    }
    case Json::value_t::number_float: out = value.get<double>(); return;
    case Json::value_t::string: out = value.get_ref<const std::string&>(); return;
    case Json::value_t::boolean: out = value.get<bool>(); return;
    default: out = nullptr; return;
    }
}

// The page form's numbers in a value read as given: as fill_live_value writes them.
void page_numbers(wire::JsonValue& value) {
    constexpr std::uint64_t kExactInDouble = std::uint64_t{1} << 53;
    switch (value.type()) {
    case wire::JsonValue::value_t::object:
    case wire::JsonValue::value_t::array:
        for (auto& item : value) page_numbers(item);
        return;
    case wire::JsonValue::value_t::number_unsigned:
        if (const auto n = value.get<std::uint64_t>(); n <= kExactInDouble) value = static_cast<double>(n);
        return;
    case wire::JsonValue::value_t::number_integer: {
        const auto n = value.get<std::int64_t>();
        const std::uint64_t magnitude = n < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
        if (magnitude <= kExactInDouble) value = static_cast<double>(n);
        return;
    }
    default: return;
    }
}

} // namespace

Result<DbLiveRow> db_live_row_from_text(std::string_view text) {
    // Most rows are plain text, read in one pass; the rest go through the full reader.
    if (auto plain = db_live_row_from_plain_text(text)) return std::move(*plain);
    auto row = wire::read_text<DbLiveRow>(text);
    if (!row) return fail(Error::wrap("live row text must be one JSON object", row.error()));
    for (auto& [key, item] : *row) page_numbers(item.value);
    return std::move(*row);
}

DbLiveRow db_live_row(const Json& row) {
    DbLiveRow out;
    if (!row.is_object()) return out;
    for (const auto& [key, item] : row.items()) fill_live_value(item, out[key].value);
    return out;
}

Result<LiveBatch> db_live_batch_begin(DbSqlExecutor& tx, std::string_view source) {
    LiveBatch batch{random::uuid_v4(), std::string(source)};
    if (auto r = tx.db_set_local_config_with_next(kPoolChangeBatchSetting, batch.id, kLiveBatchBeginFailed); !r)
        return fail(Error::wrap(kLiveBatchBeginFailed.c_str(), r.error()));
    return batch;
}

namespace {

// An entry as read back into `out`, a fresh row; with `live`, a row_json given as text is read straight
// into the page form (`live_row`), or, for a change of batch `source`, straight into its change
// object's text (`change_text`), with no JSON tree between, and parsed as a tree only to tell why it
// cannot be read. Each column is read once.
Result<> change_row_read(const auto& row, bool live, std::string_view source, PoolChangeRow& out) {
    using Kind = TakenColumn::Kind;
    if (!row.is_row()) return fail("embedded DB pool change log row must be an object");
    // Checked below in their order; read first, as the change's text needs them.
    const TakenColumn op = row.column(TakenField::op);
    const TakenColumn snapshot = row.column(TakenField::snapshot);
    const bool change = live && !source.empty() && op.kind == Kind::text && (op.text == "INSERT" || op.text == "UPDATE") &&
                        snapshot.kind == Kind::boolean && !snapshot.flag;

    if (const TakenColumn ctx = row.column(TakenField::context_id); ctx.kind != Kind::absent && ctx.kind != Kind::null) {
        if (ctx.kind != Kind::text) return fail("embedded DB pool change log has invalid context_id");
        out.context_id = std::string(ctx.text);
    }

    if (const TakenColumn rj = row.column(TakenField::row_json); rj.kind != Kind::absent && rj.kind != Kind::null) {
        // Every change but a DELETE is sent with "__op__" "INSERT" (change_object).
        if (rj.kind == Kind::text && change) out.change_text = db_live_change_text_from_plain_text(rj.text, "INSERT", source);
        if (rj.kind == Kind::text && live && !out.change_text)
            if (auto read = db_live_row_from_text(rj.text)) out.live_row = std::move(*read);
        if (out.live_row || out.change_text) {
            // read in place of the tree below
        } else if (rj.kind == Kind::text) {
            auto parsed = parse_json(rj.text);
            if (!parsed) return fail(Error::wrap("failed to parse embedded DB pool change row_json", parsed.error()));
            if (!parsed->is_object()) return fail("embedded DB pool change row_json must be an object");
            out.row_json = std::move(*parsed);
        } else if (Json value = rj.kind == Kind::other ? row.json(TakenField::row_json) : Json(); value.is_object()) {
            out.row_json = std::move(value);
        } else {
            return fail("embedded DB pool change row_json must be an object");
        }
    }

    if (op.kind != Kind::text) return fail("embedded DB pool change log is missing op");
    if (op.text != "INSERT" && op.text != "UPDATE" && op.text != "DELETE")
        return fail("embedded DB pool change log has unsupported op " + std::string(op.text));
    if (op.text != "DELETE" && !out.row_json && !out.live_row && !out.change_text)
        return fail("embedded DB pool change log " + std::string(op.text) + " is missing row_json");
    out.op = op.text;

    if (!text_into(row.column(TakenField::table_name), out.table_name))
        return fail("embedded DB pool change log is missing table_name");
    if (!text_into(row.column(TakenField::pool_name), out.pool_name))
        return fail("embedded DB pool change log is missing pool_name");
    if (snapshot.kind != Kind::boolean) return fail("embedded DB pool change log is missing snapshot");
    out.snapshot = snapshot.flag;
    if (!text_into(row.column(TakenField::row_id), out.row_id))
        return fail("embedded DB pool change log is missing row_id");
    return {};
}

} // namespace

Result<PoolChangeRow> db_pool_change_row_parse(const Json& row) {
    PoolChangeRow out;
    TRY(change_row_read(JsonTakenRow(row), false, {}, out));
    return out;
}

// The entries' row_json come as text, which the batch's read takes straight into the page form.
PgStep db_live_batch_take(const LiveBatch& batch) {
    return PgStep{kTakeBatchSql, PgParams{batch.id}, true, kTakeBatchFailed, true};
}

// The statement is built once per thread for the read beside it, which is the same on every write.
PgStep db_live_batch_take_settled_beside(const LiveBatch& batch, std::string_view beside_sql) {
    thread_local std::string built_beside;
    thread_local std::string built_sql;
    if (built_sql.empty() || built_beside != beside_sql) {
        built_beside = beside_sql;
        built_sql = kTakeSettledBesideHead;
        built_sql += beside_sql;
        built_sql += kTakeSettledBesideTail;
    }
    return PgStep{built_sql, PgParams{batch.id}, true, kTakeBatchFailed, true};
}

Json db_live_batch_beside_part(Rows& taken) {
    if (taken.empty()) return nullptr;
    const auto log_id = [](const Json& row) { return log_id_of(JsonTakenRow(row)); };
    // The read's columns: moved out of the row of no entry, which leaves `taken`, copied out of an
    // entry's row, which stays.
    Json beside = Json::object();
    Json& front = taken.front();
    const bool alone = !log_id(front);
    for (auto& [key, value] : front.items())
        if (std::find(std::begin(kTakeSettledColumns), std::end(kTakeSettledColumns), key) == std::end(kTakeSettledColumns))
            beside.get_ref<Json::object_t&>().emplace(key, alone ? std::move(value) : Json(value));
    std::erase_if(taken, [&](const Json& row) { return !log_id(row); });
    std::stable_sort(taken.begin(), taken.end(), [&](const Json& a, const Json& b) { return *log_id(a) < *log_id(b); });
    return beside;
}

Result<LiveChangeSet> db_live_batch_collect(const LiveBatch& batch, DbSqlExecutor& tx, std::vector<PoolChangeRun> runs) {
    auto rows = tx.db_query_cached(kTakeBatchSql, {batch.id});
    if (!rows) return fail(Error::wrap(kTakeBatchFailed.c_str(), rows.error()));
    return db_live_batch_read(batch, *rows, std::move(runs));
}

namespace {

// Items in the order of their keys, equal ones as they stand. Most come in that order already, and
// a sort would borrow a buffer even for one item.
template <class Item>
void stable_sort_by(std::vector<Item>& items, const auto& key) {
    const auto by_key = [&](const Item& a, const Item& b) { return key(a) < key(b); };
    if (!std::is_sorted(items.begin(), items.end(), by_key)) std::stable_sort(items.begin(), items.end(), by_key);
}

// The change set of taken rows (`JsonTakenRow` or `HeldTakenRow`), in their order, with `runs`, into
// `out`, an empty set.
template <class TakenRows>
Result<> read_taken(const LiveBatch& batch, const TakenRows& taken, std::vector<PoolChangeRun> runs, LiveChangeSet& out) {
    using TakenRow = std::ranges::range_value_t<TakenRows>;
    std::vector<PoolChangeRow> entries;
    std::size_t run_entries = 0;
    for (const auto& run : runs) run_entries += run.entries.size();
    entries.reserve(taken.size() + run_entries);
    // A run's read is the row as its statement left it: an entry after it that takes the row out
    // leaves the row to be read again.
    std::set<std::pair<std::string, std::string>> read_by_run;
    // `log_id` none: the runs after every taken entry, whose reads nothing later takes out.
    auto place_runs_before = [&](std::optional<std::int64_t> log_id) {
        for (auto& run : runs) {
            if (run.entries.empty() || (log_id && run.position > *log_id)) continue;
            for (auto& entry : run.entries) entries.push_back(std::move(entry));
            run.entries.clear();
            for (auto& [key, read] : run.reads) {
                if (log_id) read_by_run.insert(key);
                out.resource_reads.insert_or_assign(key, std::move(read));
            }
        }
    };
    for (const auto& row : taken) {
        if (!runs.empty())
            if (const auto id = log_id_of(row)) place_runs_before(*id);
        auto& entry = entries.emplace_back();
        TRY(change_row_read(row, true, batch.source, entry));
        if (entry.snapshot || !is_resource_table(entry.table_name)) continue;
        if (!TakenRow::take_checks_resource_ids && !is_uuid_text(entry.row_id)) continue;
        std::pair<std::string, std::string> key{entry.table_name, entry.row_id};
        if (entry.op != "DELETE"sv) {
            read_by_run.erase(key);
            out.resource_reads.insert_or_assign(std::move(key), resource_read(entry, row));
        } else if (read_by_run.erase(key) > 0) {
            out.resource_reads.erase(key);
        }
    }
    place_runs_before(std::nullopt);

    using SetKey = std::pair<std::string, std::optional<std::string>>;
    std::map<std::string, DbLiveRow> snapshots;
    // Each entry's row with whether the entry took it out; sorted by row below, the last entry
    // of a row decides.
    auto& changed = out.changed_rows;
    changed.reserve(entries.size());
    std::map<SetKey, std::vector<DbLiveChange>> sets;
    // Each entry's row is let go once its change object holds it: a large batch keeps one form.
    for (auto& entry : entries) {
        if (entry.snapshot) {
            if (entry.live_row) snapshots[entry.pool_name] = std::move(*entry.live_row);
            else if (entry.row_json) snapshots[entry.pool_name] = db_live_row(*entry.row_json);
            entry.row_json.reset();
            entry.live_row.reset();
            continue;
        }
        auto change = change_object(entry, batch.source);
        sets[SetKey{std::move(entry.pool_name), entry.context_id}].push_back(std::move(change));
        entry.row_json.reset();
        entry.live_row.reset();
        entry.change_text.reset();
        const bool deleted = entry.op == "DELETE"sv;
        changed.push_back(ChangedRowRef{std::move(entry.table_name), std::move(entry.row_id), std::move(entry.context_id), deleted});
    }
    const auto row_key = [](const ChangedRowRef& row) { return std::tie(row.table_name, row.row_id, row.context_id); };
    stable_sort_by(changed, row_key);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < changed.size(); ++i) {
        if (i + 1 < changed.size() && row_key(changed[i + 1]) == row_key(changed[i])) continue;
        if (kept != i) changed[kept] = std::move(changed[i]);
        ++kept;
    }
    changed.erase(changed.begin() + static_cast<std::ptrdiff_t>(kept), changed.end());

    for (auto& [name, row] : snapshots) out.snapshots.push_back(DbPoolSnapshotPayload{name, {std::move(row)}});
    if (!sets.empty()) {
        out.change_sets.emplace();
        out.change_sets->reserve(sets.size());
        // Each set's key is moved out of its node.
        while (!sets.empty()) {
            auto set = sets.extract(sets.begin());
            out.change_sets->push_back(
                DbPoolChangesSet{std::move(set.key().first), std::move(set.key().second), std::move(set.mapped())});
        }
    }
    return {};
}

} // namespace

Result<LiveChangeSet> db_live_batch_read(const LiveBatch& batch, const Rows& taken, std::vector<PoolChangeRun> runs) {
    std::vector<JsonTakenRow> rows;
    rows.reserve(taken.size());
    for (const auto& row : taken) rows.emplace_back(row);
    LiveChangeSet out;
    TRY(read_taken(batch, rows, std::move(runs), out));
    return out;
}

PgStep db_live_batch_take_settled_held(const LiveBatch& batch, std::string_view beside_sql,
                                       std::shared_ptr<PgResultSlot> held) {
    PgStep step = db_live_batch_take_settled_beside(batch, beside_sql);
    step.result_to = std::move(held);
    return step;
}

Result<HeldTakeRead> db_live_batch_read_held(const LiveBatch& batch, const PgResultSlot& held, Rows& rows) {
    HeldTakeRead out;
    if (!held.result) {
        // Given back as rows by an executor that keeps no result.
        out.beside = db_live_batch_beside_part(rows);
        out.change_set = TRY(db_live_batch_read(batch, rows));
        return out;
    }
    const PgResult& result = *held.result;
    const TakenColumnIndexes columns(result);
    const int n = result.rows();
    if (n == 0) {
        out.beside = nullptr;
    } else {
        // The read's columns, as they stand in every row: the first row's.
        out.beside = Json::object();
        auto& members = static_cast<Json::object_t::Container&>(out.beside.get_ref<Json::object_t&>());
        members.reserve(columns.beside.size());
        for (const auto& [name, c] : columns.beside) members.emplace_back(std::string(name), result.value(0, c, true));
    }
    // The entries' rows in log order; the row of no entry drops out.
    std::vector<std::pair<std::int64_t, HeldTakenRow>> ordered;
    ordered.reserve(static_cast<std::size_t>(n));
    for (int r = 0; r < n; ++r) {
        HeldTakenRow row(result, columns, r);
        if (const auto id = log_id_of(row)) ordered.emplace_back(*id, row);
    }
    stable_sort_by(ordered, [](const auto& entry) { return entry.first; });
    TRY(read_taken(batch, ordered | std::views::values, {}, out.change_set));
    return out;
}

} // namespace merivane::db
