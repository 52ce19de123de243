#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace merivane::platform::messages {

// The system broadcasts that reach the hidden watcher window.
enum class WatcherMessageKind { Destroy, TimeChange, PowerBroadcast, DeviceChange, ShellNotify, Other };

// Device-change event codes carried by DeviceChange.
inline constexpr std::uint32_t dbt_devnodes_changed = 0x0007;
inline constexpr std::uint32_t dbt_device_arrival = 0x8000;
inline constexpr std::uint32_t dbt_query_remove = 0x8001;
inline constexpr std::uint32_t dbt_device_remove_complete = 0x8004;
inline constexpr std::uint32_t dbt_device_type_specific = 0x8005;

struct WatcherMessage {
    WatcherMessageKind kind = WatcherMessageKind::Other;
    std::uint32_t event = 0;   // DeviceChange: the event code; PowerBroadcast: the power event
    bool lock_ok = true;       // ShellNotify: whether the notification could be locked
};

// Where the watcher's message loop takes its messages from. next() blocks until a message
// arrives; none means the loop is over.
class MessageSource {
public:
    virtual ~MessageSource() = default;
    virtual std::optional<WatcherMessage> next() = 0;
};

// A queue that the stand-ins (and tests) post broadcasts into. Thread-safe.
class QueueMessageSource : public MessageSource {
public:
    void post(WatcherMessage message);
    // Ends the loop after the queued messages.
    void close();
    std::optional<WatcherMessage> next() override;

    // Test-facing: waits until the watcher has taken every queued message.
    bool wait_drained(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<WatcherMessage> queue_;
    bool closed_ = false;
    bool taken_all_ = true;
};

// The broadcasts this machine's stand-ins send the hidden watcher window: one queue per
// application, made by the assembly and found as its state.
class SystemBroadcasts : public QueueMessageSource {};

// Posts TimeChange to a queue whenever the system clock is set, from a thread of its own. The
// destructor wakes that thread and joins it (never call it from a post).
class ClockChangeWatch {
public:
    ~ClockChangeWatch();
    ClockChangeWatch(const ClockChangeWatch&) = delete;
    ClockChangeWatch& operator=(const ClockChangeWatch&) = delete;

private:
    friend std::unique_ptr<ClockChangeWatch> watch_clock_changes(QueueMessageSource& source);
    ClockChangeWatch(int timer, int wake) : timer_(timer), wake_(wake) {}
    int timer_;
    int wake_;
    std::thread thread_;
};

// Watches the clock for `source`, which must outlive the watch. Nothing when the clock cannot be
// watched.
std::unique_ptr<ClockChangeWatch> watch_clock_changes(QueueMessageSource& source);

} // namespace merivane::platform::messages
