#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>

#include "plugins/db/worker/one_shot.hpp"
#include "plugins/db/worker/worker.hpp"

namespace merivane::db {

struct DbCallOptions {
    // When a call that still waits for its reply logs its one warning.
    std::chrono::milliseconds warn_after{std::chrono::seconds(120)};
};

// Work that a request does on the worker thread with the open session.
template <class T>
using DbWork = std::move_only_function<Result<T>(DbWorkerSession&)>;

// The queue error of a request that could not be offered; nothing when it was sent.
Result<> db_worker_queue_unavailable(SendStatus status, DbWorkerRequestKind kind);
// The steps of `db_worker_call` that do not depend on the reply type.
void db_worker_call_after_commit(DbWorkerSession& session, std::move_only_function<void()> step);
void db_worker_call_warn_waiting(DbWorkerRequestKind kind, std::chrono::milliseconds waited);
Error db_worker_call_stopped(DbWorkerRequestKind kind);

// Offers one request to the worker without waiting for room and waits for its single reply.
// Blocks the calling thread while it waits (run it where blocking is allowed); after
// `warn_after` it logs one warning and keeps waiting. A failure reply is the worker's rendered
// text; a request dropped without reply fails with "embedded DB worker stopped before {kind} response".
template <class T>
Result<T> db_worker_call(const DbWorkerSender& queue, DbWorkerRequestKind kind, DbWork<T> work,
                         const DbCallOptions& options = {}) {
    using Reply = std::expected<T, std::string>;
    auto [reply_sender, reply] = OneShot<Reply>::create();
    DbWorkerRequest request{
        kind, [work = std::move(work), out = std::move(reply_sender)](Result<DbWorkerSession*> session) mutable {
            if (!session) {
                out.send(Reply(std::unexpect, session.error().render()));
                return;
            }
            auto r = work(**session);
            db_worker_call_after_commit(**session, [&out, r = std::move(r)]() mutable {
                if (!r) {
                    out.send(Reply(std::unexpect, r.error().render()));
                } else if constexpr (std::is_void_v<T>) {
                    out.send(Reply());
                } else {
                    out.send(Reply(std::move(*r)));
                }
            });
        }};
    DbWorkerSender sender = queue;
    TRY(db_worker_queue_unavailable(sender.try_send(std::move(request)), kind));

    const auto deadline = std::chrono::steady_clock::now() + options.warn_after;
    auto waited = reply.wait_until(deadline);
    if (waited == OneShot<Reply>::Wait::timeout) {
        db_worker_call_warn_waiting(kind, options.warn_after);
        waited = reply.wait();
    }
    if (waited != OneShot<Reply>::Wait::value)
        return fail(db_worker_call_stopped(kind));
    Reply value = reply.take();
    if (!value) return fail(std::move(value).error());
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*value);
    }
}

} // namespace merivane::db
