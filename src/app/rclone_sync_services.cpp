/*
 * Adapts the database plugin to the interfaces the sync scheduler expects. Queries and
 * subscriptions both start from a captured app handle, so nothing touches the database until the
 * scheduler calls a service.
 */
#include "app/rclone_sync_services.hpp"

#include "plugins/db/live/events_subscription.hpp"
#include "plugins/db/state/db_client_calls.hpp"

namespace merivane::app {

namespace {

// Sole owner of its subscription, which is released along with the wake; both calls forward
// unchanged.
class DbSubscriptionWake final : public rclone::sync::DbChangeWake {
public:
    explicit DbSubscriptionWake(std::unique_ptr<db::DbEventsSubscription> subscription)
        : subscription_(std::move(subscription)) {}
    bool wait(std::chrono::milliseconds timeout) override { return subscription_->wait(timeout); }
    bool try_take() override { return subscription_->try_take(); }

private:
    std::unique_ptr<db::DbEventsSubscription> subscription_;
};

} // namespace

rclone::sync::SchedulerServices rclone_sync_services(const framework::AppHandle& app) {
    rclone::sync::SchedulerServices services;
    services.readonly_query = [app](std::string sql, std::vector<Json> params) -> Result<std::vector<Json>> {
        // Looked up per query, so a database that is not yet managed gives an error result for
        // that call, and a later call can succeed.
        auto db = app.state<db::DbState>();
        if (!db) return fail("database is unavailable for rclone sync");
        return db::db_worker_readonly_query(*db, std::move(sql), std::move(params));
    };
    services.subscribe_changes = [app]() -> std::unique_ptr<rclone::sync::DbChangeWake> {
        return std::make_unique<DbSubscriptionWake>(db::db_events_subscribe(app));
    };
    return services;
}

} // namespace merivane::app
