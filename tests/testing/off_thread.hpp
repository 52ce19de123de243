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

} // namespace merivane::testing
