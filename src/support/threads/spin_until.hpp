#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace merivane {

// Looks at `ready` until it holds or `deadline` passes, without sleeping: the core is yielded
// between looks. For a wait expected to end sooner than a sleeping thread is woken. True when
// `ready` held.
template <class Ready>
bool spin_until(std::chrono::steady_clock::time_point deadline, Ready&& ready) {
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
}

// How long one waiter spins before it sleeps, learned from how long its recent waits took. It
// spins, for at most `limit`, only while its recent waits ended within `limit`: a wait that outlasts
// the spin turns spinning off at once, and it comes back only after waits have been short again
// (a longer wait is taken whole, up to `kMemory` limits; a shorter one halves the way down, so a
// few short waits turn it on). Waits that slept count as well as waits that spun, so a waiter
// paced slower than `limit` never spins and one whose answers come back to back starts again. It
// starts off. One owner thread.
class AdaptiveSpin {
public:
    using Duration = std::chrono::steady_clock::duration;

    static constexpr int kMemory = 16;

    explicit AdaptiveSpin(Duration limit) : limit_(limit), recent_(kMemory * limit) {}

    // The spin of the next wait: `limit`, or zero for none.
    Duration next() const { return recent_ <= limit_ ? limit_ : Duration::zero(); }

    // One wait, from its start until what it waited for was there.
    void record(Duration waited) {
        if (waited >= recent_) recent_ = std::min(waited, kMemory * limit_);
        else recent_ = recent_ / 2 + waited / 2;
    }

    // Spins on `ready` for `next()` from `started`; true when it held. The caller sleeps otherwise,
    // and records the whole wait once it has ended.
    template <class Ready>
    bool spin(std::chrono::steady_clock::time_point started, Ready&& ready) const {
        const Duration length = next();
        if (length == Duration::zero()) return ready();
        return spin_until(started + length, ready);
    }

    Duration limit() const { return limit_; }

private:
    Duration limit_;
    Duration recent_; // how long waits have taken lately
};

} // namespace merivane
