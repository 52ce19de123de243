#include "plugins/db/engine/pg_connection.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "support/threads/spin_until.hpp"

namespace merivane::db {
namespace {

// Type oids of pg_type.h, stable across server versions.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701,
              kNumeric = 1700, kJson = 114, kJsonb = 3802, kTimestamp = 1114, kTimestamptz = 1184;

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// The server's ISO text of a timestamp ("2025-01-31 08:15:02.123+00") in the form to_jsonb
// writes ("2025-01-31T08:15:02.123+00:00"), so a column reads the same from a query and from a
// change-log row. Special values and BC dates are kept as the server wrote them.
std::string json_timestamp_text(std::string text, bool with_zone) {
    const auto space = text.find(' ');
    if (space == std::string::npos || text.ends_with(" BC")) return text;
    text[space] = 'T';
    if (!with_zone) return text;
    const auto sign = text.find_last_of("+-");
    if (sign == std::string::npos || sign < space) return text;
    if (text.size() - sign == 3) text += ":00"; // hours only
    return text;
}

PgColumnKind column_kind(Oid type, bool json_as_text) {
    switch (type) {
    case kBool: return PgColumnKind::boolean;
    case kInt2:
    case kInt4:
    case kInt8:
    case kOid: return PgColumnKind::integer;
    case kFloat4:
    case kFloat8:
    case kNumeric: return PgColumnKind::number;
    case kTimestamp:
    case kTimestamptz: return PgColumnKind::timestamp;
    case kJson:
    case kJsonb: return json_as_text ? PgColumnKind::text : PgColumnKind::json;
    default: return PgColumnKind::text;
    }
}

Json column_value(const PGresult* res, int row, int col, bool json_as_text) {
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
    case kTimestamp:
    case kTimestamptz:
        return json_timestamp_text(std::string(text, static_cast<std::size_t>(PQgetlength(res, row, col))),
                                   PQftype(res, col) == kTimestamptz);
    case kJson:
    case kJsonb: {
        if (json_as_text) return std::string(text, static_cast<std::size_t>(PQgetlength(res, row, col)));
        auto parsed = parse_json(text);
        if (parsed) return std::move(*parsed);
        return std::string(text);
    }
    default:
        return std::string(text, static_cast<std::size_t>(PQgetlength(res, row, col)));
    }
}

// Column names with their indexes in byte-wise name order, whatever the select list's order; of
// a name given twice, the later column is the one kept, as assigning each in turn would leave it.
// The names are the result's own texts, valid while it is: the indexes are sorted by them (stable,
// in place: a result has few columns).
std::vector<std::pair<const char*, int>> sorted_column_names(const PGresult* res) {
    const int n_cols = PQnfields(res);
    std::vector<std::pair<const char*, int>> order;
    order.reserve(static_cast<std::size_t>(n_cols));
    for (int c = 0; c < n_cols; ++c) order.emplace_back(PQfname(res, c), c);
    const auto before = [](const auto& a, const auto& b) { return std::strcmp(a.first, b.first) < 0; };
    if (order.size() <= 32) {
        for (std::size_t i = 1; i < order.size(); ++i) {
            const auto item = order[i];
            std::size_t j = i;
            for (; j > 0 && before(item, order[j - 1]); --j) order[j] = order[j - 1];
            order[j] = item;
        }
    } else {
        std::stable_sort(order.begin(), order.end(), before);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (i + 1 < order.size() && std::strcmp(order[i].first, order[i + 1].first) == 0) continue; // the later one is kept
        order[kept++] = order[i];
    }
    order.resize(kept);
    return order;
}

// The same names copied, for rows read from later results of the same statement.
std::vector<std::pair<std::string, int>> sorted_columns(const PGresult* res) {
    std::vector<std::pair<std::string, int>> columns;
    for (const auto& [name, c] : sorted_column_names(res)) columns.emplace_back(name, c);
    return columns;
}

// The columns are distinct and already in order, so each member is appended to the object's
// storage without the per-key lookup of `operator[]`.
template <class Name>
Json row_of(const PGresult* res, int r, const std::vector<std::pair<Name, int>>& columns, bool json_as_text = false) {
    Json row = Json::object();
    auto& members = static_cast<Json::object_t::Container&>(row.get_ref<Json::object_t&>());
    members.reserve(columns.size());
    for (const auto& [name, c] : columns) members.emplace_back(name, column_value(res, r, c, json_as_text));
    return row;
}

Rows rows_of(const PGresult* res, bool json_as_text = false) {
    const int n_rows = PQntuples(res);
    if (n_rows == 0) return {};
    const auto columns = sorted_column_names(res);
    Rows rows;
    rows.reserve(static_cast<std::size_t>(n_rows));
    for (int r = 0; r < n_rows; ++r) rows.push_back(row_of(res, r, columns, json_as_text));
    return rows;
}

} // namespace

PgResult& PgResult::operator=(PgResult&& other) noexcept {
    if (this != &other) {
        if (result_ != nullptr) PQclear(result_);
        result_ = std::exchange(other.result_, nullptr);
    }
    return *this;
}

PgResult::~PgResult() {
    if (result_ != nullptr) PQclear(result_);
}

int PgResult::rows() const { return PQntuples(result_); }
int PgResult::columns() const { return PQnfields(result_); }
const char* PgResult::column_name(int column) const { return PQfname(result_, column); }

PgColumnKind PgResult::kind(int column, bool json_as_text) const { return column_kind(PQftype(result_, column), json_as_text); }

bool PgResult::is_null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

std::string_view PgResult::text(int row, int column) const {
    return {PQgetvalue(result_, row, column), static_cast<std::size_t>(PQgetlength(result_, row, column))};
}

Json PgResult::value(int row, int column, bool json_as_text) const { return column_value(result_, row, column, json_as_text); }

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

std::optional<std::string> pg_param_text(const PgParam& value) {
    if (value.is_null()) return std::nullopt;
    return value.text();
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

namespace {

// The refusal of parameter `index` (from 0), whose text holds a NUL byte.
Error nul_parameter(std::size_t index) {
    return Error(fmt::format("parameter ${} holds a NUL character (U+0000), which a database text cannot hold", index + 1));
}

// Parameters as libpq takes them: pointers at their texts, which `params` holds and which must
// outlive this (null for SQL NULL), with their lengths. A few fit in place. libpq reads a text
// parameter only up to its first NUL byte, so a text holding one would reach the server cut
// short: such parameters are refused before anything is sent.
class ParamTexts {
public:
    explicit ParamTexts(const PgParams& params) : count_(params.size()) {
        if (count_ > kInPlace) {
            heap_values_.resize(count_);
            heap_lengths_.resize(count_);
        }
        const char** values = count_ > kInPlace ? heap_values_.data() : values_;
        int* lengths = count_ > kInPlace ? heap_lengths_.data() : lengths_;
        for (std::size_t i = 0; i < count_; ++i) {
            const PgParam& p = params[i];
            values[i] = p.is_null() ? nullptr : p.text().c_str();
            lengths[i] = p.is_null() ? 0 : static_cast<int>(p.text().size());
        }
    }
    ParamTexts(const ParamTexts&) = delete;
    ParamTexts& operator=(const ParamTexts&) = delete;
    // Fails naming the first parameter whose text holds a NUL byte.
    Result<> refuse_nul() const {
        for (std::size_t i = 0; i < count_; ++i)
            if (data()[i] && std::memchr(data()[i], '\0', static_cast<std::size_t>(lengths()[i])) != nullptr)
                return fail(nul_parameter(i));
        return {};
    }
    int count() const { return static_cast<int>(count_); }
    const char* const* data() const { return count_ > kInPlace ? heap_values_.data() : values_; }
    const int* lengths() const { return count_ > kInPlace ? heap_lengths_.data() : lengths_; }

private:
    static constexpr std::size_t kInPlace = 8;
    std::size_t count_;
    const char* values_[kInPlace] = {};
    int lengths_[kInPlace] = {};
    std::vector<const char*> heap_values_;
    std::vector<int> heap_lengths_;
};

// The inputs of a pipeline that answered, handed to its caller to free (PgPipelineOutcome::spent):
// its steps (the queued ones before them are dropped with the queue) and the names it made.
struct SpentPipeline {
    std::vector<PgStep> steps;
    std::vector<std::string> names;
};

} // namespace

Result<Rows> PgConnection::query(std::string_view sql, const PgParams& params) {
    check_thread("PgConnection::query");
    if (!deferred_.empty()) {
        auto rows = TRY(pipeline({PgStep{std::string(sql), params}}));
        return std::move(rows.front());
    }
    TRY(usable());
    const ParamTexts values(params);
    TRY(values.refuse_nul());
    const std::string text(sql);
    ++round_trips_;
    ResultPtr res(PQexecParams(conn_, text.c_str(), values.count(), nullptr, values.data(),
                               values.lengths(), nullptr, 0));
    deliver_notifications();
    if (!res) return fail(last_error());
    const auto status = PQresultStatus(res.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        return fail(pg_error_text(PQresultErrorMessage(res.get())));
    return rows_of(res.get());
}

PgConnection::RecentText& PgConnection::recent_slot(std::string_view sql) {
    const auto address = reinterpret_cast<std::uintptr_t>(sql.data());
    return recent_texts_[((address >> 4) ^ (address >> 12) ^ sql.size()) % kRecentTexts];
}

void PgConnection::forget_prepared(PreparedMap::iterator it) {
    prepared_.erase(it);
    recent_texts_.fill({});
}

Result<const std::string*> PgConnection::prepare(std::string_view sql, bool fixed) {
    RecentText& recent = recent_slot(sql);
    if (recent.data == sql.data() && recent.size == sql.size() && (fixed || recent.at->first == sql)) {
        recent.at->second.last_use = ++prepared_uses_;
        return &recent.at->second.name;
    }
    if (auto it = prepared_.find(sql); it != prepared_.end()) {
        it->second.last_use = ++prepared_uses_;
        recent = {sql.data(), sql.size(), it};
        return &it->second.name;
    }
    if (prepared_.size() >= kPreparedCacheSize) {
        auto oldest = std::min_element(prepared_.begin(), prepared_.end(), [](const auto& a, const auto& b) {
            return a.second.last_use < b.second.last_use;
        });
        const std::string drop = "DEALLOCATE " + oldest->second.name;
        ++round_trips_;
        ResultPtr res(PQexec(conn_, drop.c_str()));
        deliver_notifications();
        if (!res) return fail(last_error());
        if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) return fail(pg_error_text(PQresultErrorMessage(res.get())));
        forget_prepared(oldest);
    }
    std::string name = "merivane_cached_" + std::to_string(++prepared_names_);
    const std::string text(sql);
    ++round_trips_;
    ResultPtr res(PQprepare(conn_, name.c_str(), text.c_str(), 0, nullptr));
    deliver_notifications();
    if (!res) return fail(last_error());
    if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) return fail(pg_error_text(PQresultErrorMessage(res.get())));
    const auto it = prepared_.emplace(text, PreparedStatement{std::move(name), ++prepared_uses_}).first;
    recent_slot(sql) = {sql.data(), sql.size(), it};
    return &it->second.name;
}

Result<Rows> PgConnection::query_prepared(std::string_view sql, const PgParams& params) {
    check_thread("PgConnection::query_prepared");
    if (!deferred_.empty()) {
        auto rows = TRY(pipeline({PgStep{std::string(sql), params, true}}));
        return std::move(rows.front());
    }
    TRY(usable());
    const ParamTexts values(params);
    TRY(values.refuse_nul());
    for (int attempt = 0;; ++attempt) {
        const std::string name = *TRY(prepare(sql));
        ++round_trips_;
        ResultPtr res(PQexecPrepared(conn_, name.c_str(), values.count(), values.data(), values.lengths(), nullptr, 0));
        deliver_notifications();
        if (!res) return fail(last_error());
        const auto status = PQresultStatus(res.get());
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return rows_of(res.get());
        // Gone from the server (DEALLOCATE ALL, DISCARD): prepare it again, once.
        const char* state = PQresultErrorField(res.get(), PG_DIAG_SQLSTATE);
        if (attempt == 0 && state != nullptr && std::string_view(state) == "26000") {
            forget_prepared(prepared_.find(sql));
            continue;
        }
        return fail(pg_error_text(PQresultErrorMessage(res.get())));
    }
}

void PgConnection::wait_for_answer() {
    if (PQisBusy(conn_) == 0) return;
    const auto started = std::chrono::steady_clock::now();
    // A failed read or flush is PQgetResult's to report: the wait ends and leaves it to it.
    bool failed = false;
    const auto answered = [&] {
        failed = PQconsumeInput(conn_) == 0;
        return failed || PQisBusy(conn_) == 0;
    };
    const bool spin = !may_spin_ || may_spin_();
    // With no spin due the socket is not read before the sleep: the poll sees an answer that is
    // there already, and one read fewer is made for every answer that is not.
    const bool look = spin && answer_spin_.next() != std::chrono::steady_clock::duration::zero();
    if (!(look && answer_spin_.spin(started, answered))) {
        failed = PQflush(conn_) != 0;
        while (!failed && PQisBusy(conn_) != 0) {
            pollfd socket{PQsocket(conn_), POLLIN, 0};
            if (socket.fd < 0) break;
            if (::poll(&socket, 1, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            failed = PQconsumeInput(conn_) == 0;
        }
    }
    if (!failed && spin) answer_spin_.record(std::chrono::steady_clock::now() - started);
}

Result<> PgConnection::send_prepared(std::string_view sql, const PgParams& params) {
    check_thread("PgConnection::send_prepared");
    TRY(flush_deferred());
    TRY(usable());
    if (sent_) return fail("a statement sent on this connection is still waiting for its rows");
    const ParamTexts values(params);
    TRY(values.refuse_nul());
    const std::string* name = TRY(prepare(sql));
    ++round_trips_;
    if (!PQsendQueryPrepared(conn_, name->c_str(), values.count(), values.data(), values.lengths(), nullptr, 0))
        return fail(last_error());
    sent_ = Sent{std::string(sql), params};
    return {};
}

Result<Rows> PgConnection::receive() {
    check_thread("PgConnection::receive");
    if (!sent_) return fail("no statement was sent on this connection");
    const Sent sent = std::move(*sent_);
    sent_.reset();
    std::optional<Result<Rows>> outcome;
    bool gone = false;
    wait_for_answer();
    while (PGresult* raw = PQgetResult(conn_)) {
        ResultPtr res(raw);
        if (outcome) continue; // the first result is the statement's; drain the rest
        const auto status = PQresultStatus(raw);
        if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
            outcome = rows_of(raw);
            continue;
        }
        const char* state = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
        gone = state != nullptr && std::string_view(state) == "26000";
        outcome = fail(pg_error_text(PQresultErrorMessage(raw)));
    }
    deliver_notifications();
    if (gone) {
        // Gone from the server (DEALLOCATE ALL, DISCARD): prepared again, and run at once.
        if (auto it = prepared_.find(sent.sql); it != prepared_.end()) forget_prepared(it);
        return query_prepared(sent.sql, sent.params);
    }
    if (!outcome) return fail(last_error());
    return std::move(*outcome);
}

Result<> PgConnection::exec_script(std::string_view sql) {
    check_thread("PgConnection::exec_script");
    TRY(flush_deferred());
    TRY(usable());
    const std::string text(sql);
    ++round_trips_;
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

namespace {

// Run after each isolated statement, outside its transaction. Session advisory locks survive a
// rollback: the unlock runs after every statement. Prepared statements made with PREPARE survive
// it too, and counting them costs more than the rest of the protocol, so the reset that also
// counts them follows only a statement that can have made one: a failed one, or one whose
// command tag is not SELECT (PREPARE itself, DO, CALL, EXPLAIN, ...). A SELECT reaches PREPARE
// only through a function running dynamic SQL of its caller's choosing: the read-only role can
// create none, the schema's take table names as regclass, and the built-ins that run a text
// (query_to_xml and the like) run it read-only, where PREPARE is refused.
constexpr const char* kBeginStatement = "merivane_isolated_begin";
constexpr const char* kRollbackStatement = "merivane_isolated_rollback";
constexpr const char* kUnlockStatement = "merivane_unlock_session";
constexpr const char* kUnlockSql = "SELECT pg_advisory_unlock_all() IS NULL AS unlocked";
constexpr const char* kResetStatement = "merivane_reset_session";
constexpr const char* kResetSql =
    "SELECT pg_advisory_unlock_all() IS NULL AS unlocked, "
    "(SELECT count(*) FROM pg_prepared_statements WHERE from_sql)::int8 AS prepared";

} // namespace

Result<Rows> PgConnection::query_isolated(std::string_view sql, const PgParams& params,
                                          const ResultLimits& limits) {
    check_thread("PgConnection::query_isolated");
    TRY(flush_deferred());
    TRY(usable());
    const ParamTexts values(params);
    TRY(values.refuse_nul());
    const std::string text(sql);

    auto broken = [&](Error error) -> Result<Rows> {
        (void)close(); // the failure that ends the connection is the one answered
        return fail(std::move(error));
    };
    // BEGIN, ROLLBACK, the unlock and the reset are prepared once per session: only bound and
    // run after that.
    auto send = [&](const char* statement) {
        return PQsendQueryPrepared(conn_, statement, 0, nullptr, nullptr, nullptr, 0) != 0;
    };
    // One pipeline, one Sync, so one write each way: BEGIN, the statement (rows one at a time),
    // ROLLBACK (undoes settings, cursors and LISTEN of the statement), the unlock.
    if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF && !PQenterPipelineMode(conn_)) return broken(last_error());
    if (!reset_prepared_ && (!PQsendPrepare(conn_, kResetStatement, kResetSql, 0, nullptr) ||
                             !PQsendPrepare(conn_, kUnlockStatement, kUnlockSql, 0, nullptr) ||
                             !PQsendPrepare(conn_, kBeginStatement, "BEGIN", 0, nullptr) ||
                             !PQsendPrepare(conn_, kRollbackStatement, "ROLLBACK", 0, nullptr)))
        return broken(last_error());
    ++round_trips_;
    if (!send(kBeginStatement) ||
        !PQsendQueryParams(conn_, text.c_str(), values.count(), nullptr, values.data(), values.lengths(), nullptr, 0) ||
        !send(kRollbackStatement) || !send(kUnlockStatement) || !PQpipelineSync(conn_))
        return broken(last_error());

    // Reads one command's results up to its terminating null; the last status seen.
    auto finish_command = [&](ExecStatusType& last) -> bool {
        for (;;) {
            ResultPtr res(PQgetResult(conn_));
            if (!res) return true;
            last = PQresultStatus(res.get());
            if (last == PGRES_PIPELINE_SYNC) return false; // out of step
        }
    };
    // The reset's one row tells whether PREPARE left a statement behind.
    bool prepared_left = false;
    auto finish_reset = [&](ExecStatusType& last) -> bool {
        for (;;) {
            ResultPtr res(PQgetResult(conn_));
            if (!res) return true;
            last = PQresultStatus(res.get());
            if (last == PGRES_PIPELINE_SYNC) return false;
            if (last == PGRES_TUPLES_OK && PQntuples(res.get()) == 1) {
                const int column = PQfnumber(res.get(), "prepared");
                prepared_left = column < 0 || std::strtoll(PQgetvalue(res.get(), 0, column), nullptr, 10) != 0;
            }
        }
    };
    auto expect_command = [&](std::initializer_list<ExecStatusType> accepted) {
        ExecStatusType last = PGRES_FATAL_ERROR;
        if (!finish_command(last)) return false;
        return std::find(accepted.begin(), accepted.end(), last) != accepted.end();
    };
    auto expect_sync = [&] {
        ResultPtr sync(PQgetResult(conn_));
        return sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC;
    };
    if (!reset_prepared_) {
        for (int prepared = 0; prepared < 4; ++prepared)
            if (!expect_command({PGRES_COMMAND_OK})) return broken(Error("read-only session could not be prepared"));
        reset_prepared_ = true;
    }
    if (!expect_command({PGRES_COMMAND_OK})) return broken(Error("read-only session could not begin its transaction"));
    // In a pipeline, single-row mode is chosen when the query is the next to answer.
    if (!PQsetSingleRowMode(conn_)) return broken(Error("read-only query could not take rows one at a time"));

    Rows rows;
    std::size_t bytes = 0;
    std::optional<Error> failure;
    bool plain_select = false;
    std::vector<std::pair<std::string, int>> columns;
    for (;;) {
        ResultPtr res(PQgetResult(conn_));
        if (!res) break;
        switch (PQresultStatus(res.get())) {
        case PGRES_SINGLE_TUPLE: {
            if (columns.empty()) columns = sorted_columns(res.get());
            for (int c = 0; c < PQnfields(res.get()); ++c) bytes += static_cast<std::size_t>(PQgetlength(res.get(), 0, c));
            if (rows.size() + 1 > limits.max_rows)
                return broken(Error(fmt::format("read-only query result exceeds the limit of {} rows", limits.max_rows)));
            if (bytes > limits.max_bytes)
                return broken(Error(fmt::format("read-only query result exceeds the limit of {} bytes", limits.max_bytes)));
            rows.push_back(row_of(res.get(), 0, columns));
            break;
        }
        case PGRES_TUPLES_OK:
        case PGRES_COMMAND_OK:
            plain_select = std::string_view(PQcmdStatus(res.get())).starts_with("SELECT ");
            break;
        case PGRES_EMPTY_QUERY:
            return broken(Error("read-only query is empty"));
        case PGRES_FATAL_ERROR:
            failure = Error(pg_error_text(PQresultErrorMessage(res.get())));
            break;
        default: // COPY and anything else that is not rows
            return broken(Error("read-only query must return rows"));
        }
    }
    ExecStatusType rolled_back = PGRES_FATAL_ERROR, reset = PGRES_FATAL_ERROR;
    if (!finish_command(rolled_back) || !finish_command(reset) || !expect_sync())
        return broken(Error("read-only session lost its step"));
    // After a failed statement the server skips the rest up to the Sync; the transaction is then
    // still open (failed) and is ended in a second round trip. That one, or one after a statement
    // that is not a plain SELECT, counts what PREPARE may have left.
    if (failure || !plain_select) {
        const bool in_error = PQtransactionStatus(conn_) == PQTRANS_INERROR;
        ++round_trips_;
        if ((in_error && !send(kRollbackStatement)) || !send(kResetStatement) || !PQpipelineSync(conn_))
            return broken(last_error());
        if ((in_error && !finish_command(rolled_back)) || !finish_reset(reset) || !expect_sync())
            return broken(Error("read-only session lost its step"));
    }
    // The statement may have ended our transaction itself (COMMIT, ROLLBACK): ROLLBACK then only
    // warns. Anything but an idle session after a successful reset is not reused.
    const bool clean = rolled_back == PGRES_COMMAND_OK && reset == PGRES_TUPLES_OK && !prepared_left &&
                       PQtransactionStatus(conn_) == PQTRANS_IDLE;
    if (!clean) {
        (void)close(); // the failure that ends the connection is the one answered
        if (failure) return fail(*failure);
        return fail("read-only query left the session in a state it cannot leave");
    }
    if (failure) return fail(*failure);
    return rows;
}

Result<> PgConnection::listen(const std::string& channel, NotifyCallback callback) {
    check_thread("PgConnection::listen");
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
    deliver_read_notifications();
}

void PgConnection::deliver_read_notifications() {
    if (conn_ == nullptr) return;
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
    check_thread("PgConnection::close");
    if (conn_ == nullptr) return {};
    const bool was_ok = PQstatus(conn_) == CONNECTION_OK;
    std::string text = pg_error_text(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    reset_prepared_ = false;
    forget_inline();
    deferred_.clear();
    listeners_.clear();
    if (!was_ok) return fail(text);
    return {};
}

void PgConnection::defer(PgStep&& step) {
    check_thread("PgConnection::defer");
    deferred_.push_back(std::move(step));
}

Result<> PgConnection::flush_deferred() {
    if (deferred_.empty()) return {};
    TRY(pipeline({}));
    return {};
}

Result<std::vector<Rows>> PgConnection::pipeline(std::vector<PgStep> steps, std::size_t* failed_step) {
    check_thread("PgConnection::pipeline");
    auto outcome = pipeline_outcome(std::move(steps));
    if (outcome.error) {
        if (failed_step != nullptr) *failed_step = outcome.failed_step;
        return fail(std::move(*outcome.error));
    }
    return std::move(outcome.rows);
}

const std::string* PgConnection::inline_name(const PgText& sql) {
    if (sql.fixed()) {
        const std::string_view text = sql.view();
        for (const FixedInline& known : fixed_inlines_)
            if (known.data == text.data() && known.size == text.size()) return known.name;
    }
    const auto it = inline_prepared_.find(sql.view());
    if (it == inline_prepared_.end()) return nullptr;
    if (sql.fixed())
        for (FixedInline& known : fixed_inlines_)
            if (known.data == nullptr) {
                known = {sql.c_str(), sql.view().size(), &it->second};
                break;
            }
    return &it->second;
}

void PgConnection::forget_inline() {
    inline_prepared_.clear();
    fixed_inlines_.fill({});
}

namespace {

// `n` values of a plain type for one pipeline: in place when they are few, else on the heap.
template <class T, std::size_t N>
class FewValues {
public:
    explicit FewValues(std::size_t n) : heap_(n > N ? std::make_unique<T[]>(n) : nullptr), data_(heap_ ? heap_.get() : local_) {}
    T& operator[](std::size_t i) { return data_[i]; }
    T* data() { return data_; }

private:
    T local_[N];
    std::unique_ptr<T[]> heap_;
    T* data_;
};

// The queued statements of a pipeline, taken off the queue and read where they lie; dropped when
// it ends, however it ends, leaving their room to the queue for the next ones.
struct QueuedSteps {
    std::vector<PgStep>& queue;
    std::vector<PgStep> steps;
    ~QueuedSteps() {
        steps.clear();
        if (queue.empty()) queue.swap(steps);
    }
};

} // namespace

PgPipelineOutcome PgConnection::pipeline_outcome(std::vector<PgStep> steps) {
    check_thread("PgConnection::pipeline_outcome");
    QueuedSteps queued{deferred_, std::exchange(deferred_, {})};
    const std::size_t first = queued.steps.size();
    const std::size_t count = first + steps.size();
    struct Sending {
        PgStep* step = nullptr;        // the queued ones first, then `steps`
        std::size_t params = 0;        // where its parameters start in `texts`
        const char* name = nullptr;    // its statement's name, when it has one
        bool preparing = false;        // its inline preparation travels just ahead of it
        bool owned = false;            // `name` is in `own_names`
    };
    FewValues<Sending, 8> sending(count);
    std::size_t params = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sending[i].step = i < first ? &queued.steps[i] : &steps[i - first];
        params += sending[i].step->params.size();
    }
    PgPipelineOutcome out;
    out.rows.resize(steps.size());
    auto failed = [&](std::size_t index, Error error) {
        out.failed_step = index == kBeforeSteps || index < first ? kBeforeSteps : index - first;
        if (index < count && !sending[index].step->failure_context.empty())
            error = Error::wrap(std::string(sending[index].step->failure_context.view()), std::move(error));
        out.error = std::move(error);
        return std::move(out);
    };
    if (auto r = usable(); !r) return failed(kBeforeSteps, r.error());

    // Every step's parameters as libpq takes them, in two arrays for the whole pipeline.
    FewValues<const char*, 16> texts(params);
    FewValues<int, 16> lengths(params);
    // Names held here: those of inline preparations made in this pipeline, and prepared
    // names kept while a preparation may drop the statement of an earlier step. Room for one a
    // step, so that a name's text never moves.
    std::vector<std::string> own_names;
    const auto keep = [&](std::string name) -> const char* {
        if (own_names.capacity() == 0) own_names.reserve(count);
        return own_names.emplace_back(std::move(name)).c_str();
    };
    const char** text_at = texts.data();
    int* length_at = lengths.data();
    for (std::size_t i = 0, at = 0; i < count; ++i) {
        const PgStep& step = *sending[i].step;
        sending[i].params = at;
        for (const PgParam& p : step.params) {
            if (p.is_null()) {
                text_at[at] = nullptr;
                length_at[at] = 0;
            } else {
                const std::string& text = p.text();
                if (std::memchr(text.data(), '\0', text.size()) != nullptr) return failed(i, nul_parameter(at - sending[i].params));
                text_at[at] = text.c_str();
                length_at[at] = static_cast<int>(text.size());
            }
            ++at;
        }
        if (step.prepared_inline) {
            if (const std::string* name = inline_name(step.sql)) {
                sending[i].name = name->c_str();
                continue;
            }
            for (std::size_t j = 0; j < i && !sending[i].name; ++j)
                if (sending[j].preparing && sending[j].step->sql == step.sql) sending[i].name = sending[j].name;
            if (sending[i].name) continue;
            sending[i].name = keep("merivane_inline_" + std::to_string(++inline_names_));
            sending[i].owned = sending[i].preparing = true;
            continue;
        }
        if (!step.prepared) continue;
        if (prepared_.size() >= kPreparedCacheSize) {
            // This preparation may drop an older statement, an earlier step's among them.
            for (std::size_t j = 0; j < i; ++j)
                if (sending[j].name && !sending[j].owned) {
                    sending[j].name = keep(sending[j].name);
                    sending[j].owned = true;
                }
        }
        auto name = prepare(step.sql.view(), step.sql.fixed()); // outside the pipeline: a round trip on its first use only
        if (!name) return failed(i, name.error());
        sending[i].name = (*name)->c_str();
    }
    if (!PQenterPipelineMode(conn_)) return failed(kBeforeSteps, last_error());
    out.sent = true;
    for (std::size_t i = 0; i < count; ++i) {
        const Sending& sent_step = sending[i];
        const PgStep& step = *sent_step.step;
        const int n = static_cast<int>(step.params.size());
        const char* const* values = texts.data() + sent_step.params;
        const int* sizes = lengths.data() + sent_step.params;
        const bool sent =
            (!sent_step.preparing || PQsendPrepare(conn_, sent_step.name, step.sql.c_str(), 0, nullptr)) &&
            (sent_step.name != nullptr ? PQsendQueryPrepared(conn_, sent_step.name, n, values, sizes, nullptr, 0)
                                       : PQsendQueryParams(conn_, step.sql.c_str(), n, nullptr, values, sizes, nullptr, 0));
        if (!sent) {
            Error error = last_error();
            (void)close(); // a half-sent pipeline cannot be resumed
            return failed(kBeforeSteps, std::move(error));
        }
    }
    ++round_trips_;
    if (!PQpipelineSync(conn_)) {
        Error error = last_error();
        (void)close(); // the failure that ends the connection is the one answered
        return failed(kBeforeSteps, std::move(error));
    }

    wait_for_answer();
    std::optional<std::pair<std::size_t, Error>> failure;
    const auto ended_early = [&](std::size_t i) {
        Error error("the pipeline ended before its statements answered");
        (void)close(); // the failure that ends the connection is the one answered
        return failed(i, std::move(error));
    };
    for (std::size_t i = 0; i < count; ++i) {
        const PgStep& step = *sending[i].step;
        if (sending[i].preparing) {
            // The preparation's own answer; skipped with the rest after a failure, it is made on
            // the next use.
            bool made = false;
            while (PGresult* raw = PQgetResult(conn_)) {
                ResultPtr res(raw);
                const auto status = PQresultStatus(raw);
                if (status == PGRES_COMMAND_OK) made = true;
                else if (status == PGRES_PIPELINE_SYNC) return ended_early(i);
                else if (status != PGRES_PIPELINE_ABORTED && !failure)
                    failure.emplace(i, Error(pg_error_text(PQresultErrorMessage(raw))));
            }
            if (made) inline_prepared_.emplace(std::string(step.sql.view()), sending[i].name);
        }
        while (PGresult* raw = PQgetResult(conn_)) {
            ResultPtr res(raw);
            const auto status = PQresultStatus(raw);
            if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) {
                // A queued step's rows are not handed back: none is made.
                if (step.result_to) step.result_to->result.emplace(res.release());
                else if (i >= first) out.rows[i - first] = rows_of(raw, step.json_as_text);
            } else if (status == PGRES_PIPELINE_ABORTED) {
                if (!failure) failure.emplace(i, Error("the statement before it in the pipeline failed"));
            } else if (status == PGRES_PIPELINE_SYNC) {
                return ended_early(i);
            } else if (!failure) {
                // Gone from the server (DEALLOCATE ALL, DISCARD): prepared again on its next use.
                const char* state = PQresultErrorField(raw, PG_DIAG_SQLSTATE);
                if (state != nullptr && std::string_view(state) == "26000") {
                    if (step.prepared_inline) forget_inline(); // dropped with the others
                    else if (step.prepared)
                        if (auto it = prepared_.find(step.sql.view()); it != prepared_.end()) forget_prepared(it);
                }
                failure.emplace(i, Error(pg_error_text(PQresultErrorMessage(raw))));
            }
        }
        if (PQstatus(conn_) != CONNECTION_OK) break;
    }
    ResultPtr sync(PQgetResult(conn_));
    if (!sync || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC || !PQexitPipelineMode(conn_)) {
        Error error = failure ? failure->second : last_error();
        const std::size_t index = failure ? failure->first : kBeforeSteps;
        (void)close(); // the failure that ends the connection is the one answered
        return failed(index, std::move(error));
    }
    // The server sends what the pipeline's own statements notify before the sync's answer, which
    // is read: no further read of the socket is made for it.
    deliver_read_notifications();
    if (failure) return failed(failure->first, std::move(failure->second));
    out.spent = std::make_shared<SpentPipeline>(std::move(steps), std::move(own_names));
    return out;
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
