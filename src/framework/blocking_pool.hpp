#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace merivane::framework {

// Threads for work that blocks (database calls, files, libcurl). A task never waits for a busy
// thread: when none is idle a new thread starts, up to `max_threads`; threads beyond `min_threads`
// end after `idle_timeout` without work. Tasks run in submission order of their start.
// All members are thread-safe. shutdown() drops tasks that have not started and joins the
// threads. A pool thread never joins itself: shutdown() called by a task joins the other threads
// and leaves the calling one, which ends once its task returns, to be joined by the destructor;
// destroying the pool on one of its own threads is a broken invariant (a panic).
class BlockingPool {
public:
    BlockingPool(std::string name, std::size_t min_threads, std::size_t max_threads,
                 std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(30));
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Dropped when the pool is shut down.
    void submit(std::move_only_function<void()> task);
    void shutdown();

    // Threads alive now, busy or idle.
    std::size_t threads() const;
    // Tasks submitted and not finished: queued or running now.
    std::size_t unfinished() const;

private:
    struct Shared;
    static void start_thread(const std::shared_ptr<Shared>& shared); // with the mutex held
    static void run(const std::shared_ptr<Shared>& shared);

    // Threads hold the state too: a thread left running by a shutdown from inside uses nothing else.
    std::shared_ptr<Shared> shared_;
    std::mutex left_mutex_;
    std::vector<std::thread> left_; // threads that shut the pool down from inside, joined by the destructor
};

} // namespace merivane::framework
