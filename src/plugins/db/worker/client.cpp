#include "plugins/db/worker/client.hpp"

#include <fmt/format.h>

#include "plugins/db/state/db_log.hpp"
#include "plugins/db/worker/worker_session.hpp"

namespace merivane::db {

Result<> db_worker_queue_unavailable(SendStatus status, DbWorkerRequestKind kind) {
    if (status == SendStatus::sent) return {};
    const char* reason = status == SendStatus::full ? "sending on a full channel" : "sending on a closed channel";
    return fail(Error::wrap(fmt::format("embedded DB worker queue is unavailable for {}", db_worker_request_kind_text(kind)),
                            Error(reason)));
}

void db_worker_call_after_commit(DbWorkerSession& session, std::move_only_function<void()> step) {
    session.after_commit(std::move(step));
}

void db_worker_call_warn_waiting(DbWorkerRequestKind kind, std::chrono::milliseconds waited) {
    db_logger(kWorkerLogTarget)
        ->warn("[db] embedded DB worker {} has not completed after {} seconds", db_worker_request_kind_text(kind),
               std::chrono::duration_cast<std::chrono::seconds>(waited).count());
}

Error db_worker_call_stopped(DbWorkerRequestKind kind) {
    return Error(fmt::format("embedded DB worker stopped before {} response", db_worker_request_kind_text(kind)));
}

} // namespace merivane::db
