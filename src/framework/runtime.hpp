#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "framework/blocking_pool.hpp"

#include "support/panic.hpp"

namespace boost::asio {
class io_context;
}

namespace merivane::framework {

// Cancels a scheduled timer task; dropping the handle does not cancel it.
class TimerHandle {
public:
    TimerHandle() = default;
    // Cancels the task unless it already ran. Thread-safe.
    void cancel() const;

private:
    friend class Runtime;
    struct State;
    explicit TimerHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// The asynchronous task runtime: one io_context served by a small pool of worker threads, plus a
// separate pool for blocking work (database calls, files, libcurl) so that it never starves the
// io_context. The blocking pool keeps `blocking_workers` threads and starts another whenever a
// task would otherwise wait, so slow bodies cannot hold up later ones. Neither pool serves the
// pages: the transport has a thread of its own.
// All members are thread-safe. Destruction stops both pools and joins their threads; tasks that
// have not started are dropped.
class Runtime {
public:
    static constexpr std::size_t max_blocking_workers = 256;

    explicit Runtime(std::size_t workers = 0, std::size_t blocking_workers = 4); // 0: hardware based
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The io_context the worker threads serve (include <boost/asio/io_context.hpp> to use it).
    boost::asio::io_context& io_context();

    // Runs a short, non-blocking task on a worker thread.
    void spawn(std::move_only_function<void()> task);
    // Runs a task that may block on the blocking pool; it starts at once unless
    // max_blocking_workers tasks are running.
    void spawn_blocking(std::move_only_function<void()> task);
    // Threads of the blocking pool alive now.
    std::size_t blocking_threads() const { return blocking_.threads(); }
    // Tasks of the blocking pool queued or running now.
    std::size_t blocking_tasks() const { return blocking_.unfinished(); }
    // Runs a task on a worker thread after the delay.
    TimerHandle after(std::chrono::steady_clock::duration delay, std::move_only_function<void()> task);

    // Runs fn on a worker thread and waits for its result. Must not be called from a worker
    // thread of this runtime (it would wait on itself): that is a panic.
    template <class F>
    auto block_on(F&& fn) -> std::invoke_result_t<F&>;

    // True on a worker thread of the io_context pool.
    bool on_worker_thread() const;

    // Stops accepting tasks, stops the io_context and joins every thread. Idempotent; called by
    // the destructor. Called on a thread of this runtime, it joins every other one and leaves the
    // caller, which ends once its task returns, to the destructor: no thread joins itself, and
    // destroying the runtime on one of its own threads is a broken invariant (a panic).
    void shutdown();

private:
    struct Io; // the io_context and the guard that keeps it running
    std::unique_ptr<Io> io_;
    std::vector<std::thread> workers_;
    std::mutex left_mutex_;
    std::vector<std::thread> left_; // the worker that shut the runtime down, joined by the destructor
    BlockingPool blocking_;
    std::atomic<bool> stopped_{false};
};

template <class F>
auto Runtime::block_on(F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (on_worker_thread())
        panic("Runtime::block_on called from a runtime worker thread");
    std::promise<R> promise;
    auto future = promise.get_future();
    spawn([&fn, &promise] {
        if constexpr (std::is_void_v<R>) {
            fn();
            promise.set_value();
        } else {
            promise.set_value(fn());
        }
    });
    return future.get();
}

} // namespace merivane::framework
