/*
 * Runs a group of read-only statements side by side, statement i on connection i. A first loop
 * makes each connection ready, opening it or changing its session settings where needed, and sends
 * its statement without waiting; a second loop collects the results in the same order. Connections
 * and their last known settings stay in two vectors of equal length for later calls.
 */
#include "plugins/db/worker/parallel_readers.hpp"

#include <fmt/format.h>

namespace merivane::db {

ParallelReaders::ParallelReaders(PgEndpoint endpoint, std::size_t max_connections)
    : endpoint_(std::move(endpoint)), max_(max_connections) {
    // Added to the endpoint's own options rather than set later in the session, so RESET ALL in
    // query_all returns to read-only transactions too.
    endpoint_.options = fmt::format("{}{}-c default_transaction_read_only=on", endpoint_.options,
                                    endpoint_.options.empty() ? "" : " ");
    thread_.bind();
}

Result<std::vector<Rows>> ParallelReaders::query_all(const std::vector<SqlStatement>& statements) {
    thread_.assert_on_owner("ParallelReaders::query_all");
    if (statements.size() > max_)
        return fail(fmt::format("{} statements for {} parallel connections", statements.size(), max_));
    while (conns_.size() < statements.size()) {
        conns_.push_back(nullptr);
        settings_.emplace_back();
    }
    std::size_t sent = 0;
    Result<> sending;
    for (; sent < statements.size(); ++sent) {
        auto& conn = conns_[sent];
        if (!conn || !conn->is_open() || conn->is_broken()) {
            auto made = PgConnection::connect(endpoint_);
            if (!made) {
                conn.reset();
                sending = fail(made.error());
                break;
            }
            conn = std::move(*made);
            settings_[sent] = std::string();
        }
        if (settings_[sent] != statements[sent].settings) {
            // Forgotten before the script runs: if it fails, the session's state is unknown, and
            // the next use sees a difference and sets it again.
            settings_[sent].reset();
            sending = conn->exec_script("RESET ALL; " + statements[sent].settings);
            if (!sending) break;
            settings_[sent] = statements[sent].settings;
        }
        sending = conn->send_prepared(statements[sent].sql, PgParams::borrowing(statements[sent].params));
        if (!sending) break;
    }
    // Every statement sent is waited for, also after a failure, so that no connection is left
    // with a result pending.
    std::vector<Rows> rows;
    std::optional<Error> first_error;
    // Stops at `sent`, not at the statement count: if the third of four sends fails, `sent` is 2
    // and two results are awaited.
    for (std::size_t i = 0; i < sent; ++i) {
        auto got = conns_[i]->receive();
        if (!got) {
            if (!first_error) first_error = got.error();
            continue;
        }
        rows.push_back(std::move(*got));
    }
    if (!sending) return fail(sending.error());
    if (first_error) return fail(*first_error);
    return rows;
}

} // namespace merivane::db
