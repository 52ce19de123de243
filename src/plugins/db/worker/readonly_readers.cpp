#include "plugins/db/worker/readonly_readers.hpp"

#include <fmt/format.h>

namespace merivane::db {

Result<> ReadonlyReaders::open(const PgEndpoint& endpoint, const ReadonlySettings& settings) {
    std::unique_lock lock(mutex_);
    idle_.clear();
    ++generation_;
    endpoint_ = endpoint;
    settings_ = settings;
    // Startup options are the session's defaults. A statement that changes one does so inside
    // the transaction its call rolls back, so the next call finds them as they were.
    endpoint_.options = fmt::format("-c default_transaction_read_only=on -c statement_timeout={} "
                                    "-c pg_trgm.word_similarity_threshold=0.5",
                                    settings.statement_timeout.count());
    auto first = TRY(PgConnection::connect(endpoint_));
    idle_.push_back(std::move(first));
    open_ = true;
    return {};
}

void ReadonlyReaders::close() {
    std::vector<std::unique_ptr<PgConnection>> closing;
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        ++generation_;
        closing.swap(idle_);
    }
    freed_.notify_all();
    // Closed outside the lock: each close is a round trip.
}

bool ReadonlyReaders::is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::optional<Result<Rows>> ReadonlyReaders::query(std::string_view sql, const std::vector<Json>& params) {
    std::unique_ptr<PgConnection> conn;
    std::uint64_t generation = 0;
    ResultLimits limits;
    std::optional<PgEndpoint> endpoint; // set when a new connection is needed
    {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return !open_ || !idle_.empty() || busy_ < settings_.max_connections; });
        if (!open_) return std::nullopt;
        if (!idle_.empty()) {
            conn = std::move(idle_.back());
            idle_.pop_back();
        } else {
            endpoint = endpoint_;
        }
        ++busy_;
        generation = generation_;
        limits = settings_.limits;
    }
    Result<Rows> outcome = fail("embedded DB read-only connection is not open");
    if (!conn) {
        auto made = PgConnection::connect(*endpoint); // outside the lock: a round trip or more
        if (made) conn = std::move(*made);
        else outcome = fail(Error::wrap("failed to connect to the embedded DB as the read-only role", made.error()));
    }
    if (conn) outcome = conn->query_isolated(sql, PgParams::borrowing(params), limits);
    {
        std::lock_guard lock(mutex_);
        --busy_;
        if (conn && conn->is_open() && open_ && generation == generation_) idle_.push_back(std::move(conn));
    }
    freed_.notify_one();
    return outcome;
}

} // namespace merivane::db
