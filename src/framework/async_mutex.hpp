#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace merivane::framework {

// A one-permit semaphore whose guard is an owned value: it may be moved to another task or
// thread and released there, which a std::mutex lock may not. Waiters hold no thread when they
// use `lock_async`; `lock` waits on the calling thread and is for blocking-pool tasks only.
// Grants are first come, first served. Guards no data by itself. Thread-safe.
class AsyncMutex : public std::enable_shared_from_this<AsyncMutex> {
public:
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : owner_(std::move(other.owner_)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::move(other.owner_);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

        bool held() const { return owner_ != nullptr; }
        // Gives the permit back; the next waiter (if any) runs on this thread.
        void release() {
            if (auto owner = std::move(owner_)) owner->unlock();
        }

    private:
        friend class AsyncMutex;
        explicit Guard(std::shared_ptr<AsyncMutex> owner) : owner_(std::move(owner)) {}
        std::shared_ptr<AsyncMutex> owner_;
    };

    static std::shared_ptr<AsyncMutex> create() { return std::shared_ptr<AsyncMutex>(new AsyncMutex()); }

    // Runs `then` with the guard: at once on this thread when the permit is free, otherwise on the
    // thread that releases it.
    void lock_async(std::move_only_function<void(Guard)> then);
    // Waits on this thread for the permit. Never call it from a thread that serves the pages or
    // the io_context: it blocks.
    Guard lock();
    // The guard when the permit is free now, else an empty guard.
    Guard try_lock();

private:
    AsyncMutex() = default;
    void unlock();

    std::mutex mutex_;
    bool held_ = false;
    std::deque<std::move_only_function<void(Guard)>> waiting_;
};

} // namespace merivane::framework
