#include "plugins/db/engine/pg_connection.hpp"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace merivane::db {
namespace {

// Type oids of pg_type.h, stable across server versions.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701,
              kNumeric = 1700, kJson = 114, kJsonb = 3802;

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

Json column_value(const PGresult* res, int row, int col) {
    if (PQgetisnull(res, row, col)) return nullptr;
    const char* text = PQgetvalue(res, row, col);
    switch (PQftype(res, col)) {
    case kBool:
        return text[0] == 't';
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid:
        return static_cast<std::int64_t>(std::strtoll(text, nullptr, 10));
    case kFloat4:
    case kFloat8:
    case kNumeric: {
        double d = std::strtod(text, nullptr);
        return d;
    }
    case kJson:
    case kJsonb: {
        auto parsed = parse_json(text);
        if (parsed) return std::move(*parsed);
        return std::string(text);
    }
    default:
        return std::string(text, static_cast<std::size_t>(PQgetlength(res, row, col)));
    }
}

// Column names with their indexes in byte-wise name order, whatever the select list's order.
std::vector<std::pair<std::string, int>> sorted_columns(const PGresult* res) {
    const int n_cols = PQnfields(res);
    std::vector<std::pair<std::string, int>> columns;
    columns.reserve(static_cast<std::size_t>(n_cols));
    for (int c = 0; c < n_cols; ++c) columns.emplace_back(PQfname(res, c), c);
    std::stable_sort(columns.begin(), columns.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return columns;
}

Json row_of(const PGresult* res, int r, const std::vector<std::pair<std::string, int>>& columns) {
    Json row = Json::object();
    for (const auto& [name, c] : columns) row[name] = column_value(res, r, c);
    return row;
}

Rows rows_of(const PGresult* res) {
    const int n_rows = PQntuples(res);
    const auto columns = sorted_columns(res);
    Rows rows;
    rows.reserve(static_cast<std::size_t>(n_rows));
    for (int r = 0; r < n_rows; ++r) rows.push_back(row_of(res, r, columns));
    return rows;
}

} // namespace

std::string pg_error_text(const char* text) {
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    if (s.empty()) s = "unknown database error";
    return s;
}

std::optional<std::string> pg_param_text(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    return value.dump();
}

Result<std::unique_ptr<PgConnection>> PgConnection::connect(const PgEndpoint& endpoint) {
    const char* keys[] = {"host", "port", "dbname", "user", "client_encoding", "application_name", "options", nullptr};
    const char* values[] = {endpoint.socket_dir.c_str(), endpoint.port.c_str(), endpoint.database.c_str(),
                            endpoint.user.c_str(), "UTF8", "merivane", endpoint.options.c_str(), nullptr};
    pg_conn* conn = PQconnectdbParams(keys, values, 0);
    if (conn == nullptr) return fail("out of memory while connecting");
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string text = pg_error_text(PQerrorMessage(conn));
        PQfinish(conn);
        return fail(text);
    }
    // Quiet notices (NOTICE: extension already exists and the like).
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    return std::unique_ptr<PgConnection>(new PgConnection(conn));
}

PgConnection::~PgConnection() {
    if (conn_) PQfinish(conn_);
}

Result<> PgConnection::usable() const {
    if (conn_ == nullptr) return fail("connection is closed");
    if (PQstatus(conn_) != CONNECTION_OK) return fail("connection to the embedded DB server was lost");
    return {};
}

Error PgConnection::last_error() const { return Error(pg_error_text(PQerrorMessage(conn_))); }

Result<Rows> PgConnection::query(std::string_view sql, const std::vector<Json>& params) {
    TRY(usable());
    std::vector<std::optional<std::string>> texts;
    texts.reserve(params.size());
    for (const auto& p : params) texts.push_back(pg_param_text(p));
    std::vector<const char*> values;
    values.reserve(texts.size());
    for (const auto& t : texts) values.push_back(t ? t->c_str() : nullptr);
    const std::string text(sql);
    ResultPtr res(PQexecParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                               nullptr, nullptr, 0));
    deliver_notifications();
    if (!res) return fail(last_error());
    const auto status = PQresultStatus(res.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        return fail(pg_error_text(PQresultErrorMessage(res.get())));
    return rows_of(res.get());
}

Result<> PgConnection::exec_script(std::string_view sql) {
    TRY(usable());
    const std::string text(sql);
    if (!PQsendQuery(conn_, text.c_str())) return fail(last_error());
    std::optional<Error> first_error;
    while (PGresult* raw = PQgetResult(conn_)) {
        ResultPtr res(raw);
        const auto status = PQresultStatus(raw);
        if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY && !first_error)
            first_error = Error(pg_error_text(PQresultErrorMessage(raw)));
    }
    deliver_notifications();
    if (first_error) return fail(*first_error);
    return {};
}

Result<Rows> PgConnection::query_then_discard(std::string_view sql, const std::vector<Json>& params,
                                             const ResultLimits& limits) {
    TRY(usable());
    std::vector<std::optional<std::string>> texts;
    texts.reserve(params.size());
    for (const auto& p : params) texts.push_back(pg_param_text(p));
    std::vector<const char*> values;
    values.reserve(texts.size());
    for (const auto& t : texts) values.push_back(t ? t->c_str() : nullptr);
    const std::string text(sql);

    // statement, Sync, DISCARD ALL, Sync: the Sync between them ends the statement's implicit
    // transaction, which DISCARD ALL must run outside of.
    auto broken = [&](Error error) -> Result<Rows> {
        (void)close();
        return fail(std::move(error));
    };
    if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF && !PQenterPipelineMode(conn_)) return broken(last_error());
    if (!PQsendQueryParams(conn_, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                           nullptr, 0) ||
        !PQsetSingleRowMode(conn_) || !PQpipelineSync(conn_) || !PQsendQueryParams(conn_, "DISCARD ALL", 0, nullptr, nullptr, nullptr, nullptr, 0) ||
        !PQpipelineSync(conn_))
        return broken(last_error());

    Rows rows;
    std::size_t bytes = 0;
    std::optional<Error> failure;
    bool reset = false; // the session could not be brought back: close the connection
    std::vector<std::pair<std::string, int>> columns;
    // The statement's results up to its end (a null result).
    for (;;) {
        ResultPtr res(PQgetResult(conn_));
        if (!res) break;
        switch (PQresultStatus(res.get())) {
        case PGRES_SINGLE_TUPLE: {
            if (columns.empty()) columns = sorted_columns(res.get());
            for (int c = 0; c < PQnfields(res.get()); ++c) bytes += static_cast<std::size_t>(PQgetlength(res.get(), 0, c));
            if (rows.size() + 1 > limits.max_rows) {
                failure = Error(fmt::format("read-only query result exceeds the limit of {} rows", limits.max_rows));
            } else if (bytes > limits.max_bytes) {
                failure = Error(fmt::format("read-only query result exceeds the limit of {} bytes", limits.max_bytes));
            } else {
                rows.push_back(row_of(res.get(), 0, columns));
            }
            // Over the limits: stop instead of reading all the statement still sends.
            if (failure) return broken(*failure);
            break;
        }
        case PGRES_TUPLES_OK:
        case PGRES_COMMAND_OK:
            break;
        case PGRES_EMPTY_QUERY:
            failure = Error("read-only query is empty");
            reset = true;
            break;
        case PGRES_FATAL_ERROR:
            if (!failure) failure = Error(pg_error_text(PQresultErrorMessage(res.get())));
            break;
        default: // COPY and anything else that is not rows
            return broken(Error("read-only query must return rows"));
        }
    }
    // Sync, DISCARD ALL (null-terminated), Sync.
    const ExecStatusType expected[] = {PGRES_PIPELINE_SYNC, PGRES_COMMAND_OK, PGRES_PIPELINE_SYNC};
    for (std::size_t step = 0; step < std::size(expected); ++step) {
        ResultPtr res(PQgetResult(conn_));
        if (!res || PQresultStatus(res.get()) != expected[step]) {
            reset = true;
            break;
        }
        if (expected[step] == PGRES_COMMAND_OK) {
            ResultPtr end(PQgetResult(conn_));
            if (end) {
                reset = true;
                break;
            }
        }
    }
    if (reset || PQtransactionStatus(conn_) != PQTRANS_IDLE) (void)close();
    if (failure) return fail(*failure);
    if (conn_ == nullptr) return fail("read-only query left the session in a state it cannot leave");
    return rows;
}

Result<> PgConnection::listen(const std::string& channel, NotifyCallback callback) {
    TRY(usable());
    auto& callbacks = listeners_[channel];
    if (callbacks.empty()) {
        // The channel is an identifier, not a value: quote it with the library's own escaping.
        char* quoted = PQescapeIdentifier(conn_, channel.data(), channel.size());
        if (quoted == nullptr) {
            listeners_.erase(channel);
            return fail(last_error());
        }
        std::string statement = std::string("LISTEN ") + quoted;
        PQfreemem(quoted);
        if (auto r = exec_script(statement); !r) {
            listeners_.erase(channel);
            return fail(r.error());
        }
    }
    callbacks.push_back(std::move(callback));
    return {};
}

void PgConnection::deliver_notifications() {
    if (conn_ == nullptr) return;
    PQconsumeInput(conn_);
    while (PGnotify* n = PQnotifies(conn_)) {
        std::string channel = n->relname;
        std::string payload = n->extra ? n->extra : "";
        PQfreemem(n);
        auto it = listeners_.find(channel);
        if (it == listeners_.end()) continue;
        for (auto& cb : it->second) cb(payload);
    }
}

Result<> PgConnection::close() {
    if (conn_ == nullptr) return {};
    const bool was_ok = PQstatus(conn_) == CONNECTION_OK;
    std::string text = pg_error_text(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    listeners_.clear();
    if (!was_ok) return fail(text);
    return {};
}

bool PgConnection::is_broken() const { return conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK; }

int PgConnection::backend_pid() const { return conn_ ? PQbackendPID(conn_) : 0; }

} // namespace merivane::db

namespace merivane::db {
std::string quote_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}
} // namespace merivane::db
