// A bare libpq connection for the baselines: PQexec and PQexecParams with text parameters, each
// result's cells read once and cleared. None of the program's connection code is involved.
#pragma once

#include <libpq-fe.h>

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "plugins/db/engine/pg_connection.hpp"
#include "support/panic.hpp"

namespace merivane::db::bench {

class RawPq {
public:
    explicit RawPq(const PgEndpoint& endpoint) {
        const char* keys[] = {"host", "port", "dbname", "user", "client_encoding", "options", nullptr};
        const char* values[] = {endpoint.socket_dir.c_str(), endpoint.port.c_str(), endpoint.database.c_str(),
                                endpoint.user.c_str(), "UTF8", endpoint.options.c_str(), nullptr};
        conn_ = PQconnectdbParams(keys, values, 0);
        if (conn_ == nullptr || PQstatus(conn_) != CONNECTION_OK) panic("bare libpq connection failed");
    }
    ~RawPq() { PQfinish(conn_); }
    RawPq(const RawPq&) = delete;
    RawPq& operator=(const RawPq&) = delete;

    // The server process serving this connection.
    int backend_pid() const { return PQbackendPID(conn_); }

    // One statement without parameters (simple protocol).
    void exec(const char* sql) { finish(PQexec(conn_, sql)); }

    // One statement with text parameters (extended protocol); the bytes of every cell, summed,
    // so that the rows are read as a caller would.
    std::size_t exec_params(const char* sql, const std::vector<std::string>& params) {
        std::vector<const char*> values;
        values.reserve(params.size());
        for (const auto& p : params) values.push_back(p.c_str());
        return finish(PQexecParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr,
                                   nullptr, 0));
    }

    // The read-only path's protocol for a plain SELECT on bare libpq: BEGIN, the statement,
    // ROLLBACK and a prepared release of advisory locks sent as one pipeline under one Sync, the
    // results read back; no rows kept. With `prepared_ends`, BEGIN and ROLLBACK are statements
    // prepared once. Without `transaction` or `unlock`, the pipeline leaves out BEGIN and ROLLBACK
    // or the release, to tell what each part costs.
    std::size_t isolated(const char* sql, const std::vector<std::string>& params, bool prepared_ends = false,
                         bool transaction = true, bool unlock = true) {
        if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF) {
            if (!PQenterPipelineMode(conn_)) panic("bare libpq pipeline mode failed");
            PQsendPrepare(conn_, "bench_reset", "SELECT pg_advisory_unlock_all() IS NULL AS unlocked", 0, nullptr);
            PQsendPrepare(conn_, "bench_begin", "BEGIN", 0, nullptr);
            PQsendPrepare(conn_, "bench_rollback", "ROLLBACK", 0, nullptr);
        }
        std::vector<const char*> values;
        for (const auto& p : params) values.push_back(p.c_str());
        auto end = [&](const char* prepared, const char* text) {
            if (!transaction) return;
            if (prepared_ends) PQsendQueryPrepared(conn_, prepared, 0, nullptr, nullptr, nullptr, 0);
            else PQsendQueryParams(conn_, text, 0, nullptr, nullptr, nullptr, nullptr, 0);
        };
        end("bench_begin", "BEGIN");
        PQsendQueryParams(conn_, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
        end("bench_rollback", "ROLLBACK");
        if (unlock) PQsendQueryPrepared(conn_, "bench_reset", 0, nullptr, nullptr, nullptr, 0);
        PQpipelineSync(conn_);
        std::size_t bytes = 0;
        for (;;) {
            PGresult* res = PQgetResult(conn_);
            if (res == nullptr) continue; // end of one command's results
            const auto status = PQresultStatus(res);
            if (status == PGRES_TUPLES_OK)
                for (int r = 0; r < PQntuples(res); ++r) bytes += static_cast<std::size_t>(PQgetlength(res, r, 0));
            PQclear(res);
            if (status == PGRES_PIPELINE_SYNC) return bytes;
            if (status == PGRES_FATAL_ERROR) panic("bare libpq pipeline failed");
        }
    }

    // Statements with text parameters sent as one pipeline under one Sync, so that they cost one
    // round trip; each text is prepared on its first use and run by name after, the cheapest form
    // for the server. The connection stays in pipeline mode. Rows are read and dropped.
    void pipelined(const std::vector<std::pair<const char*, std::vector<std::string>>>& statements) {
        if (PQpipelineStatus(conn_) == PQ_PIPELINE_OFF && !PQenterPipelineMode(conn_)) panic("bare libpq pipeline mode failed");
        for (const auto& [sql, params] : statements) {
            auto [named, added] = prepared_.try_emplace(sql, "bench_piped_" + std::to_string(prepared_.size()));
            if (added && !PQsendPrepare(conn_, named->second.c_str(), sql, 0, nullptr)) panic("bare libpq pipeline prepare failed");
            std::vector<const char*> values;
            for (const auto& p : params) values.push_back(p.c_str());
            if (!PQsendQueryPrepared(conn_, named->second.c_str(), static_cast<int>(values.size()), values.data(), nullptr,
                                     nullptr, 0))
                panic("bare libpq pipeline send failed");
        }
        PQpipelineSync(conn_);
        for (;;) {
            PGresult* res = PQgetResult(conn_);
            if (res == nullptr) continue; // end of one command's results
            const auto status = PQresultStatus(res);
            PQclear(res);
            if (status == PGRES_PIPELINE_SYNC) return;
            if (status == PGRES_FATAL_ERROR || status == PGRES_PIPELINE_ABORTED) panic("bare libpq pipeline failed");
        }
    }

private:
    std::size_t finish(PGresult* res) {
        const auto status = PQresultStatus(res);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const std::string text = PQresultErrorMessage(res);
            PQclear(res);
            panic("bare libpq statement failed: " + text);
        }
        std::size_t bytes = 0;
        const int rows = PQntuples(res), cols = PQnfields(res);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) bytes += static_cast<std::size_t>(PQgetlength(res, r, c)) + (PQgetvalue(res, r, c)[0] != 0);
        PQclear(res);
        return bytes;
    }

    PGconn* conn_ = nullptr;
    std::map<std::string, std::string> prepared_; // statement text to its prepared name
};

} // namespace merivane::db::bench
