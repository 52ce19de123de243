#pragma once

#include <functional>
#include <string>
#include <thread>

#include "support/panic.hpp"

namespace merivane::testing {

// Runs `call` on a thread of its own and returns the message of the panic it raised; empty when
// it returned normally.
inline std::string panic_on_other_thread(const std::function<void()>& call) {
    std::string message;
    std::thread([&] {
        try {
            call();
        } catch (const Panic& e) {
            message = e.what();
        }
    }).join();
    return message;
}

// The message a thread checker panics with for `what`.
inline std::string off_thread_message(const std::string& what) { return what + " called off its owning thread"; }
// The message a thread checker panics with when a call that blocks is made on its owning thread.
inline std::string on_owner_message(const std::string& what) {
    return what + " called on its owning thread, which it would block";
}

// Runs `call` on the calling thread and returns the message of the panic it raised; empty when it
// returned normally.
inline std::string panic_here(const std::function<void()>& call) {
    try {
        call();
    } catch (const Panic& e) {
        return e.what();
    }
    return {};
}

} // namespace merivane::testing
