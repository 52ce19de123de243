/*
 * Turns three kinds of pool events into a single flag that one holder waits on. Listeners set it
 * through Slot::offer on the emitting thread; wait and try_take clear it under the same mutex.
 */
#include "plugins/db/live/events_subscription.hpp"

#include <algorithm>

#include "types/db/db_events.hpp"

namespace merivane::db {
namespace {

bool has_context_set(const types::events::DbPoolChangesPayload& payload) {
    return std::ranges::any_of(payload.sets, [](const auto& set) { return set.name == "pool.context"; });
}

} // namespace

void DbEventsSubscription::Slot::offer() {
    {
        std::lock_guard lock(mutex);
        if (pending) return;
        pending = true;
    }
    woken.notify_one();
}

bool DbEventsSubscription::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(slot_->mutex);
    // The predicate makes a wake-up offered before this call count at once, and keeps a spurious
    // wake from being taken for one. With a zero timeout it only checks the flag.
    if (!slot_->woken.wait_for(lock, timeout, [&] { return slot_->pending; })) return false;
    slot_->pending = false;
    return true;
}

bool DbEventsSubscription::try_take() { return wait(std::chrono::milliseconds(0)); }

DbEventsSubscription::~DbEventsSubscription() {
    for (auto id : listeners_) app_.unlisten(id);
}

std::unique_ptr<DbEventsSubscription> db_events_subscribe(const framework::AppHandle& app) {
    // The constructor is private, so std::make_unique cannot reach it; this friend function can.
    std::unique_ptr<DbEventsSubscription> sub(new DbEventsSubscription(app));
    // The listeners hold the slot weakly: a wake-up after the holder is gone is dropped.
    std::weak_ptr<DbEventsSubscription::Slot> slot = sub->slot_;
    auto wake = [slot] {
        if (auto s = slot.lock()) s->offer();
    };
    using namespace types::events;
    sub->listeners_[0] = app.listen<DbPoolChangesEvent>([wake](const DbPoolChangesPayload& payload) {
        if (has_context_set(payload)) wake();
    });
    sub->listeners_[1] = app.listen<DbPoolSnapshotEvent>([wake](const DbPoolSnapshotPayload& payload) {
        if (payload.name == "pool.appState") wake();
    });
    sub->listeners_[2] = app.listen<DbProjectionInvalidatedEvent>([wake](const DbProjectionInvalidatedPayload&) { wake(); });
    return sub;
}

} // namespace merivane::db
