#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace merivane::files {

enum class CopyPhase : std::uint8_t { Queued = 0, Running = 1, CancelRequested = 2, Finalizing = 3 };

// The shared control of one copy job: its phase and the wake-up of its wait for a slot.
// Shared between the job's task, the engine and `cancel_copy_job`; every member is thread-safe.
// The phase changes only by compare-and-swap, which decides the race between a cancellation and
// the engine's move to finalizing.
class CopyJobControl {
public:
    CopyPhase phase() const { return static_cast<CopyPhase>(phase_.load(std::memory_order_acquire)); }

    bool transition(CopyPhase from, CopyPhase to) {
        auto expected = static_cast<std::uint8_t>(from);
        return phase_.compare_exchange_strong(expected, static_cast<std::uint8_t>(to), std::memory_order_acq_rel);
    }

    // Sets cancel-requested from queued or running and wakes a waiting task. True when the job
    // is (now or already) cancelling; false once it is finalizing.
    bool request_cancel() {
        for (;;) {
            auto current = phase();
            if (current == CopyPhase::CancelRequested) return true;
            if (current == CopyPhase::Finalizing) return false;
            if (transition(current, CopyPhase::CancelRequested)) {
                wake();
                return true;
            }
        }
    }

    // The wake-up is installed by whoever holds the job waiting; it runs at most once per install.
    void set_waker(std::function<void()> waker) {
        std::lock_guard lock(mutex_);
        waker_ = std::move(waker);
    }

    void wake() {
        std::function<void()> waker;
        {
            std::lock_guard lock(mutex_);
            waker = std::exchange(waker_, nullptr);
        }
        if (waker) waker();
    }

private:
    std::atomic<std::uint8_t> phase_{static_cast<std::uint8_t>(CopyPhase::Queued)};
    std::mutex mutex_;
    std::function<void()> waker_;
};

} // namespace merivane::files
