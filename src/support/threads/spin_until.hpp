#pragma once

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

} // namespace merivane
