#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "plugins/files/copy_job/control.hpp"

namespace merivane::files {

// The copy queue: a counting semaphore whose waiters hold no thread and can be cancelled.
// A waiting job gets exactly one of its two callbacks: `on_slot` with a permit held (which it
// must give back with release()), or `on_cancel` when its control is woken while it waits.
// Callbacks run on the thread that decides them (the caller of acquire, release or the wake-up)
// and must not block. Thread-safe; must outlive every waiter.
class CopySlots {
public:
    explicit CopySlots(std::size_t permits) : available_(permits) {}

    void acquire(const std::shared_ptr<CopyJobControl>& control, std::move_only_function<void()> on_slot,
                 std::move_only_function<void()> on_cancel);
    void release();

    std::size_t waiting() const;

private:
    struct Waiter {
        std::uint64_t id;
        std::shared_ptr<CopyJobControl> control;
        std::move_only_function<void()> on_slot;
        std::move_only_function<void()> on_cancel;
    };
    void cancel_wait(std::uint64_t id);

    mutable std::mutex mutex_;
    std::size_t available_;
    std::uint64_t next_id_ = 0;
    std::deque<Waiter> waiters_;
};

} // namespace merivane::files
