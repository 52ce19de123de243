#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>
#include <mutex>

namespace merivane {

// A word a thread sleeps on until another changes it (a Linux futex). It has no lock of its own:
// the sleeper reads the word, under the lock that guards what it waits for, before it lets that
// lock go, and a waker changes the word after it changed what was waited for, so a wake between
// the sleeper's unlock and its sleep is not lost. Unlike a condition variable, waking leaves the
// sleeper's lock uncontended, so neither side makes a system call more than the sleep and the wake.
class WakeWord {
public:
    // The word now; a sleep from this value ends as soon as the word moves on.
    std::uint32_t value() const { return word_.load(std::memory_order_acquire); }

    // Sleeps while the word is still `seen`, until a wake or `deadline`. May return early (a
    // signal, a change before the sleep began): the caller looks again at what it waits for.
    void wait_until(std::uint32_t seen, std::chrono::steady_clock::time_point deadline) const {
        using namespace std::chrono;
        if (deadline == steady_clock::time_point::max()) return wait(seen);
        // The steady clock is CLOCK_MONOTONIC, which an absolute bitset wait uses.
        const auto since = duration_cast<nanoseconds>(deadline.time_since_epoch()).count();
        if (since <= 0) return;
        const timespec until{static_cast<time_t>(since / 1'000'000'000), static_cast<long>(since % 1'000'000'000)};
        ::syscall(SYS_futex, address(), FUTEX_WAIT_BITSET_PRIVATE, seen, &until, nullptr, FUTEX_BITSET_MATCH_ANY);
    }

    // As `wait_until` with no deadline.
    void wait(std::uint32_t seen) const {
        ::syscall(SYS_futex, address(), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
    }

    // Sleeps, letting `lock` go meanwhile, until `ready()` holds or `deadline` passes. `ready` is
    // looked at under `lock`; `sleeping`, guarded by it too, is true while one sleeps, so that a
    // thread that makes `ready` hold under the lock and finds `sleeping` (taking it back to false)
    // calls `bump_and_wake`. Holds `lock` again on return; true when `ready` held.
    template <class Ready>
    bool sleep_until(std::unique_lock<std::mutex>& lock, bool& sleeping, std::chrono::steady_clock::time_point deadline,
                     Ready&& ready) {
        while (!ready()) {
            if (deadline != std::chrono::steady_clock::time_point::max() && std::chrono::steady_clock::now() >= deadline) {
                sleeping = false;
                return false;
            }
            const std::uint32_t seen = value();
            sleeping = true;
            lock.unlock();
            wait_until(seen, deadline);
            lock.lock();
        }
        sleeping = false;
        return true;
    }

    // Moves the word on and wakes up to `sleepers` threads sleeping on it (all by default).
    void bump_and_wake(int sleepers = INT_MAX) {
        word_.fetch_add(1, std::memory_order_release);
        ::syscall(SYS_futex, address(), FUTEX_WAKE_PRIVATE, sleepers, nullptr, nullptr, 0);
    }

private:
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free);
    std::uint32_t* address() const { return reinterpret_cast<std::uint32_t*>(const_cast<std::atomic<std::uint32_t>*>(&word_)); }

    std::atomic<std::uint32_t> word_{0};
};

} // namespace merivane
