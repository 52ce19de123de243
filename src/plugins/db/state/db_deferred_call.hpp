#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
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

// Hands an erased outcome to the typed handler: the failure, or the value moved out of the answer.
template <class T, class Done>
void db_give_outcome(Done& done, DbErasedOutcome outcome) {
    if (!outcome) {
        done(Result<T>(std::unexpected(std::move(outcome).error())));
        return;
    }
    if constexpr (std::is_void_v<T>) {
        done(Result<>());
    } else {
        done(Result<T>(std::move(*static_cast<T*>(*outcome))));
    }
}

template <class T, class Done>
DbErasedHandler db_erase_handler(Done&& done) {
    return [done = std::forward<Done>(done)](DbErasedOutcome outcome) mutable {
        db_give_outcome<T>(done, std::move(outcome));
    };
}

} // namespace detail

// Offers one request to the worker without waiting for room or reply: `work(DbWorkerSession&)`
// returns its Result<T>, as a DbWork<T> does. `done(Result<T>)`, a DbOutcomeHandler<T> or what
// one holds, gets the outcome: on the worker thread once the work ran (a failure as the Error the
// work returned), at once on this thread when the queue refused the request, or where the worker
// drops it unrun ("embedded DB worker stopped before {kind} response"). `done` must be short and
// must not wait for the worker (it may run on it).
template <class T, class Work, class Done>
void db_worker_post(const DbWorkerSender& queue, DbWorkerRequestKind kind, Work&& work, Done&& done) {
    detail::db_worker_post_erased(queue, kind, detail::db_erase_work<T>(std::forward<Work>(work)),
                                  detail::db_erase_handler<T>(std::forward<Done>(done)));
}

// `db_state_call` without waiting: the state's sender (a failure to get one goes to `done`
// unrecorded), then the outcome recorded in the last error before `done` sees it.
template <class T, class Work, class Done>
void db_state_post(const DbState& state, DbWorkerRequestKind kind, Work&& work, Done&& done) {
    auto sender = db_state_worker_sender(state);
    if (!sender) {
        done(Result<T>(std::unexpected(std::move(sender).error())));
        return;
    }
    detail::db_worker_post_erased(*sender, kind, detail::db_erase_work<T>(std::forward<Work>(work)),
                                  [state, done = std::forward<Done>(done)](detail::DbErasedOutcome outcome) mutable {
                                      db_state_note_worker_result(state, outcome);
                                      detail::db_give_outcome<T>(done, std::move(outcome));
                                  });
}

} // namespace merivane::db
