#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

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
void db_worker_call_warn_waiting(DbWorkerRequestKind kind, std::chrono::milliseconds waited);
Error db_worker_call_stopped(DbWorkerRequestKind kind);

// The worker calls with the reply type erased: the bookkeeping is compiled once in client.cpp,
// the templates only carry the typed value in and out.
namespace detail {

// A request's outcome: the failure, or the address of the value (null for `void`), valid while the
// handler runs.
using DbErasedOutcome = Result<void*>;
// Receives a request's outcome, exactly once.
using DbErasedHandler = std::move_only_function<void(DbErasedOutcome)>;
// Holds what one run of the work returned; after commit it hands that to the handler (a failure
// whole: its text, marks, codes and causes).
class DbErasedAnswer {
public:
    virtual ~DbErasedAnswer() = default;
    virtual void give(DbErasedHandler& handler) = 0;
};
// Runs the work on the worker thread with the open session (a pointer: the session is declared only).
using DbErasedWork = std::move_only_function<std::unique_ptr<DbErasedAnswer>(DbWorkerSession*)>;
// Where a waiting call's value goes: `take(slot, value)` moves the value into the caller's slot.
struct DbValueSink {
    void* slot = nullptr;
    void (*take)(void* slot, void* value) = nullptr;
};

// `db_worker_post` (plugins/db/state/db_deferred_call.hpp) on erased types.
void db_worker_post_erased(const DbWorkerSender& queue, DbWorkerRequestKind kind, DbErasedWork work,
                           DbErasedHandler done);
// `db_worker_call` on erased types: a success has moved the value into `sink` before it returns.
Result<> db_worker_call_erased(const DbWorkerSender& queue, DbWorkerRequestKind kind, DbErasedWork work,
                               const DbCallOptions& options, DbValueSink sink);

template <class T>
class DbTypedAnswer final : public DbErasedAnswer {
public:
    explicit DbTypedAnswer(Result<T> r) : r_(std::move(r)) {}
    void give(DbErasedHandler& handler) override {
        if (!r_) {
            handler(std::unexpected(r_.error()));
            return;
        }
        if constexpr (std::is_void_v<T>) {
            handler(nullptr);
        } else {
            handler(static_cast<void*>(&*r_));
        }
    }

private:
    Result<T> r_;
};

// The erased form of `work(DbWorkerSession&) -> Result<T>`, which it holds as it was given.
template <class T, class Work>
class DbErasingWork {
public:
    template <class W>
    explicit DbErasingWork(W&& work) : work_(std::forward<W>(work)) {}
    std::unique_ptr<DbErasedAnswer> operator()(DbWorkerSession* session) {
        return std::make_unique<DbTypedAnswer<T>>(work_(*session));
    }

private:
    Work work_;
};

// The erased work holding `work` itself, moved (or copied) into it once.
template <class T, class Work>
DbErasedWork db_erase_work(Work&& work) {
    return DbErasedWork(std::in_place_type<DbErasingWork<T, std::decay_t<Work>>>, std::forward<Work>(work));
}

// The typed side of a waiting call: the caller's slot and the reply built from it.
template <class T>
struct DbValueSlot {
    std::optional<T> value;
    DbValueSink sink() {
        return {&value, [](void* slot, void* v) { static_cast<std::optional<T>*>(slot)->emplace(std::move(*static_cast<T*>(v))); }};
    }
    Result<T> take(Result<> status) {
        if (!status) return std::unexpected(std::move(status).error());
        return std::move(*value);
    }
};

template <>
struct DbValueSlot<void> {
    DbValueSink sink() { return {}; }
    Result<> take(Result<> status) { return status; }
};

} // namespace detail

// Offers one request to the worker without waiting for room and waits for its single reply.
// Blocks the calling thread while it waits (run it where blocking is allowed); after
// `warn_after` it logs one warning and keeps waiting. A failure reply is the worker's Error as the
// work returned it; a request dropped without reply fails with "embedded DB worker stopped before {kind} response".
template <class T>
Result<T> db_worker_call(const DbWorkerSender& queue, DbWorkerRequestKind kind, DbWork<T> work,
                         const DbCallOptions& options = {}) {
    detail::DbValueSlot<T> slot;
    return slot.take(detail::db_worker_call_erased(queue, kind, detail::db_erase_work<T>(std::move(work)), options, slot.sink()));
}

} // namespace merivane::db
