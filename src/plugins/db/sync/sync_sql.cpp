/*
 * Runs sync statements on the given executor, reduces their rows to the form the caller wants, and
 * puts failures under the fixed sync texts. The single-row, flag and text queries all go through
 * sync_sql_query_rows. A second group of helpers reads JSON fields leniently or strictly, and a
 * third writes canonical JSON and hashes it. The digests rely on write_canonical sorting object
 * keys, so values that differ only in member order get the same digest.
 */
#include "plugins/db/sync/sync_sql.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <optional>

#include "support/hex.hpp"

namespace merivane::db {
namespace {

// Picks the value with the lowest key, not the first one selected: a row {"b": 1, "a": 2} gives 2.
// The pointer refers into rows, which must outlive its use.
const Json* sync_first_column(const Rows& rows) {
    if (rows.empty() || !rows[0].is_object() || rows[0].empty()) return nullptr;
    const Json* lowest = nullptr;
    std::string lowest_key;
    for (auto it = rows[0].begin(); it != rows[0].end(); ++it) {
        if (!lowest || it.key() < lowest_key) {
            lowest = &it.value();
            lowest_key = it.key();
        }
    }
    return lowest;
}

// Scalars in the serializer's compact form (invalid UTF-8 replaced), all through one serializer
// writing into the text, made for the first leaf that needs it; a string of plain printable ASCII
// is quoted as it is.
class CanonicalLeaves {
public:
    // The serializer writes to the string given here, while plain strings go to the out argument
    // of each call. Both must be the same string, or the text would be split between two places.
    explicit CanonicalLeaves(std::string& out) : out_(out) {}
    void write(const Json& value, std::string& out) {
        if (value.is_string() && write_plain(value.get_ref<const std::string&>(), out)) return;
        serializer().dump(value, false, false, 0);
    }
    void write_string(const std::string& text, std::string& out) {
        if (!write_plain(text, out)) serializer().dump(Json(text), false, false, 0);
    }

private:
    static bool write_plain(const std::string& text, std::string& out) {
        auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; };
        // The whole text is tested before anything is appended, so a false answer leaves out
        // untouched for the serializer.
        if (!std::all_of(text.begin(), text.end(), plain)) return false;
        out += '"';
        out += text;
        out += '"';
        return true;
    }
    nlohmann::detail::serializer<Json>& serializer() {
        if (!serializer_)
            serializer_.emplace(std::make_shared<nlohmann::detail::output_string_adapter<char, std::string>>(out_), ' ',
                                Json::error_handler_t::replace);
        return *serializer_;
    }
    std::string& out_;
    std::optional<nlohmann::detail::serializer<Json>> serializer_;
};

// Recurses through objects and arrays and leaves scalars to CanonicalLeaves. Array order is kept,
// as it is part of the value: {"b":1,"a":[2,1]} becomes {"a":[2,1],"b":1}.
void write_canonical(const Json& value, std::string& out, CanonicalLeaves& leaves) {
    if (value.is_object()) {
        // Holds pointers to the keys and values, so sorting copies neither; they stay valid
        // because value is not changed meanwhile.
        std::vector<std::pair<const std::string*, const Json*>> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(&it.key(), &it.value());
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
        out += '{';
        bool first = true;
        for (const auto& [key, member] : members) {
            if (!first) out += ',';
            first = false;
            // Keys and string values differ on invalid UTF-8: a key makes dump() throw, while a
            // value has the bad bytes replaced.
            sync_append_json_string(*key, out);
            out += ':';
            write_canonical(*member, out, leaves);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            write_canonical(element, out, leaves);
        }
        out += ']';
    } else {
        leaves.write(value, out);
    }
}

} // namespace

void sync_append_json_string(const std::string& text, std::string& out) {
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            // Nothing has been appended yet, so the dump supplies the complete string, quotes
            // included.
            out += Json(text).dump();
            return;
        }
    }
    out += '"';
    out += text;
    out += '"';
}

Result<Rows> sync_sql_query_rows(SyncSql& sql, std::string_view statement, const std::vector<Json>& params) {
    auto rows = sql.db_query_cached(statement, params);
    if (!rows) return fail(Error::wrap(kSyncQueryFailed, rows.error()));
    return rows;
}

Result<> sync_sql_execute(SyncSql& sql, std::string_view statement, const std::vector<Json>& params) {
    auto rows = sql.db_query_cached(statement, params);
    if (!rows) return fail(Error::wrap(kSyncExecuteFailed, rows.error()));
    return {};
}

// Takes the statements by value so that their parameters can be moved into the steps. On an error
// the rows of steps that did succeed are not returned.
Result<std::vector<Rows>> sync_sql_run_together(SyncSql& sql, std::vector<SyncStatement> statements) {
    std::vector<PgStep> steps;
    steps.reserve(statements.size());
    for (auto& s : statements)
        steps.push_back(PgStep{std::string(s.sql), std::move(s.params), true, s.reads ? kSyncQueryFailed : kSyncExecuteFailed});
    auto out = sql.db_query_cached_together(std::move(steps));
    if (out.error) return fail(std::move(*out.error));
    return std::move(out.rows);
}

// No row is a success with an empty optional, which lets callers tell "not there" from a failed
// query. Rows after the first are dropped.
Result<std::optional<Json>> sync_sql_query(SyncSql& sql, std::string_view statement, const std::vector<Json>& params) {
    auto rows = TRY(sync_sql_query_rows(sql, statement, params));
    if (rows.empty()) return std::optional<Json>();
    return std::optional<Json>(std::move(rows[0]));
}

// Stricter than json_value_is_true: the text "t", null and an empty result all give false.
Result<bool> sync_sql_query_flag(SyncSql& sql, std::string_view statement, const std::vector<Json>& params) {
    auto rows = TRY(sync_sql_query_rows(sql, statement, params));
    const Json* value = sync_first_column(rows);
    return value && value->is_boolean() && value->get<bool>();
}

Result<std::optional<std::string>> sync_sql_query_text(SyncSql& sql, std::string_view statement,
                                                       const std::vector<Json>& params) {
    auto rows = TRY(sync_sql_query_rows(sql, statement, params));
    const Json* value = sync_first_column(rows);
    if (!value || !value->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(value->get<std::string>());
}

// The third argument of set_config limits the setting to the current transaction, so it has to be
// called inside the transaction it is meant for. set_config takes text, hence "true" and "false"
// as strings.
Result<> sync_sql_set_local(SyncSql& sql, const std::string& name, bool value) {
    auto r = sql.db_query_cached("SELECT set_config($1, $2, true)", {Json(name), Json(value ? "true" : "false")});
    if (!r) return fail(Error::wrap(kSyncSetLocalFailed, r.error()));
    return {};
}

// An empty string counts as present here, unlike in json_string_value, which treats it as nothing.
Result<std::string> row_string_field(const Json& row, std::string_view name) {
    if (row.is_object()) {
        auto it = row.find(std::string(name));
        if (it != row.end() && it->is_string()) return it->get<std::string>();
    }
    return fail("missing or invalid string field " + std::string(name));
}

std::optional<std::string> json_string_value(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    auto text = value->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> json_string_value(const Json& object, std::string_view name) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(std::string(name));
    return it == object.end() ? std::nullopt : json_string_value(&*it);
}

bool json_value_is_true(const Json* value) {
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        // Other spellings, such as "True" or "1", count as false.
        return text == "t" || text == "T" || text == "true" || text == "TRUE";
    }
    return false;
}

bool json_field_is_true(const Json& object, std::string_view name) {
    if (!object.is_object()) return false;
    auto it = object.find(std::string(name));
    return it != object.end() && json_value_is_true(&*it);
}

std::string json_canonical_text(const Json& value) {
    std::string out;
    CanonicalLeaves leaves(out);
    write_canonical(value, out, leaves);
    return out;
}

// SHA-256 gives 32 bytes, so the result is "sha256:" followed by 64 hex digits, 71 characters in
// all.
std::string sync_text_digest(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    return "sha256:" + hex::lower({digest, length});
}

std::string sync_digest(const Json& value) { return sync_text_digest(json_canonical_text(value)); }

// Must stay equal to sync_digest of the object {"id": id}, since either may be used for the same
// row. The id "ab" is hashed as {"id":"ab"}.
std::string sync_row_pk_hash(const std::string& id) {
    // The canonical text of {"id": id}, written without building the object.
    std::string text = "{\"id\":";
    // The serializer appends to text, so the prefix already written stays in place.
    CanonicalLeaves leaves(text);
    leaves.write_string(id, text);
    text += '}';
    return sync_text_digest(text);
}

// A string is always taken as encoded JSON: the text "5" becomes the number 5, and a text that
// does not parse is an error.
Result<Json> parse_stored_json(const Json& value) {
    if (!value.is_string()) return value;
    auto parsed = parse_json(value.get<std::string>());
    if (!parsed) return fail(Error::wrap("failed to parse stored JSON", parsed.error()));
    return parsed;
}

} // namespace merivane::db
