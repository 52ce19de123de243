#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/db/engine/pg_connection.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"

namespace merivane::db {

// Connections beside the worker's own, of the same role, for read-only statements that run at
// once, each in a server process of its own. Opened on first use with the endpoint's startup
// settings, plus read-only transactions; a broken one is opened again on the next use. Each sees
// what was committed when its statement started: the worker, the only writer, waits for them, so
// together they read one state. Worker thread only: the constructing one, checked.
class ParallelReaders {
public:
    ParallelReaders(PgEndpoint endpoint, std::size_t max_connections);

    std::size_t capacity() const { return max_; }
    // Every statement sent before any result is read; rows in statement order. At most
    // `capacity()` statements. A connection whose session settings differ from a statement's
    // `settings` is reset to its startup settings and given them first.
    Result<std::vector<Rows>> query_all(const std::vector<SqlStatement>& statements);

private:
    PgEndpoint endpoint_;
    std::size_t max_;
    std::vector<std::unique_ptr<PgConnection>> conns_;
    std::vector<std::optional<std::string>> settings_; // per connection; none: unknown
    ThreadChecker thread_;
};

} // namespace merivane::db
