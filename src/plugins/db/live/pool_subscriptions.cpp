#include "plugins/db/live/pool_subscriptions.hpp"

#include "plugins/db/live/pool_queries.hpp"
#include "plugins/db/worker/worker_session.hpp"

namespace merivane::db {

using LiveRows = std::vector<types::events::DbLiveRow>;

Result<types::SubscribePoolChangesOutput> db_subscribe_pool_changes(const DbState& state,
                                                                    types::args::SubscribePoolChangesInput input) {
    auto changes = TRY(db_state_call<LiveRows>(
        state, DbWorkerRequestKind::pool_changes_subscription,
        [name = std::move(input.name), context_id = std::move(input.context_id)](DbWorkerSession& session) {
            return db_live_pool_changes_query(session.executor(), name, context_id);
        }));
    return types::SubscribePoolChangesOutput{std::move(changes)};
}

Result<types::SubscribePoolSnapshotOutput> db_subscribe_pool_snapshot(const DbState& state,
                                                                      types::args::SubscribePoolSnapshotInput input) {
    auto rows = TRY(db_state_call<LiveRows>(state, DbWorkerRequestKind::pool_snapshot_subscription,
                                        [name = std::move(input.name)](DbWorkerSession& session) {
                                            return db_live_pool_snapshot_query(session.executor(), name);
                                        }));
    return types::SubscribePoolSnapshotOutput{std::move(rows)};
}

} // namespace merivane::db
