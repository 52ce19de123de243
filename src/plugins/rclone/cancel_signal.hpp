#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "support/task_threads.hpp"

// A one-shot cancellation signal between the owner of a run (the sender) and the operations that
// it runs (the slot). Raised when the sender sends, or when it is dropped; once raised it stays
// raised. Thread-safe.
namespace merivane::rclone {

namespace detail {
struct CancelShared {
    std::mutex mutex;
    std::condition_variable changed;
    bool raised = false;
    // A watcher whose owner has gone is pruned, so a long run does not collect them.
    std::vector<std::pair<std::weak_ptr<void>, std::function<void()>>> watchers;

    void raise();
};
} // namespace detail

class CancelSlot;

// The owner's end. Dropping it raises the signal, like `send`.
class CancelSender {
public:
    CancelSender(CancelSender&& other) noexcept = default;
    CancelSender& operator=(CancelSender&& other) noexcept {
        if (this != &other) {
            close();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    CancelSender(const CancelSender&) = delete;
    CancelSender& operator=(const CancelSender&) = delete;
    ~CancelSender() { close(); }

    void send() { close(); }

private:
    friend std::pair<CancelSender, CancelSlot> cancel_channel();
    explicit CancelSender(std::shared_ptr<detail::CancelShared> shared) : shared_(std::move(shared)) {}
    void close() {
        if (auto shared = std::move(shared_)) shared->raise();
    }
    std::shared_ptr<detail::CancelShared> shared_;
};

// The receiving end, kept by the run and lent to one operation at a time. An empty slot (default
// constructed, or emptied after the signal was seen) reads as raised.
class CancelSlot {
public:
    CancelSlot() = default;

    // Looks without waiting; a raised signal empties the slot.
    bool raised_now();
    // Waits until the signal is raised (true, the slot emptied) or the deadline passes (false).
    bool wait_until(std::chrono::steady_clock::time_point deadline);
    bool empty() const { return shared_ == nullptr; }

    // Runs `watcher` once when the signal is raised, on the raising thread (at once when it is
    // raised already or the slot is empty). For races between a blocking call and the signal;
    // the watcher is forgotten once `owner` has expired.
    void on_raised(std::function<void()> watcher, std::weak_ptr<void> owner) const;

private:
    friend std::pair<CancelSender, CancelSlot> cancel_channel();
    explicit CancelSlot(std::shared_ptr<detail::CancelShared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<detail::CancelShared> shared_;
};

std::pair<CancelSender, CancelSlot> cancel_channel();

// Runs `work` on a thread of `threads` and waits for its result, for the signal (when `cancel` is
// given) or for the deadline, whichever comes first; nullopt when the result did not win (it is
// then dropped when it arrives) or when the group has stopped (the work is then not run). The work
// must end by itself, since stopping the group joins it: every request it makes has a time limit.
template <class T>
std::optional<T> race_work(TaskThreads& threads, std::function<T()> work, CancelSlot* cancel,
                           std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max()) {
    if (cancel && cancel->raised_now()) return std::nullopt;
    struct Race {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> result;
        bool cancelled = false;
    };
    auto race = std::make_shared<Race>();
    if (cancel)
        cancel->on_raised(
            [weak = std::weak_ptr<Race>(race)] {
                if (auto r = weak.lock()) {
                    {
                        std::lock_guard lock(r->mutex);
                        r->cancelled = true;
                    }
                    r->done.notify_all();
                }
            },
            race);
    const bool started = threads.run(
        [race, work = std::move(work)]() mutable {
            T value = work();
            {
                std::lock_guard lock(race->mutex);
                race->result = std::move(value);
            }
            race->done.notify_all();
        },
        "rclone-request");
    if (!started) return std::nullopt;
    std::unique_lock lock(race->mutex);
    auto finished = [&] { return race->result.has_value() || race->cancelled; };
    if (deadline == std::chrono::steady_clock::time_point::max())
        race->done.wait(lock, finished);
    else
        race->done.wait_until(lock, deadline, finished);
    // Both ready: either may win; the result is taken.
    if (race->result) return std::move(race->result);
    lock.unlock();
    if (cancel) (void)cancel->raised_now();
    return std::nullopt;
}

template <class T>
std::optional<T> race_with_cancel(TaskThreads& threads, CancelSlot& cancel, std::function<T()> work) {
    return race_work<T>(threads, std::move(work), &cancel);
}

} // namespace merivane::rclone

