#pragma once

#include <cstdint>
#include <optional>

#include "platform/win/desktop.hpp"

// Thread message queues: PostThreadMessageW to a thread that asked for a queue, GetMessageW on
// that thread. A thread has a queue from `open_thread_queue` until `close_thread_queue` (or its
// end); posts to any other thread id fail with ERROR_INVALID_THREAD_ID. Thread-safe.
namespace merivane::platform::win {

inline constexpr std::uint32_t kWmQuit = 0x0012;
inline constexpr std::uint32_t kErrorInvalidThreadId = 1444;

struct ThreadMessage {
    std::uint32_t message = 0;
    WParam wparam = 0;
    LParam lparam = 0;
};

// Gives the calling thread a queue (kept if it has one) and answers its thread id.
std::uint32_t open_thread_queue();
void close_thread_queue();
bool post_thread_message(std::uint32_t thread, std::uint32_t message, WParam wparam, LParam lparam);
// Waits for the calling thread's next message; nothing at WM_QUIT or without a queue.
std::optional<ThreadMessage> get_message();

namespace stand_in {
// The next `count` posts fail with ERROR_ACCESS_DENIED.
void fail_thread_posts(int count);
} // namespace stand_in

} // namespace merivane::platform::win
