#include "plugins/db/worker/client.hpp"

namespace merivane::db {

Result<> db_worker_queue_unavailable(SendStatus status, DbWorkerRequestKind kind) {
    if (status == SendStatus::sent) return {};
    const char* reason = status == SendStatus::full ? "sending on a full channel" : "sending on a closed channel";
    return fail(Error::wrap(fmt::format("embedded DB worker queue is unavailable for {}", db_worker_request_kind_text(kind)),
                            Error(reason)));
}

} // namespace merivane::db
