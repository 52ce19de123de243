/*
 * Keeps the worker's database session: starts the server of the storage directory, migrates over a
 * superuser connection that is then dropped, and works from there on through a writer connection,
 * read-only readers and parallel search connections. The first ensure_open does all of this and
 * then primes the active context and the consent. Later calls check that server and connection
 * still live and otherwise go through recover, which makes a limited number of restarts.
 * connect_session builds the connections for both paths; drop_connections and close take them
 * down.
 */
#include "plugins/db/worker/worker_session.hpp"

#include <span>

#include <fmt/format.h>

#include "plugins/db/engine/workspace_setup.hpp"
#include "plugins/db/migrations/migration_runner.hpp"
#include "plugins/db/queries/search/sql.hpp"
#include "plugins/db/state/active_context_cache.hpp"
#include "plugins/db/state/db_log.hpp"
#include "plugins/db/worker/app_state_sql.hpp"
#include "plugins/db/worker/mutation_group.hpp"
#include "plugins/db/worker/parallel_readers.hpp"
#include "support/process.hpp"

namespace merivane::db {
namespace {

constexpr const char* kThresholdSql = "SET pg_trgm.word_similarity_threshold = 0.5";
constexpr const char* kWarmupSql = "SELECT $1::vector AS warmup";
// The null-safe user comparison finds the consent row without a user when nobody is authenticated.
// No row at all is read as unknown.
constexpr const char* kSessionConsentSql =
    "SELECT statistics_consent.granted AS granted FROM statistics_consent "
    "JOIN app_state ON app_state.id = 1 "
    "AND statistics_consent.user_id IS NOT DISTINCT FROM app_state.last_authenticated_user_id";

// Drops the fraction instead of rounding: 2.3459 s splits into 2 s and 345900000 ns, giving 2000 +
// 345 = 2345.
std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration d) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs).count();
    return static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(nanos) / 1000000;
}

} // namespace

Result<OpenedEngine> db_connection_open(const std::filesystem::path& storage_dir, const EngineStarter& start_engine) {
    auto open = [&]() -> Result<OpenedEngine> {
        OpenedEngine engine;
        engine.host = TRY(start_engine(storage_dir));
        engine.conn = TRY(engine.host->take_workspace_connection());
        TRY(prepare_workspace_database(*engine.conn));
        return engine;
    }();
    if (!open) return fail(Error::wrap("failed to open embedded DB at " + storage_dir.string(), open.error()));
    return open;
}

DbWorkerSession::DbWorkerSession(std::filesystem::path storage_dir, DbWorkerEnvironment env)
    : storage_dir_(std::move(storage_dir)), env_(commands::whole_host(std::move(env))) {
    thread_.bind();
    env_.active_context->bind_writer();
}

DbWorkerSession::~DbWorkerSession() { close_quietly(); }

// open_duration_ms_ marks a finished first open and is set last. An open that fails on the way
// closes what it had started and leaves the mark empty, so the next call begins again from the
// server start.
Result<std::uint64_t> DbWorkerSession::ensure_open() {
    thread_.assert_on_owner("DbWorkerSession::ensure_open");
    if (open_duration_ms_) {
        if (!stopped_ && conn_ && !conn_->is_broken() && host_->server_running()) return *open_duration_ms_;
        return recover();
    }
    const auto started = std::chrono::steady_clock::now();
    auto engine = TRY(db_connection_open(storage_dir_, env_.start_engine));
    host_ = std::move(engine.host);
    std::unique_ptr<PgConnection> owner = std::move(engine.conn);

    MigrationOptions options;
    options.default_profile_name = env_.default_profile_name();
    default_profile_name_ = options.default_profile_name;
    if (auto r = db_migrations_run(*owner, options); !r) {
        owner.reset();
        close_quietly();
        return fail(r.error());
    }
    auto reader_granted = grant_reader_access(*owner);
    // After a failed reader grant the writer grant is skipped and counts as a success; the
    // reader's error is tested first, so that empty success is never reported.
    auto writer_granted = reader_granted ? grant_writer_access(*owner) : Result<>();
    owner.reset(); // the superuser's connection is for migrations only
    if (!reader_granted) {
        close_quietly();
        return fail(Error::wrap("failed to prepare read-only access to the embedded DB", reader_granted.error()));
    }
    if (!writer_granted) {
        close_quietly();
        return fail(Error::wrap("failed to prepare write access to the embedded DB", writer_granted.error()));
    }
    if (auto r = connect_session(); !r) {
        close_quietly();
        return fail(r.error());
    }
    host_->on_server_exit(wake_);

    prime_active_context();
    prime_statistics_consent();

    running_since_ = std::chrono::steady_clock::now();
    open_duration_ms_ = whole_milliseconds(running_since_ - started);
    return *open_duration_ms_;
}

// Builds the connections a session needs on a running server, for the first open and for each
// recovery. On an error it leaves what it already made in place; the caller clears that with
// close_quietly or drop_connections.
Result<> DbWorkerSession::connect_session() {
    const std::string database = host_->workspace_database();
    auto connected = host_->connect(database, kWriterRole);
    if (!connected) return fail(Error::wrap("failed to open embedded DB at " + storage_dir_.string(), connected.error()));
    conn_ = std::move(*connected);
    conn_->bind_owner_thread();
    if (auto r = conn_->exec_script(kThresholdSql); !r)
        return fail(Error::wrap("failed to configure pg_trgm word similarity threshold", r.error()));
    (void)conn_->query(kWarmupSql, {Json::array({0.0})}); // its rows and failure do not matter
    // For the whole session: the profile mutations create or find the default under this name.
    if (auto r = conn_->query("SELECT set_config($1, $2, false)", {kDefaultProfileNameSetting, default_profile_name_}); !r)
        db_logger(kWorkerLogTarget)->warn("[db] failed to set the default browser profile name: {}", r.error());
    const ReadonlySettings settings{.statement_timeout = env_.readonly_statement_timeout, .limits = env_.readonly_limits};
    if (auto r = env_.readonly_readers->open(host_->endpoint(database, kReaderRole), settings); !r)
        return fail(Error::wrap("failed to prepare read-only access to the embedded DB", r.error()));

    auto listened = conn_->listen(kUsageStatsChannel, [emit = env_.on_usage_stats_invalidated](const std::string& context_id) {
        if (auto r = emit(context_id); !r)
            db_logger(kWorkerLogTarget)->warn("[db] failed to invalidate canvas app usage stats: {}", r.error());
    });
    if (!listened) return fail(Error::wrap("failed to listen for canvas app usage stats changes", listened.error()));
    // The search's statements run beside each other on connections of their own.
    auto parallel_endpoint = host_->endpoint(database, kWriterRole);
    parallel_endpoint.options = global_search_connection_options();
    parallel_ = std::make_unique<ParallelReaders>(std::move(parallel_endpoint), kSearchParallelConnections);
    // Made last, since it refers to both the writer connection and the parallel readers.
    executor_ = std::make_unique<ConnectionExecutor>(*conn_, parallel_.get());
    return {};
}

// The executor goes first because it refers to *conn_ and parallel_. The host stays, so that
// recover can restart it; close is the one that stops the server.
void DbWorkerSession::drop_connections() {
    executor_.reset();
    parallel_.reset();
    env_.readonly_readers->close();
    if (conn_) (void)conn_->close(); // a connection that fails to close is dropped all the same
    conn_.reset();
}

std::optional<std::chrono::steady_clock::time_point> DbWorkerSession::restart_due() const {
    if (!stopped_ || gave_up_) return std::nullopt;
    return next_restart_;
}

void DbWorkerSession::report_stop(std::string text) {
    stopped_ = std::move(text);
    env_.on_engine_status(stopped_);
}

// Works in two steps: the first call after a break drops the connections and sets the time of the
// next restart, and a call at or after that time tries it. With the default pauses the first try
// is due at once, in the same call; a failure makes the next due 500 ms later, then 1 s, 2 s and 4
// s, and a fifth failure in a row gives up for good.
Result<std::uint64_t> DbWorkerSession::recover() {
    const std::span<const std::chrono::milliseconds> delays =
        env_.server_restart_delays.empty() ? std::span<const std::chrono::milliseconds>(kServerRestartDelays)
                                           : std::span<const std::chrono::milliseconds>(env_.server_restart_delays);
    const std::size_t restart_count = delays.size();
    auto log = db_logger(kWorkerLogTarget);
    // An exit status means the server itself ended; without one only the connection is known to be
    // lost.
    auto cause = [&] {
        const auto status = host_->server_exit_status();
        return status ? fmt::format("embedded DB server stopped ({})", process::describe_wait_status(*status))
                      : std::string("connection to the embedded DB server was lost");
    };
    auto give_up = [&] {
        gave_up_ = true;
        const std::string line = host_->failure_log_line();
        report_stop(fmt::format("{} and was not restarted{}{}", cause(), line.empty() ? "" : ": ", line));
        log->error("[db] {}", *stopped_);
    };
    const auto now = std::chrono::steady_clock::now();
    if (!stopped_) {
        drop_connections();
        // Restarts add up while the server keeps falling: after a run of 40 s the count starts at
        // 0 again, after one of 5 s it is kept, so a server that never stays up runs out of
        // restarts.
        if (now - running_since_ >= kServerStableRun) restarts_ = 0;
        if (restarts_ >= restart_count) {
            give_up();
            return fail(*stopped_);
        }
        next_restart_ = now + delays[restarts_];
        report_stop(cause() + "; restarting it");
        log->warn("[db] {}", *stopped_);
    }
    // Before the due time, and after giving up, a call fails with the kept text and tries nothing.
    if (gave_up_ || now < next_restart_) return fail(*stopped_);

    ++restarts_;
    auto restarted = [&]() -> Result<> {
        if (!host_->server_running()) TRY(host_->restart());
        return connect_session();
    }();
    if (!restarted) {
        drop_connections();
        log->warn("[db] failed to restart the embedded DB server: {}", restarted.error());
        if (restarts_ >= restart_count) {
            give_up();
        } else {
            // Reads the clock again, since the failed try may have taken long; the pause counts
            // from its end.
            next_restart_ = std::chrono::steady_clock::now() + delays[restarts_];
            report_stop(cause() + "; restarting it");
        }
        return fail(*stopped_);
    }
    // restarts_ stays as it is; the new running_since_ decides at the next stop whether it is
    // cleared.
    stopped_.reset();
    running_since_ = std::chrono::steady_clock::now();
    env_.on_engine_status(std::nullopt);
    log->info("[db] embedded DB server runs again");
    return *open_duration_ms_;
}

void DbWorkerSession::after_commit(std::move_only_function<void()> step) {
    thread_.assert_on_owner("DbWorkerSession::after_commit");
    if (mutation_group_ != nullptr) mutation_group_->defer(std::move(step));
    else step();
}

// A true answer counts as the cleanup and starts the next interval, whatever the caller does with
// it.
bool DbWorkerSession::stale_batch_cleanup_due() {
    const auto now = std::chrono::steady_clock::now();
    if (last_stale_cleanup_ && now - *last_stale_cleanup_ < kStaleBatchCleanupInterval) return false;
    last_stale_cleanup_ = now;
    return true;
}

// No row or a null id is a real answer and sets the cache to none; a failed read leaves the cache
// as it was.
void DbWorkerSession::prime_active_context() {
    auto rows = conn_->query(kActiveContextSql);
    if (!rows) {
        db_logger(kWorkerLogTarget)->warn("[prime_active_context] failed to read active context: {}", rows.error());
        return;
    }
    std::optional<std::string> active;
    if (!rows->empty() && (*rows)[0]["active_context_id"].is_string())
        active = (*rows)[0]["active_context_id"].get<std::string>();
    (void)env_.active_context->set(active); // listeners log their own failures
    env_.on_active_context_changed();
}

// A failed read tells the observer nothing, while a missing row is passed on as unknown.
void DbWorkerSession::prime_statistics_consent() {
    auto rows = conn_->query(kSessionConsentSql);
    if (!rows) {
        db_logger(kWorkerLogTarget)->warn("[prime_statistics_consent] failed to read statistics consent: {}", rows.error());
        return;
    }
    StatisticsConsent consent = StatisticsConsent::unknown;
    if (!rows->empty() && (*rows)[0]["granted"].is_boolean())
        consent = (*rows)[0]["granted"].get<bool>() ? StatisticsConsent::granted : StatisticsConsent::denied;
    consent_ = consent;
    env_.on_statistics_consent(consent);
}

Result<Rows> DbWorkerSession::readonly_query(std::string_view sql, const std::vector<Json>& params) {
    thread_.assert_on_owner("DbWorkerSession::readonly_query");
    if (auto answered = env_.readonly_readers->query(sql, params)) return std::move(*answered);
    return fail("embedded DB read-only connection is not open");
}

// Reports the first failure: an error of the connection hides one of the server's stop, but the
// server is told to stop either way. The pointers are null afterwards, so the destructor's second
// pass finds no connection or server left to close.
Result<> DbWorkerSession::close() {
    thread_.assert_on_owner("DbWorkerSession::close");
    executor_.reset();
    parallel_.reset();
    Result<> outcome;
    env_.readonly_readers->close();
    if (conn_) outcome = conn_->close();
    conn_.reset();
    if (host_) {
        if (auto r = host_->stop(); !r && outcome) outcome = r;
    }
    host_.reset();
    return outcome;
}

void DbWorkerSession::close_quietly() { (void)close(); }

} // namespace merivane::db
