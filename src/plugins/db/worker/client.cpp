#include "plugins/db/worker/client.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "plugins/db/state/db_log.hpp"
#include "plugins/db/worker/one_shot.hpp"
#include "plugins/db/worker/worker_session.hpp"

namespace merivane::db {

Result<> db_worker_queue_unavailable(SendStatus status, DbWorkerRequestKind kind) {
    if (status == SendStatus::sent) return {};
    const char* reason = status == SendStatus::full ? "sending on a full channel" : "sending on a closed channel";
    return fail(Error::wrap(fmt::format("embedded DB worker queue is unavailable for {}", db_worker_request_kind_text(kind)),
                            Error(reason)));
}

void db_worker_call_warn_waiting(DbWorkerRequestKind kind, std::chrono::milliseconds waited) {
    db_logger(kWorkerLogTarget)
        ->warn("[db] embedded DB worker {} has not completed after {} seconds", db_worker_request_kind_text(kind),
               std::chrono::duration_cast<std::chrono::seconds>(waited).count());
}

Error db_worker_call_stopped(DbWorkerRequestKind kind) {
    return Error(fmt::format("embedded DB worker stopped before {} response", db_worker_request_kind_text(kind)));
}

namespace detail {
namespace {

// One offered request's work and handler, shared by the caller and the request. Whoever takes the
// handler answers; the request dropped unrun (worker stopped) answers "stopped before".
struct PendingOutcome {
    PendingOutcome(DbWorkerRequestKind kind, DbErasedWork work, DbErasedHandler handler)
        : kind(kind), work(std::move(work)), handler(std::move(handler)) {}

    DbErasedHandler take() {
        std::lock_guard lock(mutex);
        return std::exchange(handler, nullptr);
    }

    const DbWorkerRequestKind kind;
    DbErasedWork work; // the request's alone: only it runs and drops it
    std::mutex mutex;
    DbErasedHandler handler;
    bool queued = false;        // the offer succeeded
    bool request_gone = false;  // the request was destroyed
};

// Held by the request: its destruction, once the request was queued, answers a handler that
// nothing took.
class RequestGuard {
public:
    explicit RequestGuard(std::shared_ptr<PendingOutcome> pending) : pending_(std::move(pending)) {}
    RequestGuard(RequestGuard&& other) noexcept = default;
    RequestGuard& operator=(RequestGuard&&) = delete;
    // The request moves with its queue: only the last holder has anything to do.
    ~RequestGuard() {
        if (pending_) request_gone();
    }
    PendingOutcome& pending() const { return *pending_; }

private:
    void request_gone();

    std::shared_ptr<PendingOutcome> pending_;
};

void RequestGuard::request_gone() {
    DbErasedHandler left;
    {
        std::lock_guard lock(pending_->mutex);
        pending_->request_gone = true;
        if (pending_->queued) left = std::exchange(pending_->handler, nullptr);
    }
    if (left) left(std::unexpected(db_worker_call_stopped(pending_->kind)));
    // The work goes with the request, on the thread that drops it, whoever holds the rest.
    pending_->work = nullptr;
}

// The request's run: the work, then its answer once committed (the request outlives the steps it
// hands to `after_commit`).
void run_request(PendingOutcome& pending, Result<DbWorkerSession*> session) {
    if (!session) {
        if (auto handler = pending.take()) handler(std::unexpected(std::move(session).error()));
        return;
    }
    auto answer = pending.work(*session);
    (*session)->after_commit([&pending, answer = std::move(answer)]() mutable {
        if (auto handler = pending.take()) answer->give(handler);
    });
}

} // namespace

void db_worker_post_erased(const DbWorkerSender& queue, DbWorkerRequestKind kind, DbErasedWork work,
                           DbErasedHandler done) {
    auto pending = std::make_shared<PendingOutcome>(kind, std::move(work), std::move(done));
    DbWorkerRequest request{kind, [guard = RequestGuard(pending)](Result<DbWorkerSession*> session) {
                                run_request(guard.pending(), std::move(session));
                            }};
    DbWorkerSender sender = queue;
    const SendStatus status = sender.try_send(std::move(request));
    if (auto refused = db_worker_queue_unavailable(status, kind); !refused) {
        if (auto handler = pending->take()) handler(std::unexpected(std::move(refused).error()));
        return;
    }
    DbErasedHandler left;
    {
        std::lock_guard lock(pending->mutex);
        pending->queued = true;
        if (pending->request_gone) left = std::exchange(pending->handler, nullptr);
    }
    if (left) left(std::unexpected(db_worker_call_stopped(kind)));
}

Result<> db_worker_call_erased(const DbWorkerSender& queue, DbWorkerRequestKind kind, DbErasedWork work,
                               const DbCallOptions& options, DbValueSink sink) {
    // The caller waits until the one answer has come, so the sink's slot outlives it.
    auto [reply_sender, reply] = OneShot<Result<>>::create();
    db_worker_post_erased(queue, kind, std::move(work),
                          [out = std::move(reply_sender), sink](DbErasedOutcome outcome) mutable {
                              if (!outcome) {
                                  out.send(std::unexpected(std::move(outcome).error()));
                                  return;
                              }
                              if (sink.take) sink.take(sink.slot, *outcome);
                              out.send(Result<>());
                          });

    const auto deadline = std::chrono::steady_clock::now() + options.warn_after;
    auto waited = reply.wait_until(deadline);
    if (waited == OneShot<Result<>>::Wait::timeout) {
        db_worker_call_warn_waiting(kind, options.warn_after);
        waited = reply.wait();
    }
    if (waited != OneShot<Result<>>::Wait::value) return fail(db_worker_call_stopped(kind));
    return reply.take();
}

} // namespace detail

} // namespace merivane::db
