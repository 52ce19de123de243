/*
 * Measures how often the apps of a context are opened and writes the events behind those numbers.
 * The query checks that the context is live and belongs to the current owner, reads one row per
 * visible app, sums the counts, decides whether the history is long enough, and hands everything
 * to build_app_usage_stats, which touches no database. Both writers insert a single usage_event
 * row: the app writer looks up the app's context first and stamps this process's clock, the
 * context writer takes the database's time. Nothing is kept between calls.
 */
#include "plugins/db/queries/canvas_usage.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "support/json/uuid.hpp"
#include "support/random.hpp"

namespace merivane::db {
namespace {

// IS NOT DISTINCT FROM treats two nulls as equal, so with no authenticated user the contexts
// without a user_id match. A plain = would yield null there and find nothing.
constexpr const char* kContextOwnedSql =
    "SELECT EXISTS ( SELECT 1 FROM context WHERE id = $1::uuid AND deleted = false AND user_id IS NOT DISTINCT FROM ( "
    "SELECT last_authenticated_user_id FROM app_state WHERE id = 1 ) ) AS exists";

// context_history is an aggregate without GROUP BY, so it yields one row even without entries, and
// the CROSS JOIN drops no app. OFFSET $4 - 1 picks the 5th newest entry for $4 = 5; with fewer
// entries it is null, which LEAST ignores, leaving $3 as the start. The LEFT JOINs keep apps that
// were never opened, with count 0 and a null last call. The two context columns repeat on every
// row.
constexpr const char* kUsageStatsSql =
    "WITH entries AS ( SELECT occurred_at FROM usage_event WHERE context_id = $1::uuid AND entity_type = 'context' AND "
    "event_type = 'open' AND deleted = false AND occurred_at <= $2::timestamptz ), context_history AS ( SELECT "
    "COUNT(*) AS context_entry_count, MIN(occurred_at) AS first_context_entry_at, (SELECT occurred_at FROM entries "
    "ORDER BY occurred_at DESC OFFSET ($4::bigint - 1) LIMIT 1) AS entry_period_start FROM entries ), recent_counts AS "
    "( SELECT event.canvas_app_ref_id AS app_id, COUNT(*) AS call_count FROM usage_event event CROSS JOIN "
    "context_history WHERE event.context_id = $1::uuid AND event.entity_type = 'canvas_app' AND event.event_type = "
    "'open' AND event.deleted = false AND event.occurred_at >= LEAST($3::timestamptz, entry_period_start) AND "
    "event.occurred_at <= $2::timestamptz GROUP BY event.canvas_app_ref_id ) SELECT context_entry_count, "
    "to_json(first_context_entry_at) AS first_context_entry_at, app.id::text AS app_id, "
    "COALESCE(recent_counts.call_count, 0) AS call_count, to_json(app.created_at) AS created_at, "
    "to_json(latest.occurred_at) AS last_called_at, latest.occurred_at::text AS last_called_at_text FROM canvas_app "
    "app CROSS JOIN context_history LEFT JOIN recent_counts ON recent_counts.app_id = app.id LEFT JOIN LATERAL ( "
    "SELECT event.occurred_at FROM usage_event event WHERE event.context_id = app.context_id AND "
    "event.canvas_app_ref_id = app.id AND event.entity_type = 'canvas_app' AND event.event_type = 'open' AND "
    "event.deleted = false AND event.occurred_at <= $2::timestamptz ORDER BY event.occurred_at DESC LIMIT 1 ) latest "
    "ON true WHERE app.context_id = $1::uuid AND app.deleted = false AND app.visible_on_canvas = true ORDER BY app.id;";

constexpr const char* kAppContextSql =
    "SELECT canvas_app.context_id::text FROM canvas_app INNER JOIN context ON context.id = canvas_app.context_id WHERE "
    "canvas_app.id = $1::uuid AND canvas_app.deleted = false AND context.deleted = false AND context.user_id IS NOT "
    "DISTINCT FROM ( SELECT last_authenticated_user_id FROM app_state WHERE id = 1 )";

constexpr const char* kInsertAppOpenSql =
    "INSERT INTO usage_event (id, context_id, entity_type, entity_id, event_type, occurred_at) VALUES ($1::uuid, "
    "$2::uuid, 'canvas_app', $3::uuid, 'open', $4::timestamptz)";

// The context is its own entity here, so $2 fills both context_id and entity_id.
constexpr const char* kInsertContextOpenSql =
    "INSERT INTO usage_event (id, context_id, entity_type, entity_id, event_type, occurred_at) VALUES ($1::uuid, "
    "$2::uuid, 'context', $2::uuid, 'open', now())";

constexpr const char* kMutationSqlError = "failed to execute embedded DB mutation SQL";

// "YYYY-MM-DD HH:MM:SS[.ffffff] UTC": the form the statement casts to timestamptz.
std::string database_time_text(UsageClock t) {
    // Flooring, unlike a truncating cast, keeps the remainder in 0..999999 for times before 1970
    // too, so the fraction never prints a minus sign. 42 microseconds past a second print as
    // ".000042".
    const auto secs = std::chrono::floor<std::chrono::seconds>(t);
    const auto micros = (t - secs).count();
    std::string text = fmt::format("{:%Y-%m-%d %H:%M:%S}", secs);
    if (micros != 0) text += fmt::format(".{:06}", micros);
    return text + " UTC";
}

// RFC 3339 with microseconds and "Z".
std::string rfc3339_micros(UsageClock t) {
    const auto secs = std::chrono::floor<std::chrono::seconds>(t);
    return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:06}Z", secs, (t - secs).count());
}

UsageClock to_micros(const wire::DateTime& t) { return std::chrono::floor<std::chrono::microseconds>(t.instant); }

UsageClock now_micros() { return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()); }

} // namespace

// Relative usage is the app's count divided by the average count, computed as count * app_count /
// total. With counts 6, 3 and 0 the total is 9, and the first app gets 6 * 3 / 9 = 2.0. The
// product is formed in 128 bits so that large counts can't overflow.
std::vector<types::CanvasAppUsageStats> build_app_usage_stats(const std::vector<AppUsageFacts>& rows, bool established,
                                                              __int128 total, std::int64_t app_count, UsageClock now) {
    const UsageClock old_before = now - std::chrono::seconds(kUsageWindowSeconds);
    const UsageClock recent_since = now - std::chrono::seconds(kRecentUseSeconds);
    std::vector<types::CanvasAppUsageStats> apps;
    apps.reserve(rows.size());
    for (const auto& row : rows) {
        types::CanvasAppUsageStats stats;
        stats.app_id = row.app_id;
        stats.call_count = row.call_count;
        stats.last_called_at = row.last_called_at_text;
        if (established && total > 0)
            stats.relative_usage = static_cast<double>(static_cast<__int128>(row.call_count) * app_count) /
                                   static_cast<double>(total);
        const bool old = to_micros(row.created_at) <= old_before;
        // An app that was never opened counts as not recent, so it can go stale once it is old
        // enough.
        const bool recent = row.last_called_at && to_micros(*row.last_called_at) >= recent_since;
        // The last test means "at most half the average", kept in integers to avoid rounding. With
        // 3 apps and total 9, a count of 1 gives 6 <= 9 and passes, a count of 2 gives 12 and
        // fails. A lone app is never stale, having nothing to be compared with.
        stats.is_stale = established && app_count >= 2 && total > 0 && old && !recent &&
                         static_cast<__int128>(2) * app_count * row.call_count <= total;
        apps.push_back(std::move(stats));
    }
    return apps;
}

Result<types::CanvasAppUsageStatsResult> canvas_app_usage_stats_query(DbSqlExecutor& sql, const std::string& context_id,
                                                                      UsageClock now) {
    // Parsing rejects malformed ids before any SQL runs and gives the one spelling used in the
    // parameters, the messages and the result.
    const std::string id = TRY(wire::Uuid::parse(context_id)).to_string();
    auto owned = sql.db_query_bool(kContextOwnedSql, {id});
    if (!owned) return fail(Error::wrap("failed to query embedded DB existence", owned.error()));
    if (!*owned) return fail(fmt::format("context {} is missing or unavailable", id));

    const UsageClock floor = now - std::chrono::seconds(kUsageWindowSeconds);
    auto rows = TRY(sql.db_query(kUsageStatsSql, {id, database_time_text(now), database_time_text(floor), kContextEntryWindow}));
    const auto facts = TRY(read_app_usage_facts(std::move(rows)));

    const auto n = static_cast<std::int64_t>(facts.size());
    bool established = false;
    __int128 total = 0;
    if (!facts.empty()) {
        // The context columns are the same on each row, so the first row speaks for all. Five
        // entries within two days don't establish a context: the oldest must also lie at or before
        // the window's start.
        const auto& first = facts.front();
        established = first.context_entry_count >= kContextEntryWindow && first.first_context_entry_at &&
                      to_micros(*first.first_context_entry_at) <= floor;
        for (const auto& f : facts) total += f.call_count;
    }
    types::CanvasAppUsageStatsResult result;
    result.context_id = id;
    result.apps = build_app_usage_stats(facts, established, total, n, now);
    // An empty result leaves the average unset, which also avoids dividing by zero.
    if (n > 0 && established) result.average_call_count = static_cast<double>(total) / static_cast<double>(n);
    return result;
}

Result<types::CanvasAppUsageStatsResult> canvas_app_usage_stats_query(DbSqlExecutor& sql, const std::string& context_id) {
    return canvas_app_usage_stats_query(sql, context_id, now_micros());
}

Result<> canvas_app_usage_record(DbSqlExecutor& tx, const types::args::CanvasAppUsageRecordArgs& args) {
    const std::string app_id = TRY(wire::Uuid::parse(args.canvas_app_id)).to_string();
    // Two failures are told apart: the query itself failing, and no row, which covers an app or
    // context that is deleted, absent or another user's.
    auto context = tx.db_query_optional_text(kAppContextSql, {app_id});
    if (!context) return fail(Error::wrap("failed to query embedded DB string value", context.error()));
    if (!*context) return fail(fmt::format("app {} is missing or unavailable", app_id));
    if (auto r = tx.db_execute(kInsertAppOpenSql, {random::uuid_v4(), **context, app_id, rfc3339_micros(now_micros())}); !r)
        return fail(Error::wrap(kMutationSqlError, r.error()));
    return {};
}

Result<> insert_usage_event(DbSqlExecutor& tx, const std::string& context_id) {
    if (auto r = tx.db_execute(kInsertContextOpenSql, {random::uuid_v4(), context_id}); !r)
        return fail(Error::wrap(kMutationSqlError, r.error()));
    return {};
}

} // namespace merivane::db
