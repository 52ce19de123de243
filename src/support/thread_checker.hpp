#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "support/panic.hpp"

namespace merivane {

// Records the thread that owns an object and asserts that callers are on it. The check runs in
// every build (one atomic load and a compare) unless MERIVANE_NO_THREAD_CHECKS is defined. The
// owner is set explicitly (bind, bind_to) or by the first checked call (assert_on_owner_or_bind);
// an unbound checker accepts every thread in assert_on_owner and assert_not_on_owner.
class ThreadChecker {
public:
    // Binds to the calling thread.
    void bind() { bind_to(std::this_thread::get_id()); }
    // Binds to a thread that is not the caller's (one that is known to own the object).
    void bind_to(std::thread::id owner) { owner_.store(owner, std::memory_order_release); }
    void unbind() { owner_.store(std::thread::id(), std::memory_order_release); }
    bool is_bound() const { return owner_.load(std::memory_order_acquire) != std::thread::id(); }
    bool on_owner_thread() const { return owner_.load(std::memory_order_acquire) == std::this_thread::get_id(); }

    void assert_on_owner([[maybe_unused]] const char* what) const {
#ifndef MERIVANE_NO_THREAD_CHECKS
        const auto owner = owner_.load(std::memory_order_relaxed);
        if (owner != std::thread::id() && owner != std::this_thread::get_id()) fail(what);
#endif
    }

    // The first call binds the checker to its thread; every call then asserts that thread. Const,
    // so that const members of the owning object check too.
    void assert_on_owner_or_bind([[maybe_unused]] const char* what) const {
#ifndef MERIVANE_NO_THREAD_CHECKS
        const auto self = std::this_thread::get_id();
        auto owner = owner_.load(std::memory_order_relaxed);
        if (owner == self) return;
        if (owner == std::thread::id() &&
            owner_.compare_exchange_strong(owner, self, std::memory_order_acq_rel, std::memory_order_relaxed))
            return;
        fail(what);
#endif
    }

    // For a call that blocks until the owner answers: any thread but the owner's. Binds nothing.
    void assert_not_on_owner([[maybe_unused]] const char* what) const {
#ifndef MERIVANE_NO_THREAD_CHECKS
        if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id())
            panic(std::string(what) + " called on its owning thread, which it would block");
#endif
    }

private:
    [[noreturn]] static void fail(const char* what) { panic(std::string(what) + " called off its owning thread"); }

    mutable std::atomic<std::thread::id> owner_{};
};

} // namespace merivane
