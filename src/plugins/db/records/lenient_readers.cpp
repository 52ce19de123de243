/*
 * Turns JSON query rows into plain values, looking up each column by its name. Two styles live
 * side by side: the display readers put empty text or an empty object in place of bad data or skip
 * the row, while the sync and avatar readers stop at the first bad row and return an error without
 * the rows read so far. No reader keeps state between calls, and an empty row list gives an empty
 * result.
 */
#include "plugins/db/records/lenient_readers.hpp"

#include <string_view>

namespace merivane::db {
namespace {

// A null column counts as invalid too, because null is not a string. The strict readers check that
// the row is an object first, so that case gets their own error text.
Result<std::string> required_text(const Json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || !it->is_string()) return fail(std::string("missing or invalid string field ") + key);
    return it->get<std::string>();
}

} // namespace

// Yields one preview per row in the query's order, so a malformed row shows up with empty fields
// and is not dropped.
std::vector<CanvasAppPreview> read_canvas_app_previews(std::vector<Json> rows) {
    std::vector<CanvasAppPreview> out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out.push_back({row_text_or_empty(r, "context_id"), row_text_or_empty(r, "app_id"), row_text_or_empty(r, "icon")});
    return out;
}

std::vector<SearchHistoryEntry> read_search_history_entries(std::vector<Json> rows) {
    std::vector<SearchHistoryEntry> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back({row_text_or_empty(r, "id"), row_text_or_empty(r, "query"), row_text_or_empty(r, "created_at")});
    return out;
}

std::vector<std::string> read_relevant_search_history(std::vector<Json> rows) {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(row_text_or_empty(r, "query"));
    return out;
}

// Rows without a string id are skipped, and repeated ids collapse in the set, so the result can be
// smaller than the row count.
std::set<std::string> read_client_batch_ids(std::vector<Json> rows) {
    std::set<std::string> out;
    for (const auto& r : rows)
        if (r.is_object() && r.contains("client_batch_id") && r["client_batch_id"].is_string()) out.insert(r["client_batch_id"]);
    return out;
}

// A row that is not an object is replaced by an empty one, which keeps the count and positions
// equal to those of the input.
std::vector<Json> read_live_snapshot_rows(std::vector<Json> rows) {
    std::vector<Json> out;
    out.reserve(rows.size());
    for (auto& r : rows) out.push_back(r.is_object() ? std::move(r) : Json::object());
    return out;
}

Result<std::vector<std::string>> read_restored_sync_rows(std::vector<Json> rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        if (!r.is_object()) return fail("restored sync row must be an object");
        out.push_back(TRY(required_text(r, "id")));
    }
    return out;
}

// Pairs are (id, client mutation id) in row order; duplicates are kept.
Result<std::vector<std::pair<std::string, std::string>>> read_outbox_mutation_ids(std::vector<Json> rows) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : rows) {
        if (!r.is_object()) return fail("sync shape state row must be object");
        auto id = TRY(required_text(r, "id"));
        auto mutation = TRY(required_text(r, "client_mutation_id"));
        out.emplace_back(std::move(id), std::move(mutation));
    }
    return out;
}

Result<std::set<BlockedOutboxMutation>> read_blocked_outbox_mutations(std::vector<Json> rows) {
    std::set<BlockedOutboxMutation> out;
    for (const auto& r : rows) {
        if (!r.is_object()) return fail("blocked outbox mutation row must be object");
        auto hash = r.find("values_hash");
        // The column has to be present, but may be null: null leaves the hash unset, while a
        // missing key or a number fails the read.
        if (hash == r.end() || !(hash->is_null() || hash->is_string()))
            return fail("blocked outbox mutation has invalid values_hash");
        BlockedOutboxMutation m;
        if (hash->is_string()) m.values_hash = hash->get<std::string>();
        m.table_key = TRY(required_text(r, "table_key"));
        m.op = TRY(required_text(r, "op"));
        m.pk_hash = TRY(required_text(r, "pk_hash"));
        // The set compares all four fields, so equal rows collapse, yet a row with a null hash and
        // one with a hash stay two entries.
        out.insert(std::move(m));
    }
    return out;
}

Result<std::map<std::string, std::string>> read_messenger_avatars(std::vector<Json> rows) {
    std::map<std::string, std::string> out;
    for (const auto& r : rows) {
        if (!r.is_object()) return fail("messenger avatar row is not an object");
        std::string values[2];
        const char* keys[2] = {"ref", "url"};
        // Both columns are checked before the map is touched; index 0 is the key and index 1 the
        // url stored under it.
        for (int i = 0; i < 2; ++i) {
            auto it = r.find(keys[i]);
            if (it == r.end() || !it->is_string()) return fail(std::string("global search row has invalid ") + keys[i]);
            values[i] = it->get<std::string>();
        }
        out[values[0]] = values[1]; // a later row replaces the url
    }
    return out;
}

} // namespace merivane::db
