#include "plugins/db/worker/worker_session.hpp"

#include <fmt/format.h>

#include "plugins/db/engine/workspace_setup.hpp"
#include "plugins/db/migrations/migration_runner.hpp"
#include "plugins/db/queries/search/sql.hpp"
#include "plugins/db/state/active_context_cache.hpp"
#include "plugins/db/state/db_log.hpp"
#include "plugins/db/worker/app_state_sql.hpp"

namespace merivane::db {
namespace {

constexpr const char* kThresholdSql = "SET pg_trgm.word_similarity_threshold = 0.5";
constexpr const char* kWarmupSql = "SELECT $1::vector AS warmup";
constexpr const char* kSessionConsentSql =
    "SELECT statistics_consent.granted AS granted FROM statistics_consent "
    "JOIN app_state ON app_state.id = 1 "
    "AND statistics_consent.user_id IS NOT DISTINCT FROM app_state.last_authenticated_user_id";

std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration d) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(d - secs).count();
    return static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(nanos) / 1000000;
}

} // namespace

Result<OpenedEngine> db_connection_open(const std::filesystem::path& storage_dir, const EngineStarter& start_engine) {
    auto open = [&]() -> Result<OpenedEngine> {
        OpenedEngine engine;
        engine.host = TRY(start_engine ? start_engine(storage_dir) : EngineHost::start(storage_dir));
        engine.conn = TRY(engine.host->connect(engine.host->workspace_database()));
        TRY(prepare_workspace_database(*engine.conn));
        return engine;
    }();
    if (!open) return fail(Error::wrap("failed to open embedded DB at " + storage_dir.string(), open.error()));
    if (auto r = open->conn->exec_script(kThresholdSql); !r)
        return fail(Error::wrap("failed to configure pg_trgm word similarity threshold", r.error()));
    (void)open->conn->query(kWarmupSql, {Json::array({0.0})}); // its rows and failure do not matter
    return open;
}

DbWorkerSession::DbWorkerSession(std::filesystem::path storage_dir, DbWorkerEnvironment env)
    : storage_dir_(std::move(storage_dir)), env_(std::move(env)) {}

DbWorkerSession::~DbWorkerSession() { close_quietly(); }

Result<std::uint64_t> DbWorkerSession::ensure_open() {
    if (conn_) return open_duration_ms_.value_or(0);
    const auto started = std::chrono::steady_clock::now();
    auto engine = TRY(db_connection_open(storage_dir_, env_.start_engine));
    host_ = std::move(engine.host);
    conn_ = std::move(engine.conn);

    MigrationOptions options;
    if (env_.default_profile_name) options.default_profile_name = env_.default_profile_name();
    if (auto r = db_migrations_run(*conn_, options); !r) {
        close_quietly();
        return fail(r.error());
    }
    // For the whole session: the profile mutations create or find the default under this name.
    if (auto r = conn_->query("SELECT set_config($1, $2, false)", {kDefaultProfileNameSetting, options.default_profile_name}); !r)
        db_logger(kWorkerLogTarget)->warn("[db] failed to set the default browser profile name: {}", r.error());
    auto readers = [&]() -> Result<> {
        TRY(grant_reader_access(*conn_));
        const ReadonlySettings settings{.statement_timeout = env_.readonly_statement_timeout,
                                        .limits = env_.readonly_limits};
        return env_.readonly_readers->open(host_->endpoint(host_->workspace_database(), kReaderRole), settings);
    }();
    if (!readers) {
        close_quietly();
        return fail(Error::wrap("failed to prepare read-only access to the embedded DB", readers.error()));
    }

    auto emit = env_.emit_usage_stats_invalidated;
    auto listened = conn_->listen(kUsageStatsChannel, [emit](const std::string& context_id) {
        if (!emit) return;
        if (auto r = emit(context_id); !r)
            db_logger(kWorkerLogTarget)->warn("[db] failed to invalidate canvas app usage stats: {}", r.error());
    });
    if (!listened) {
        close_quietly();
        return fail(Error::wrap("failed to listen for canvas app usage stats changes", listened.error()));
    }
    // The search's statements run beside each other on connections of their own.
    auto parallel_endpoint = host_->endpoint(host_->workspace_database());
    parallel_endpoint.options = global_search_connection_options();
    parallel_ = std::make_unique<ParallelReaders>(std::move(parallel_endpoint), kSearchParallelConnections);
    executor_ = std::make_unique<ConnectionExecutor>(*conn_, parallel_.get());

    prime_active_context();
    prime_statistics_consent();

    open_duration_ms_ = whole_milliseconds(std::chrono::steady_clock::now() - started);
    return *open_duration_ms_;
}

void DbWorkerSession::prime_active_context() {
    auto rows = conn_->query(kActiveContextSql);
    if (!rows) {
        db_logger(kWorkerLogTarget)->warn("[prime_active_context] failed to read active context: {}", rows.error());
        return;
    }
    std::optional<std::string> active;
    if (!rows->empty() && (*rows)[0]["active_context_id"].is_string())
        active = (*rows)[0]["active_context_id"].get<std::string>();
    (void)active_context_cache_set(active);
    if (env_.spawn_system_toast_task) env_.spawn_system_toast_task();
}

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
    if (env_.set_statistics_consent) env_.set_statistics_consent(consent);
}

Result<Rows> DbWorkerSession::readonly_query(std::string_view sql, const std::vector<Json>& params) {
    if (auto answered = env_.readonly_readers->query(sql, params)) return std::move(*answered);
    return fail("embedded DB read-only connection is not open");
}

Result<> DbWorkerSession::close() {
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
