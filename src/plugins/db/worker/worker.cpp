#include "plugins/db/worker/worker.hpp"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "plugins/db/engine/engine_host.hpp"
#include "plugins/db/migrations/migration_runner.hpp"
#include "plugins/db/mutations/dispatch.hpp"
#include "plugins/db/state/db_log.hpp"
#include "plugins/db/worker/mutation_group.hpp"
#include "plugins/db/worker/one_shot.hpp"
#include "plugins/db/worker/reply_release.hpp"
#include "plugins/db/worker/worker_environment.hpp"
#include "plugins/db/worker/worker_session.hpp"
#include "support/heap.hpp"
#include "support/panic.hpp"

namespace merivane::db {
namespace {

using Receiver = BoundedQueue<DbWorkerRequest>::Receiver;

// The next request, spinning first for `idle.next()`; the wait is recorded.
std::optional<DbWorkerRequest> db_worker_next_request(Receiver& receiver, AdaptiveSpin& idle) {
    const auto started = std::chrono::steady_clock::now();
    (void)receiver.spin_until_queued(started + idle.next()); // what it saw, `receive` takes or waits for
    auto request = receiver.receive();
    idle.record(std::chrono::steady_clock::now() - started);
    return request;
}

void db_worker_loop(Receiver& receiver, DbWorkerSession& session) {
    std::size_t last_group = 1;
    // How long the wait for the next request spins first; how a group's next writers are waited for.
    AdaptiveSpin idle(kWorkerIdleSpin);
    MutationGatherWait gather;
    bool release_refusal_logged = false; // a refused release is logged once
    for (;;) {
        std::optional<DbWorkerRequest> request;
        if (auto due = session.restart_due()) {
            // The server is down: its next restart is due at `due`, whether or not a request comes.
            if (receiver.receive_until(*due, request) == ReceiveStatus::timeout) {
                (void)session.ensure_open(); // a restart that fails schedules the next one
                continue;
            }
        } else {
            request = db_worker_next_request(receiver, idle);
        }
        if (!request || request->kind == DbWorkerRequestKind::shutdown) break;
        {
            // What the request's events carried is destroyed once its reply is out.
            DbReplyReleaseScope released;
            auto opened = session.ensure_open();
            if (!opened) {
                request->run(fail(opened.error()));
            } else if (!session.is_open()) {
                request->run(fail("embedded DB was not opened after initialization"));
            } else {
                // With requests queued behind this one, the connection does not spin for its answers.
                session.connection().set_answer_spin_gate([&receiver] { return receiver.queued() == 0; });
                if (request->kind == DbWorkerRequestKind::mutation) {
                    auto group = db_worker_gather_mutations(receiver, std::move(*request), last_group, gather);
                    last_group = group.size();
                    if (group.size() == 1) group.front().run(&session);
                    else db_worker_run_mutation_group(session, group);
                } else {
                    request->run(&session);
                }
            }
        }
        request.reset();
        if (session.take_memory_release() && !heap::release_free_memory() && !release_refusal_logged) {
            release_refusal_logged = true;
            db_logger(kWorkerLogTarget)->warn("[db] the allocator refused to hand its free memory back");
        }
    }
    if (session.is_open()) {
        if (auto r = session.close(); !r)
            db_logger(kWorkerLogTarget)->warn("[db] failed to close embedded DB: {}", r.error());
    }
}

void db_worker_shutdown_wait(OneShot<bool>::Receiver signal, std::chrono::steady_clock::time_point started,
                             std::chrono::milliseconds limit) {
    set_current_thread_name("db-shutdown-watchdog");
    if (signal.wait_until(started + limit) == OneShot<bool>::Wait::timeout)
        db_logger(kWorkerLogTarget)->warn("[db] shutdown is still waiting for queued operations after {}s",
                                          std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

} // namespace

std::vector<DbWorkerRequest> db_worker_gather_mutations(Receiver& receiver, DbWorkerRequest first,
                                                        std::size_t last_group, MutationGatherWait& wait) {
    using Clock = std::chrono::steady_clock;
    const auto is_mutation = [](const DbWorkerRequest& queued) { return queued.kind == DbWorkerRequestKind::mutation; };
    const auto deadline = Clock::now() + wait.longest;
    std::vector<DbWorkerRequest> group;
    group.push_back(std::move(first));
    while (group.size() < kMutationGroupLimit) {
        auto next = receiver.try_receive_if(is_mutation);
        if (next) {
            wait.turnaround.record(Clock::duration::zero());
        } else if (group.size() < last_group && wait.turnaround.next() != Clock::duration::zero()) {
            const auto started = Clock::now();
            if (receiver.spin_until_queued(std::min(deadline, started + wait.spin.next())) ||
                receiver.wait_queued_until(deadline))
                next = receiver.try_receive_if(is_mutation);
            const auto waited = Clock::now() - started;
            wait.spin.record(waited);
            wait.turnaround.record(waited);
        }
        if (!next) break;
        group.push_back(std::move(*next));
    }
    return group;
}

// The program's own calls unless the install or a test gives others.
DbWorkerEnvironment::DbWorkerEnvironment()
    : mutation_handler(execute_mutation_dispatch),
      default_profile_name([] { return MigrationOptions{}.default_profile_name; }),
      start_engine([](const std::filesystem::path& storage_dir) { return EngineHost::start(storage_dir); }) {}
DbWorkerEnvironment::DbWorkerEnvironment(const DbWorkerEnvironment&) = default;
DbWorkerEnvironment::DbWorkerEnvironment(DbWorkerEnvironment&&) noexcept = default;
DbWorkerEnvironment& DbWorkerEnvironment::operator=(const DbWorkerEnvironment&) = default;
DbWorkerEnvironment& DbWorkerEnvironment::operator=(DbWorkerEnvironment&&) noexcept = default;
DbWorkerEnvironment::~DbWorkerEnvironment() = default;

void set_current_thread_name(const char* name) {
    char cut[16] = {};
    std::strncpy(cut, name, sizeof(cut) - 1);
    pthread_setname_np(pthread_self(), cut);
}

Result<DbWorkerHandle> db_worker_spawn(const std::filesystem::path& storage_dir, DbWorkerEnvironment env,
                                       DbWorkerTimings timings) {
    auto [sender, receiver] = BoundedQueue<DbWorkerRequest>::create(kWorkerQueueCapacity);
    DbWorkerHandle handle;
    handle.sender_ = std::move(sender);
    handle.state_ = std::make_shared<DbWorkerHandle::ThreadState>();
    handle.timings_ = timings;
    // Queues a request that does nothing, so that the worker restarts a server that ended.
    auto wake = [sender = handle.sender_]() mutable {
        // A full queue wakes the worker all the same.
        (void)sender.try_send(DbWorkerRequest{DbWorkerRequestKind::server_restart, [](Result<DbWorkerSession*>) {}});
    };
    try {
        handle.thread_ = std::make_unique<std::thread>(
            [receiver = std::move(receiver), storage_dir, env = std::move(env), state = handle.state_,
             wake = std::move(wake)]() mutable {
                set_current_thread_name("merivane-db");
                try {
                    DbWorkerSession session(storage_dir, std::move(env));
                    session.set_wake(std::move(wake));
                    db_worker_loop(receiver, session);
                } catch (const Panic&) {
                    // The thread is the boundary: the queue closes and waiting callers learn that
                    // the worker stopped; the shutdown reports it.
                    state->panicked = true;
                }
                receiver.close();
                state->finished = true;
            });
    } catch (const std::system_error& e) {
        return fail(Error::wrap("failed to spawn embedded DB worker", Error(e.what())));
    }
    return handle;
}

DbWorkerHandle::~DbWorkerHandle() { shutdown(); }

void DbWorkerHandle::shutdown() {
    if (!state_ || shut_down_) return; // moved from, or done already
    shut_down_ = true;
    const auto started = std::chrono::steady_clock::now();
    auto [signal_sender, signal_receiver] = OneShot<bool>::create();
    // Warns when the shutdown takes long; woken and joined at its end.
    std::jthread watchdog;
    try {
        watchdog = std::jthread(db_worker_shutdown_wait, std::move(signal_receiver), started, timings_.shutdown_warning);
    } catch (const std::system_error& e) {
        db_logger(kWorkerLogTarget)->warn("[db] failed to start shutdown timer: {}", e.what());
    }
    (void)sender_.send(DbWorkerRequest{}); // the queue keeps order: queued requests are served first
    if (thread_) {
        auto thread = std::move(thread_);
        if (thread->joinable()) thread->join();
        if (state_->panicked) db_logger(kWorkerLogTarget)->warn("[db] embedded DB worker thread panicked during shutdown");
    }
    { auto done = std::move(signal_sender); } // wakes the watchdog, which ends quietly
    if (watchdog.joinable()) watchdog.join();
    auto logger = db_logger(kWorkerLogTarget);
    if (logger->should_log(spdlog::level::debug)) {
        const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
        logger->debug("[db] worker shutdown completed in {:.6f}ms", elapsed.count());
    }
}

} // namespace merivane::db
