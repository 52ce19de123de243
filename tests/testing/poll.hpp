#pragma once

#include <chrono>
#include <thread>

namespace merivane::testing {

// Polls the condition every millisecond until it holds or the timeout passes; the last check
// decides.
template <class Pred>
bool poll_until(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

} // namespace merivane::testing
