#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "framework/app_handle.hpp"

namespace merivane::db {

// A wake-up for native code that follows the user's contexts: woken by a snapshot of
// "pool.appState", a changes event with a "pool.context" set, or an invalidation, as the typed
// emitters send them (the payloads before they are written; text alone wakes nothing). At most one
// wake-up is pending, however many events came before the holder looked. Its listeners run on
// the emitting thread and never block. Dropping it unregisters the listeners. Not copyable; one
// holder waits on it.
class DbEventsSubscription {
public:
    ~DbEventsSubscription();
    DbEventsSubscription(const DbEventsSubscription&) = delete;
    DbEventsSubscription& operator=(const DbEventsSubscription&) = delete;

    // Takes the pending wake-up, waiting up to `timeout` for one; false when none came.
    bool wait(std::chrono::milliseconds timeout);
    // Takes the pending wake-up without waiting.
    bool try_take();

    struct Slot {
        std::mutex mutex;
        std::condition_variable woken;
        bool pending = false;
        // Offers one wake-up; dropped when one is already pending.
        void offer();
    };

private:
    friend std::unique_ptr<DbEventsSubscription> db_events_subscribe(const framework::AppHandle& app);
    explicit DbEventsSubscription(framework::AppHandle app) : app_(std::move(app)) {}

    framework::AppHandle app_;
    std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
    std::array<framework::ListenerId, 3> listeners_{};
};

std::unique_ptr<DbEventsSubscription> db_events_subscribe(const framework::AppHandle& app);

} // namespace merivane::db
