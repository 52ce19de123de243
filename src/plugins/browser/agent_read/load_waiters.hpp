#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/thread_checker.hpp"

namespace merivane::browser {

// How a tab's first real main-frame load ended.
enum class LoadOutcome { Finished, Failed };

// The waiting half of one tab's load waiter: it sees the outcome once, or a closed channel when
// the waiter was cancelled or replaced. Any thread but the one that tells the loads: a wait with a
// limit checks it.
class LoadReceiver {
public:
    // The outcome; nothing when the channel closed or `limit` passed first. A zero limit only looks.
    std::optional<LoadOutcome> wait_for(std::chrono::milliseconds limit);

    struct Slot {
        std::mutex mutex;
        std::condition_variable wake;
        std::optional<LoadOutcome> outcome;
        bool closed = false;
    };
    LoadReceiver(std::shared_ptr<Slot> slot, std::shared_ptr<const ThreadChecker> teller)
        : slot_(std::move(slot)), teller_(std::move(teller)), alive_(std::make_shared<char>()) {}
    std::weak_ptr<char> liveness() const { return alive_; }

private:
    std::shared_ptr<Slot> slot_;
    std::shared_ptr<const ThreadChecker> teller_; // the main thread, once it told a load
    std::shared_ptr<char> alive_; // the sender learns from it that nobody waits any more
};

// The agent's page reading waits here for a tab's first main-frame load that is not a blank
// document. One waiter per tab id, behind one lock held only for the map operation. Any thread;
// `notify_main_frame_load` runs on the main thread (checked, bound by its first call) and never blocks.
class LoadWaiters {
public:
    // A new waiter for the tab; one registered before for it is replaced (its receiver sees a closed channel).
    LoadReceiver register_waiter(const std::string& tab_id);
    // Drops the tab's waiter, if any: its receiver sees a closed channel.
    void cancel(std::string_view tab_id);
    // The tab's main frame finished loading, or failed to, at `url`.
    void notify_main_frame_load(std::string_view tab_id, LoadOutcome outcome, std::string_view url);

private:
    struct Sender {
        std::shared_ptr<LoadReceiver::Slot> slot;
        std::weak_ptr<char> receiver;
        Sender() = default;
        Sender(Sender&&) = default;
        Sender& operator=(Sender&&) = default;
        ~Sender(); // closes the channel unless an outcome was sent
    };
    std::mutex mutex_;
    std::map<std::string, Sender, std::less<>> senders_;
    std::shared_ptr<ThreadChecker> main_thread_ = std::make_shared<ThreadChecker>();
};

} // namespace merivane::browser
