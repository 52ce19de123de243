/*
 * Gathers the mutations of one outbox batch from the rows that local tables still hold as unsent.
 * collect_outbox_batch first reads the refused keys and probes which tables have unsent rows, then
 * scans those tables for deletes and afterwards for live rows. A scan pages through a table in
 * (updated_at, id) order, turns rows into JSON mutations and passes over content that was refused
 * before. One OutboxCollection goes through all the scans, so what an earlier table added decides
 * both the room left in the batch and which later rows qualify. The statements built here only
 * read; a collected row is not marked in any way.
 */
#include "plugins/db/sync/outbox/outbox_collect.hpp"

#include <algorithm>
#include <limits>

#include <fmt/ranges.h>

#include "plugins/db/records/lenient_readers.hpp"
#include "plugins/db/sync/statement_pieces.hpp"
#include "support/random.hpp"

namespace merivane::db {
namespace {

// The four columns together are the key scan_dirty_table looks up. Because the values' hash is
// part of it, a refused row is offered again once its values to send differ.
constexpr const char* kBlockedKeysSql =
    "SELECT table_key, op, pk_hash, values_hash FROM sync_outbox_mutation WHERE user_id = $1::uuid AND status IN "
    "('rejected', 'failed_terminal')";

// The sum stops at the largest value instead of wrapping round to a small one, so an overflowing
// size still compares as over the body limit.
std::uint64_t outbox_saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool table_depends_on(const SyncTableDef& table, std::string_view key) {
    return std::find(table.dependencies.begin(), table.dependencies.end(), key) != table.dependencies.end();
}

bool table_inserts_column(const SyncTableDef& table, std::string_view column) {
    return std::find(table.insert_columns.begin(), table.insert_columns.end(), column) != table.insert_columns.end();
}

// The parent must lie in the child's context, be undeleted and already be known to the server (not
// new, or sent). A parent merely collected into the current batch does not count, so its child
// waits for a later batch. The arguments go into the SQL as they are, so pass fixed names.
std::string accepted_parent_exists(std::string_view table, std::string_view alias, std::string_view reference) {
    const std::string a(alias);
    return "EXISTS (SELECT 1 FROM " + std::string(table) + " " + a + " WHERE " + a + ".id = " + std::string(reference) +
           " AND " + a + ".context_id = target.context_id AND " + a + ".deleted = false AND (" + a + ".new = false OR " +
           a + ".sent_to_server = true))";
}

// The owning context is tested per row (a scalar subquery on its key, which the planner keeps as a
// filter): a join would let it sort every unsent row instead of walking the dirty-row index in the
// send order until the page is full.
Result<std::string> dirty_scope_condition(const SyncTableDef& table, bool deletes, const OutboxCollection& collection) {
    // Tables with their own user_id need no look at the context, for deletes and live rows alike.
    if (!table.owned_through_context) return std::string("target.user_id = $1::uuid");
    // Without a matching context the subquery yields NULL; COALESCE makes that a plain false, so
    // an orphaned row is left out.
    std::string out = "COALESCE((SELECT context.user_id = $1::uuid";
    // A live row also needs its context to be alive and either known to the server or part of this
    // batch. A delete is tested for ownership alone, so it can go out even when the context is
    // itself deleted.
    if (!deletes)
        out += " AND context.deleted = false AND (context.new = false OR context.sent_to_server = true OR " +
               TRY(sql_uuid_in_list("context.id", collection.batch_context_ids)) + ")";
    return out + " FROM context WHERE context.id = target.context_id), false)";
}

// Parent conditions for live rows, as lines that begin with AND and are appended to the scope
// condition. dirty_page leaves them out for deletes, which therefore do not wait for a parent.
Result<std::vector<std::string>> dirty_extra_conditions(const SyncTableDef& table, const OutboxCollection& collection) {
    std::vector<std::string> out;
    // A profile collected earlier in the same batch is enough here, which is why the scan records
    // profile ids as it takes them.
    if (table.key == "context")
        out.push_back("AND EXISTS (SELECT 1 FROM cef_profile profile WHERE profile.id = target.cef_profile_id AND "
                      "profile.deleted = false AND (profile.new = false OR profile.sent_to_server = true OR " +
                      TRY(sql_uuid_in_list("profile.id", collection.batch_profile_ids)) + "))");
    // A row outside any group passes. A group that is new and unsent holds its members back, even
    // if it was collected in this batch.
    if (table_depends_on(table, "canvas_group") && table_inserts_column(table, "group_id"))
        out.push_back("AND (target.group_id IS NULL OR EXISTS (SELECT 1 FROM canvas_group parent_group WHERE "
                      "parent_group.id = target.group_id AND parent_group.context_id = target.context_id AND "
                      "parent_group.deleted = false AND (parent_group.new = false OR parent_group.sent_to_server = true)))");
    // Events about other kinds of entity pass without a lookup; those about a canvas_app wait
    // until the app is accepted.
    if (table.key == "usage_event")
        out.push_back("AND (target.entity_type <> 'canvas_app' OR " +
                      accepted_parent_exists("canvas_app", "parent_app", "target.entity_id") + ")");
    else if (table.key == "canvas_split") {
        // Both sides must be accepted: a split with one unsent app stays behind.
        out.push_back("AND " + accepted_parent_exists("canvas_app", "left_app", "target.left_app_id"));
        out.push_back("AND " + accepted_parent_exists("canvas_app", "right_app", "target.right_app_id"));
    }
    return out;
}

// A position in the send order. The id separates rows that share an updated_at, and both parts are
// kept as the database's own text so they can be bound again for the next page without a
// conversion in between.
struct DirtyCursor {
    std::string updated_at;
    std::string id;
    bool operator==(const DirtyCursor&) const = default;
};

} // namespace

// The columns build_outbox_mutation reads from a row. The table's insert columns must include id,
// since the mutation's pk is read from it and nothing else adds it, and the list must not be empty
// because the next piece starts with a comma.
Result<std::string> dirty_row_select_list(const SyncTableDef& table, bool cursor) {
    std::string out;
    for (auto column : table.insert_columns) {
        if (!out.empty()) out += ", ";
        out += TRY(sync_select_item(table, column));
    }
    out += ", modified_columns, new, deleted";
    // The prefixed aliases keep the cursor values apart from the table's own columns, which may be
    // selected in another form.
    if (cursor) out += ", target.updated_at::text AS __sync_scan_updated_at, target.id::text AS __sync_scan_id";
    return out;
}

// An empty IN list is a syntax error in PostgreSQL, so no ids gives FALSE, which leaves the
// decision to the other branches of the OR it stands in. The set is ordered, so equal ids give
// equal text; scan_dirty_tables relies on that when it compares conditions.
Result<std::string> sql_uuid_in_list(std::string_view column, const std::set<std::string>& ids) {
    if (ids.empty()) return std::string("FALSE");
    const auto literals = TRY(sync_dependency_uuid_literals(ids));
    return fmt::format("{} IN ({})", column, fmt::join(literals, ", "));
}

// Accepts a JSON array or the PostgreSQL text form of an array: "{title,group_id}" loses its
// braces and splits into title and group_id. Quotes and escapes are not interpreted, so the text
// form suits plain column names. Null or another type gives an empty list, and array elements that
// are not strings are dropped.
std::vector<std::string> text_list_from_json(const Json* value) {
    std::vector<std::string> out;
    if (!value) return out;
    if (value->is_array()) {
        for (const auto& element : *value)
            if (element.is_string()) out.push_back(element.get<std::string>());
        return out;
    }
    if (!value->is_string()) return out;
    std::string_view text = value->get_ref<const std::string&>();
    while (!text.empty() && (text.front() == '{' || text.front() == '}')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '{' || text.back() == '}')) text.remove_suffix(1);
    // The piece after the last comma is added before the loop ends, so "{}" gives one empty
    // string, which equals no column name.
    while (true) {
        const auto comma = text.find(',');
        out.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return out;
}

// A column missing from the row is left out of the result, while one that holds null is kept as
// null; the two stay distinct in the mutation and its hash.
Json pick_row_columns(const Json& row, const std::vector<std::string>& names) {
    Json out = Json::object();
    for (const auto& name : names)
        if (auto it = row.find(name); it != row.end()) out[name] = *it;
    return out;
}

// The jsonb column may arrive as text still to be parsed or as an object already decoded; both are
// accepted, and anything else fails the scan.
Result<Json> dirty_row_json(const Json& row) {
    auto it = row.is_object() ? row.find("row_json") : row.end();
    if (!row.is_object() || it == row.end()) return fail("dirty row is missing row_json");
    if (it->is_string()) {
        auto parsed = parse_json(it->get<std::string>());
        if (!parsed) return fail(Error::wrap("failed to parse row_json", parsed.error()));
        return parsed;
    }
    if (it->is_object()) return *it;
    return fail("invalid row_json value");
}

// Answers no mutation when a changed row has nothing to send. The flags are tested in order:
// deleted wins over new, so a row created and deleted before it was ever sent becomes a delete,
// and modified_columns matters only for a row that is neither.
Result<std::optional<Json>> build_outbox_mutation(const SyncTableDef& table, const Json& row) {
    const std::string id = TRY(row_string_field(row, "id"));
    Json mutation = Json::object();
    mutation["pk"] = Json{{"id", id}};
    const bool deleted = json_field_is_true(row, "deleted");
    const bool is_new = json_field_is_true(row, "new");
    if (deleted) {
        mutation["op"] = "delete";
    } else if (is_new) {
        mutation["op"] = "insert";
        mutation["values"] = pick_row_columns(row, {table.insert_columns.begin(), table.insert_columns.end()});
    } else {
        auto it = row.find("modified_columns");
        const auto changed = text_list_from_json(it == row.end() ? nullptr : &*it);
        std::vector<std::string> send;
        // Keeps the changed columns the table allows in an update. With update columns group_id
        // and title and a changed list of title and synced, only title is sent.
        for (auto column : table.update_columns)
            if (std::find(changed.begin(), changed.end(), column) != changed.end()) send.emplace_back(column);
        // The row stays unsent in its table and the caller moves on to the next one; an update
        // without values is not built.
        if (send.empty()) return std::optional<Json>();
        std::vector<std::string> modified = send;
        // Sorted and without repeats, so the list does not depend on the order in which the table
        // names its columns.
        std::sort(modified.begin(), modified.end());
        modified.erase(std::unique(modified.begin(), modified.end()), modified.end());
        mutation["op"] = "update";
        mutation["values"] = pick_row_columns(row, send);
        mutation["modified_columns"] = modified;
    }
    // A fresh id for each build, so the same row collected twice gives different mutation texts.
    // The refused key is made from the table, op, pk and values, which this id does not touch.
    mutation["client_mutation_id"] = random::uuid_v4();
    mutation["table"] = std::string(table.key);
    return std::optional<Json>(std::move(mutation));
}

// Derives from a finished mutation the same four parts that make up a refused key. A delete
// carries no values, so its values_hash keeps its initial state.
Result<OutboxMutationKey> parse_outbox_mutation(const Json& mutation) {
    if (!mutation.is_object()) return fail("sync mutation must be an object");
    auto pk = mutation.find("pk");
    if (pk == mutation.end()) return fail("sync mutation is missing pk");
    OutboxMutationKey key;
    key.table = TRY(row_string_field(mutation, "table"));
    key.op = TRY(row_string_field(mutation, "op"));
    key.pk_hash = sync_digest(*pk);
    if (auto values = mutation.find("values"); values != mutation.end()) key.values_hash = sync_digest(*values);
    return key;
}

namespace {

Result<OutboxBlockedKeys> blocked_keys_of(Rows rows) {
    OutboxBlockedKeys out;
    for (auto m : TRY(read_blocked_outbox_mutations(std::move(rows))))
        out.insert({std::move(m.table_key), std::move(m.op), std::move(m.pk_hash), std::move(m.values_hash)});
    return out;
}

// The probe's column of a table and kind.
std::string dirty_probe_column(const SyncTableDef& table, bool deletes) {
    // Names the probe's output column and is used again to read the flag, so both sides must go
    // through this function. The table key context gives deleted_context and live_context.
    return (deletes ? "deleted_" : "live_") + std::string(table.key);
}

} // namespace

Result<OutboxBlockedKeys> read_outbox_blocked_keys(SyncSql& sql, const std::string& user_id) {
    return blocked_keys_of(TRY(sync_sql_query_rows(sql, kBlockedKeysSql, {user_id})));
}

// One statement with two flags per table, so a single row tells which scans are worth running. A
// subquery without a match yields NULL, which IS NOT NULL turns into false.
Result<std::string> dirty_tables_probe_sql(const std::vector<const SyncTableDef*>& tables) {
    std::string out = "SELECT ";
    for (std::size_t i = 0; i < tables.size(); ++i) {
        // The table name becomes part of the SQL text and cannot be bound as a parameter, so it is
        // checked first.
        TRY(sync_check_identifier(tables[i]->table));
        for (const bool deletes : {true, false}) {
            // Only the very first column, the deletes flag of the first table, goes without a
            // comma.
            if (i || !deletes) out += ", ";
            // The first row in the send order rather than EXISTS: the planner then walks the
            // dirty-row index, where an EXISTS may scan the heap past every row already sent.
            out += "(SELECT true FROM " + std::string(tables[i]->table) +
                   " target WHERE target.synced = false AND target.sent_to_server = false AND target.deleted = " +
                   (deletes ? "true" : "false") + (tables[i]->owned_through_context ? "" : " AND target.user_id = $1::uuid") +
                   " ORDER BY target.updated_at, target.id LIMIT 1) IS NOT NULL AS " + dirty_probe_column(*tables[i], deletes);
        }
    }
    return out;
}

namespace {

// One page of a table's dirty rows: the statement and, apart from the page size and the cursor,
// the conditions it was built with (those depend on the ids collected so far).
struct DirtyPage {
    std::string conditions;
    std::string statement;
    std::vector<Json> params;
    // The number of rows asked for. A result with fewer rows is how the scan knows that the table
    // is exhausted.
    std::size_t size = 0;
};

// Builds the statement without running it. The user is $1; $2 and $3 exist only when a cursor is
// given.
Result<DirtyPage> dirty_page(const std::string& user_id, const SyncTableDef& table, bool deletes,
                             const std::string& select, const OutboxCollection& collection,
                             const std::optional<DirtyCursor>& cursor, std::size_t page_size) {
    DirtyPage page;
    page.size = page_size;
    // The batch ids grow while the scan runs, so the conditions are built again for each page.
    page.conditions = "AND " + TRY(dirty_scope_condition(table, deletes, collection)) + "\n";
    if (!deletes)
        for (const auto& line : TRY(dirty_extra_conditions(table, collection))) page.conditions += line + "\n";
    page.statement = "SELECT to_jsonb(row_data) AS row_json\nFROM (\nSELECT " + select + "\nFROM " +
                     std::string(table.table) + " target\nWHERE target.synced = false\n" +
                     "AND target.sent_to_server = false\n" +
                     (deletes ? "AND target.deleted = true\n" : "AND target.deleted = false\n") + page.conditions;
    page.params.push_back(user_id);
    if (cursor) {
        // The pair is compared as a whole and strictly: after (10:00, b) come (10:00, c) and then
        // (10:01, a). Comparing updated_at alone would lose or repeat rows that share a timestamp
        // at a page border.
        page.statement += "AND (target.updated_at, target.id) > ($2::timestamptz, $3::uuid)\n";
        page.params.push_back(cursor->updated_at);
        page.params.push_back(cursor->id);
    }
    page.statement += "ORDER BY target.updated_at ASC, target.id ASC\nLIMIT " + std::to_string(page_size) + "\n) row_data";
    return page;
}

// Must run before dirty_page, which puts the table name into the statement unchecked.
Result<> check_dirty_mode(const SyncTableDef& table, std::string_view mode) {
    TRY(sync_check_identifier(table.table));
    if (mode != "delete" && mode != "non_delete") return fail("unsupported dirty operation filter " + std::string(mode));
    return {};
}

// The room left in the batch, but no less than the smallest page, as some rows read may be
// skipped. With a limit of 100 and 30 collected it is 70, or kOutboxMinPage if that is larger. The
// inner min keeps the unsigned subtraction from going below zero.
std::size_t dirty_page_size(const OutboxCollection& collection, std::size_t limit) {
    return std::max<std::size_t>(kOutboxMinPage, limit - std::min(limit, collection.mutations.size()));
}

// The table's scan; its first page is `ahead` when one was read ahead (of at least the size it
// names: a longer page only holds rows the next pages would bring, in the same order).
Result<> scan_dirty_table(SyncSql& sql, const std::string& user_id, const SyncTableDef& table, bool deletes,
                          const OutboxBlockedKeys& blocked, OutboxCollection& collection, std::size_t limit,
                          std::optional<std::pair<Rows, std::size_t>> ahead) {
    auto done = [&] { return collection.full || collection.mutations.size() >= limit; };
    if (done()) return {};
    const std::string select = TRY(dirty_row_select_list(table, true));

    std::optional<DirtyCursor> cursor;
    while (true) {
        Rows rows;
        std::size_t page_size = 0;
        if (ahead) {
            rows = std::move(ahead->first);
            page_size = ahead->second;
            // The page read ahead serves once; later turns of the loop query from the cursor.
            ahead.reset();
        } else {
            auto page = TRY(dirty_page(user_id, table, deletes, select, collection, cursor, dirty_page_size(collection, limit)));
            rows = TRY(sync_sql_query_rows(sql, page.statement, page.params));
            page_size = page.size;
        }
        if (rows.empty()) return {};

        std::optional<DirtyCursor> page_cursor;
        for (const auto& result_row : rows) {
            const Json row = TRY(dirty_row_json(result_row));
            // Set before the row can be skipped, so a page of nothing but skipped rows still moves
            // the scan forward.
            page_cursor = DirtyCursor{TRY(row_string_field(row, "__sync_scan_updated_at")),
                                      TRY(row_string_field(row, "__sync_scan_id"))};
            auto mutation = TRY(build_outbox_mutation(table, row));
            if (!mutation) continue;
            // The texts are made before the checks because these need them: the hashes for the
            // refused key, the length for the body limit.
            auto texts = TRY(outbox_mutation_texts(*mutation));
            if (blocked.contains({std::string(table.key), (*mutation)["op"].get<std::string>(), texts.pk_hash, texts.values_hash}))
                continue;
            const std::uint64_t length = texts.text.size();
            // The first mutation is taken whatever its size. Otherwise one larger than the limit
            // would leave the batch empty on every run and block all rows behind it.
            const bool first = collection.mutations.empty();
            if (!first &&
                outbox_saturating_add(outbox_saturating_add(outbox_saturating_add(kOutboxEnvelopeBytes, collection.payload_bytes), 1),
                                      length) > kOutboxBodyLimit) {
                // The scan ends at the first mutation that does not fit, and the flag stops the
                // later tables too; no smaller row is looked for to fill the gap.
                collection.full = true;
                return {};
            }
            // Remembers the parents now in the batch, so that pages built from here on admit their
            // children. A deleted parent is not recorded, as it must not let live children
            // through.
            if (!deletes) {
                const std::string id = TRY(row_string_field(row, "id"));
                if (table.key == "context") collection.batch_context_ids.insert(id);
                if (table.key == "cef_profile") collection.batch_profile_ids.insert(id);
            }
            // Counts the comma between mutations: texts of 400 and 300 bytes make 400 and then
            // 701. The limit check adds the same comma.
            collection.payload_bytes = outbox_saturating_add(collection.payload_bytes, length + (first ? 0 : 1));
            collection.mutations.push_back(std::move(*mutation));
            // Pushed together with the mutation, so equal indexes in the two lists belong to the
            // same mutation.
            collection.texts.push_back(std::move(texts));
            if (done()) return {};
        }
        if (!page_cursor) return fail("dirty outbox scan page did not produce a cursor");
        // A page that ends where the one before it ended would repeat forever, so the scan fails
        // instead.
        if (cursor && *page_cursor == *cursor) return fail("dirty outbox scan cursor did not advance");
        // A short page was the last one, which saves a query that would find nothing.
        if (rows.size() < page_size) return {};
        cursor = std::move(page_cursor);
    }
}

// The scans of `tables` for one kind, in order. The first pages of the tables not yet scanned are
// read in one round trip, built with the ids collected so far; a table whose conditions have
// changed by its turn (an earlier table added ids they name) is read again, with those after it.
Result<> scan_dirty_tables(SyncSql& sql, const std::string& user_id, const std::vector<const SyncTableDef*>& tables,
                           bool deletes, const OutboxBlockedKeys& blocked, OutboxCollection& collection,
                           std::size_t limit) {
    // The first table not yet scanned. A round always scans at least its first table, because the
    // check for changed conditions starts with the second, so the outer loop comes to an end.
    std::size_t next = 0;
    while (next < tables.size() && !collection.full && collection.mutations.size() < limit) {
        std::vector<DirtyPage> pages;
        std::vector<SyncStatement> statements;
        for (std::size_t i = next; i < tables.size(); ++i) {
            TRY(check_dirty_mode(*tables[i], deletes ? "delete" : "non_delete"));
            // The first table's page is the one its scan would read; later ones read no more
            // than the smallest page until their turn shows whether they are needed.
            const std::size_t size = i == next ? dirty_page_size(collection, limit) : kOutboxMinPage;
            pages.push_back(TRY(dirty_page(user_id, *tables[i], deletes, TRY(dirty_row_select_list(*tables[i], true)),
                                           collection, std::nullopt, size)));
        }
        for (const auto& page : pages) statements.push_back({page.statement, page.params, true});
        // Results come back in the order of the statements, so results[k] belongs to pages[k].
        auto results = TRY(sync_sql_run_together(sql, std::move(statements)));
        for (std::size_t k = 0; k < pages.size(); ++k, ++next) {
            if (collection.full || collection.mutations.size() >= limit) return {};
            const auto& table = *tables[next];
            if (k > 0) {
                // Only the conditions are compared, so the column list and page size are left
                // blank and this statement is never run. Conditions for deletes do not use the
                // collected ids, so deletes need just one round.
                const auto now = TRY(dirty_page(user_id, table, deletes, "", collection, std::nullopt, 0));
                // Taking a context, for instance, turns FALSE into an IN list in the conditions of
                // tables owned through one, and the page read before would miss its children.
                // Leaving here skips the increment, so next still names this table and the new
                // round begins with it.
                if (now.conditions != pages[k].conditions) break; // read again with what was collected
            }
            TRY(scan_dirty_table(sql, user_id, table, deletes, blocked, collection, limit,
                                 std::make_pair(std::move(results[k]), pages[k].size)));
        }
    }
    return {};
}

} // namespace

// Makes the canonical text once, for measuring against the body limit and for the stored request.
// The checks on pk, table and op match those of parse_outbox_mutation.
Result<OutboxMutationTexts> outbox_mutation_texts(const Json& mutation) {
    if (!mutation.is_object()) return fail("sync mutation must be an object");
    auto pk = mutation.find("pk");
    if (pk == mutation.end()) return fail("sync mutation is missing pk");
    TRY(row_string_field(mutation, "table"));
    TRY(row_string_field(mutation, "op"));
    OutboxMutationTexts out;
    out.text = json_canonical_text(mutation);
    out.pk_text = json_canonical_text(*pk);
    out.pk_hash = sync_text_digest(out.pk_text);
    if (auto values = mutation.find("values"); values != mutation.end()) out.values_hash = sync_digest(*values);
    return out;
}

// Scans a single table with nothing read ahead. A collection that is already full returns before
// the mode is checked, so an unknown mode goes unreported then.
Result<> scan_dirty_rows(SyncSql& sql, const std::string& user_id, const SyncTableDef& table, std::string_view mode,
                         const OutboxBlockedKeys& blocked, OutboxCollection& collection, std::size_t limit) {
    if (collection.full || collection.mutations.size() >= limit) return {};
    TRY(check_dirty_mode(table, mode));
    return scan_dirty_table(sql, user_id, table, mode == "delete", blocked, collection, limit, std::nullopt);
}

// A limit below 1 answers an empty batch without a query, which also makes the cast to an unsigned
// size sound; a large one is cut to kOutboxMutationLimit.
Result<CollectedOutboxMutations> collect_outbox_batch(SyncSql& sql, const std::string& user_id, std::int64_t limit) {
    if (limit < 1) return CollectedOutboxMutations{};
    const std::size_t effective = std::min<std::size_t>(static_cast<std::size_t>(limit), kOutboxMutationLimit);
    std::vector<const SyncTableDef*> order;
    for (const auto& level : TRY(sync_tables_in_order()))
        for (const auto* table : level) order.push_back(table);
    // The refused keys, and which tables hold unsent rows of each kind at all (the user's, or of any
    // context for the tables owned through one; read through the dirty-row indexes): a table
    // without any is not scanned, as its scan would find nothing.
    const std::string probe = TRY(dirty_tables_probe_sql(order));
    // Both reads share one round trip; read[0] holds the refused keys and read[1] the single row
    // of flags.
    auto read = TRY(sync_sql_run_together(sql, {{kBlockedKeysSql, {user_id}, true}, {probe, {user_id}, true}}));
    const auto blocked = TRY(blocked_keys_of(std::move(read[0])));
    const Json flags = read[1].empty() ? Json::object() : read[1][0];
    // Keeps the parents-first order of the tables while leaving out those without unsent rows of
    // this kind.
    auto dirty = [&](bool deletes) {
        std::vector<const SyncTableDef*> out;
        for (const auto* table : order)
            if (json_field_is_true(flags, dirty_probe_column(*table, deletes))) out.push_back(table);
        return out;
    };
    OutboxCollection collection;
    // Deletes children first, then inserts and updates parents first.
    auto deleted = dirty(true);
    // Both passes share the limit and the byte count, so enough deletes can fill the batch and
    // leave the live rows for the next one.
    TRY(scan_dirty_tables(sql, user_id, {deleted.rbegin(), deleted.rend()}, true, blocked, collection, effective));
    TRY(scan_dirty_tables(sql, user_id, dirty(false), false, blocked, collection, effective));
    return CollectedOutboxMutations{std::move(collection.mutations), std::move(collection.texts)};
}

// The same collection for callers that need the mutations without their texts.
Result<std::vector<Json>> collect_outbox_mutations(SyncSql& sql, const std::string& user_id, std::int64_t limit) {
    return std::move(TRY(collect_outbox_batch(sql, user_id, limit)).mutations);
}

} // namespace merivane::db
