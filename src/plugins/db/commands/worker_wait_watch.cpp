#include "plugins/db/commands/worker_wait_watch.hpp"

#include <system_error>
#include <vector>

#include "plugins/db/state/db_log.hpp"
#include "plugins/db/worker/client.hpp"
#include "plugins/db/worker/worker.hpp"

namespace merivane::db {

WorkerWaitWatch& WorkerWaitWatch::process() {
    static auto* watch = new WorkerWaitWatch();
    return *watch;
}

WorkerWaitWatch::~WorkerWaitWatch() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
}

WorkerWaitWatch::Ticket WorkerWaitWatch::watch(DbWorkerRequestKind kind, std::chrono::milliseconds after) {
    const auto due = Clock::now() + after;
    std::lock_guard lock(mutex_);
    const Ticket out{due, ++next_id_};
    waiting_.emplace(std::pair(out.due, out.id), Waiting{kind, after});
    if (!thread_.joinable() && !start_failed_) {
        try {
            thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
        } catch (const std::system_error& e) {
            start_failed_ = true;
            db_logger(kWorkerLogTarget)->warn("[db] failed to start the worker wait watch: {}", e.what());
        }
    }
    if (out.due < looks_at_) {
        looks_at_ = out.due;
        woken_ = true;
        wake_.notify_one();
    }
    return out;
}

void WorkerWaitWatch::answered(const Ticket& ticket) {
    std::lock_guard lock(mutex_);
    waiting_.erase(std::pair(ticket.due, ticket.id));
}

std::size_t WorkerWaitWatch::watched() {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void WorkerWaitWatch::run(std::stop_token stop) {
    set_current_thread_name("db-wait-watch");
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        std::vector<Waiting> due;
        const auto now = Clock::now();
        while (!waiting_.empty() && waiting_.begin()->first.first <= now) {
            due.push_back(waiting_.begin()->second);
            waiting_.erase(waiting_.begin());
        }
        if (!due.empty()) {
            lock.unlock();
            for (const auto& call : due) db_worker_call_warn_waiting(call.kind, call.after);
            lock.lock();
            continue;
        }
        // Answered calls stay asleep: the next look is at the earliest call still watched.
        looks_at_ = waiting_.empty() ? Clock::time_point::max() : waiting_.begin()->first.first;
        woken_ = false;
        if (looks_at_ == Clock::time_point::max()) wake_.wait(lock, stop, [&] { return woken_; });
        else wake_.wait_until(lock, stop, looks_at_, [&] { return woken_; });
    }
}

} // namespace merivane::db
