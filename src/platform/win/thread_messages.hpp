#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/win/desktop.hpp"

// Thread message queues: PostThreadMessageW to a thread that asked for a queue, GetMessageW on
// that thread. A thread has a queue from `open_thread_queue` until `close_thread_queue` (or the
// object's end); posts to any other thread id fail with ERROR_INVALID_THREAD_ID. One object per
// machine, made by the program's assembly and passed to what posts. Thread-safe.
namespace merivane::platform::win {

inline constexpr std::uint32_t kWmQuit = 0x0012;
inline constexpr std::uint32_t kErrorInvalidThreadId = 1444;

struct ThreadMessage {
    std::uint32_t message = 0;
    WParam wparam = 0;
    LParam lparam = 0;
};

class ThreadMessages {
public:
    // Gives the calling thread a queue (kept if it has one) and answers its thread id.
    std::uint32_t open_thread_queue();
    void close_thread_queue();
    bool post_thread_message(std::uint32_t thread, std::uint32_t message, WParam wparam, LParam lparam);
    // Waits for the calling thread's next message; nothing at WM_QUIT or without a queue.
    std::optional<ThreadMessage> get_message();

    // For tests: the next `count` posts fail with ERROR_ACCESS_DENIED.
    void fail_thread_posts(int count);

    struct Queue;

private:
    std::shared_ptr<Queue> own_queue();

    std::mutex mutex_;
    std::map<std::uint32_t, std::shared_ptr<Queue>> queues_;
    std::map<std::thread::id, std::uint32_t> owners_;
    std::uint32_t next_id_ = 0x2000;
    int failing_posts_ = 0;
};

} // namespace merivane::platform::win
