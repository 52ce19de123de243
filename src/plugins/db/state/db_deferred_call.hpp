#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "plugins/db/state/db_state.hpp"
#include "plugins/db/worker/client.hpp"

// Worker calls that do not wait: the caller offers its work and goes on; the outcome reaches a
// handler later. Used where no thread may be held while the worker is busy (command bodies that
// answer through a deferred reply). Texts and recording are those of db_worker_call and
// db_state_call.
namespace merivane::db {

// Receives a request's outcome, exactly once.
template <class T>
using DbOutcomeHandler = std::move_only_function<void(Result<T>)>;

namespace detail {

// The handler of one offered request, shared by the caller and the request. Whoever takes it
// answers; the request dropped unrun (worker stopped) answers "stopped before".
template <class T>
struct DbPendingOutcome {
    std::mutex mutex;
    DbOutcomeHandler<T> handler;
    bool queued = false;        // the offer succeeded
    bool request_gone = false;  // the request was destroyed

    DbOutcomeHandler<T> take() {
        std::lock_guard lock(mutex);
        return std::exchange(handler, nullptr);
    }
};

inline Error db_worker_stopped_error(DbWorkerRequestKind kind) {
    return Error(fmt::format("embedded DB worker stopped before {} response", db_worker_request_kind_text(kind)));
}

// Held by the request: its destruction, once the request was queued, answers a handler that
// nothing took.
template <class T>
class DbRequestGuard {
public:
    DbRequestGuard(std::shared_ptr<DbPendingOutcome<T>> pending, DbWorkerRequestKind kind)
        : pending_(std::move(pending)), kind_(kind) {}
    DbRequestGuard(DbRequestGuard&& other) noexcept : pending_(std::move(other.pending_)), kind_(other.kind_) {}
    DbRequestGuard& operator=(DbRequestGuard&&) = delete;
    ~DbRequestGuard() {
        if (!pending_) return;
        DbOutcomeHandler<T> left;
        {
            std::lock_guard lock(pending_->mutex);
            pending_->request_gone = true;
            if (pending_->queued) left = std::exchange(pending_->handler, nullptr);
        }
        if (left) left(std::unexpected(db_worker_stopped_error(kind_)));
    }
    DbPendingOutcome<T>& pending() const { return *pending_; }

private:
    std::shared_ptr<DbPendingOutcome<T>> pending_;
    DbWorkerRequestKind kind_;
};

} // namespace detail

// Offers one request to the worker without waiting for room or reply. `done` gets the outcome:
// on the worker thread once the work ran (a failure as the worker's rendered text), at once on
// this thread when the queue refused the request, or where the worker drops it unrun ("embedded
// DB worker stopped before {kind} response"). `done` must be short and must not wait for the
// worker (it may run on it).
template <class T>
void db_worker_post(const DbWorkerSender& queue, DbWorkerRequestKind kind, DbWork<T> work, DbOutcomeHandler<T> done) {
    auto pending = std::make_shared<detail::DbPendingOutcome<T>>();
    pending->handler = std::move(done);
    DbWorkerRequest request{
        // `auto`: the session's members are looked up where this is instantiated, in a file that
        // includes worker_session.hpp; this header only declares the session.
        kind, [work = std::move(work), guard = detail::DbRequestGuard<T>(pending, kind)](auto session) mutable {
            if (!session) {
                if (auto handler = guard.pending().take()) handler(std::unexpected(Error(session.error().render())));
                return;
            }
            auto r = work(**session);
            (*session)->after_commit([&guard, r = std::move(r)]() mutable {
                auto handler = guard.pending().take();
                if (!handler) return;
                if (!r) {
                    handler(std::unexpected(Error(r.error().render())));
                    return;
                }
                handler(std::move(r));
            });
        }};
    DbWorkerSender sender = queue;
    const SendStatus status = sender.try_send(std::move(request));
    if (auto refused = db_worker_queue_unavailable(status, kind); !refused) {
        if (auto handler = pending->take()) handler(std::unexpected(std::move(refused).error()));
        return;
    }
    DbOutcomeHandler<T> left;
    {
        std::lock_guard lock(pending->mutex);
        pending->queued = true;
        if (pending->request_gone) left = std::exchange(pending->handler, nullptr);
    }
    if (left) left(std::unexpected(detail::db_worker_stopped_error(kind)));
}

// `db_state_call` without waiting: the state's sender (a failure to get one goes to `done`
// unrecorded), then the outcome recorded in the last error before `done` sees it.
template <class T>
void db_state_post(const DbState& state, DbWorkerRequestKind kind, DbWork<T> work, DbOutcomeHandler<T> done) {
    auto sender = db_state_worker_sender(state);
    if (!sender) {
        done(std::unexpected(std::move(sender).error()));
        return;
    }
    db_worker_post<T>(*sender, kind, std::move(work), [state, done = std::move(done)](Result<T> outcome) mutable {
        db_state_note_worker_result(state, outcome);
        done(std::move(outcome));
    });
}

} // namespace merivane::db
