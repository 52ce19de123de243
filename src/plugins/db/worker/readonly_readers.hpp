#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "plugins/db/engine/pg_connection.hpp"
#include "support/result.hpp"

namespace merivane::db {

// What every reader session is fixed to at connect time. The read-only role holds no write grant,
// so safety does not rest on these settings alone.
struct ReadonlySettings {
    std::chrono::milliseconds statement_timeout{15000};
    ResultLimits limits;
    std::size_t max_connections = 4;
};

// A small pool of connections of the read-only role, serving read-only statements on the calling
// thread (any thread) with one round trip each. Each connection is set once, at connect time,
// to read-only transactions, the statement timeout and the trigram threshold of the main
// connection; each statement runs in a transaction that is rolled back, the session's advisory
// locks are released after it, and a connection that cannot be brought back to that state is
// dropped and replaced by a new one.
//
// The worker session opens the pool once the database is ready and closes it before the server
// stops; while closed, `query` answers nothing and callers go through the worker. Thread-safe.
class ReadonlyReaders {
public:
    // Connects the first reader (so that a role or grant problem fails the open) and admits queries.
    Result<> open(const PgEndpoint& endpoint, const ReadonlySettings& settings);
    // Refuses new queries, closes idle connections now and busy ones when they come back.
    void close();
    bool is_open() const;

    // nullopt while the pool is closed. Waits for a free connection when all are busy.
    std::optional<Result<Rows>> query(std::string_view sql, const std::vector<Json>& params);

private:
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    bool open_ = false;
    std::uint64_t generation_ = 0; // connections of an earlier opening are dropped on return
    PgEndpoint endpoint_;
    ReadonlySettings settings_;
    std::vector<std::unique_ptr<PgConnection>> idle_;
    std::size_t busy_ = 0;
};

} // namespace merivane::db
