#include "framework/blocking_pool.hpp"

#include <pthread.h>

#include <algorithm>

#include "support/panic.hpp"

namespace merivane::framework {

struct BlockingPool::Shared {
    std::string name;
    std::size_t min_threads = 0;
    std::size_t max_threads = 1;
    std::chrono::steady_clock::duration idle_timeout{};

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::move_only_function<void()>> tasks;
    std::vector<std::thread> threads;
    std::vector<std::thread::id> finished; // ended threads, joined on the next submit
    std::size_t alive = 0;
    std::size_t idle = 0;
    bool stopped = false;
};

BlockingPool::BlockingPool(std::string name, std::size_t min_threads, std::size_t max_threads,
                           std::chrono::steady_clock::duration idle_timeout)
    : shared_(std::make_shared<Shared>()) {
    shared_->name = std::move(name).substr(0, 15);
    shared_->min_threads = min_threads;
    shared_->max_threads = std::max<std::size_t>({max_threads, min_threads, 1});
    shared_->idle_timeout = idle_timeout;
    std::lock_guard lock(shared_->mutex);
    for (std::size_t i = 0; i < min_threads; ++i)
        start_thread(shared_);
}

BlockingPool::~BlockingPool() {
    shutdown();
    std::vector<std::thread> left;
    {
        std::lock_guard lock(left_mutex_);
        left.swap(left_);
    }
    for (auto& thread : left) {
        if (thread.get_id() == std::this_thread::get_id())
            panic("the blocking pool " + shared_->name + " was destroyed on one of its own threads");
        thread.join();
    }
}

void BlockingPool::start_thread(const std::shared_ptr<Shared>& shared) {
    // Idle from the start: a thread on its way to the queue takes the next task.
    ++shared->alive;
    ++shared->idle;
    shared->threads.emplace_back([shared] { run(shared); });
}

void BlockingPool::submit(std::move_only_function<void()> task) {
    Shared& s = *shared_;
    std::vector<std::thread> ended;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopped)
            return; // dropped outside the lock: the task's destructor may submit again
        s.tasks.push_back(std::move(task));
        // Every queued task claims an idle thread; past them, a new thread starts.
        if (s.idle < s.tasks.size() && s.alive < s.max_threads)
            start_thread(shared_);
        else
            s.wake.notify_one();
        for (auto id : s.finished) {
            auto it = std::find_if(s.threads.begin(), s.threads.end(), [id](const auto& t) { return t.get_id() == id; });
            if (it != s.threads.end()) {
                ended.push_back(std::move(*it));
                s.threads.erase(it);
            }
        }
        s.finished.clear();
    }
    for (auto& thread : ended)
        thread.join(); // it has returned already
}

void BlockingPool::run(const std::shared_ptr<Shared>& shared) {
    Shared& s = *shared;
    pthread_setname_np(pthread_self(), s.name.c_str());
    std::unique_lock lock(s.mutex);
    const auto ready = [&] { return s.stopped || !s.tasks.empty(); };
    for (;;) {
        // A kept thread sleeps until work or the stop; one beyond them ends after the idle time.
        bool woken = true;
        if (s.alive > s.min_threads) woken = s.wake.wait_for(lock, s.idle_timeout, ready);
        else s.wake.wait(lock, ready);
        if (s.stopped)
            break;
        if (!woken) {
            if (s.alive > s.min_threads)
                break;
            continue;
        }
        auto task = std::move(s.tasks.front());
        s.tasks.pop_front();
        --s.idle;
        lock.unlock();
        task();
        task = nullptr; // destroyed before the lock is taken again: it may submit
        lock.lock();
        ++s.idle;
    }
    --s.idle;
    --s.alive;
    if (!s.stopped)
        s.finished.push_back(std::this_thread::get_id());
}

std::size_t BlockingPool::threads() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->alive;
}

std::size_t BlockingPool::unfinished() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->tasks.size() + (shared_->alive - shared_->idle);
}

void BlockingPool::shutdown() {
    Shared& s = *shared_;
    std::deque<std::move_only_function<void()>> dropped;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(s.mutex);
        if (s.stopped)
            return;
        s.stopped = true;
        dropped.swap(s.tasks);
        threads.swap(s.threads);
        s.finished.clear();
        s.wake.notify_all();
    }
    dropped.clear();
    const auto self = std::this_thread::get_id();
    for (auto& thread : threads) {
        if (thread.get_id() == self) {
            std::lock_guard lock(left_mutex_);
            left_.push_back(std::move(thread)); // returns to run(), which ends: the destructor joins it
        } else {
            thread.join();
        }
    }
}

} // namespace merivane::framework
