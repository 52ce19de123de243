#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "support/panic.hpp"

namespace merivane::framework {

// Records the thread that owns an object and asserts that callers are on it. The check runs in
// every build (one atomic load and a compare) unless MERIVANE_NO_THREAD_CHECKS is defined; an
// unbound checker accepts every thread.
class ThreadChecker {
public:
    // Binds to the calling thread.
    void bind() { owner_.store(std::this_thread::get_id(), std::memory_order_release); }
    void unbind() { owner_.store(std::thread::id(), std::memory_order_release); }
    bool is_bound() const { return owner_.load(std::memory_order_acquire) != std::thread::id(); }
    bool on_owner_thread() const { return owner_.load(std::memory_order_acquire) == std::this_thread::get_id(); }

    void assert_on_owner([[maybe_unused]] const char* what) const {
#ifndef MERIVANE_NO_THREAD_CHECKS
        const auto owner = owner_.load(std::memory_order_relaxed);
        if (owner != std::thread::id() && owner != std::this_thread::get_id())
            panic(std::string(what) + " called off its owning thread");
#endif
    }

private:
    std::atomic<std::thread::id> owner_{};
};

} // namespace merivane::framework
