#include "plugins/db/live/events_subscription.hpp"

namespace merivane::db {
namespace {

constexpr const char* kChangesEvent = "db-pool-changes-event";
constexpr const char* kSnapshotEvent = "db-pool-snapshot-event";
constexpr const char* kInvalidatedEvent = "db-projection-invalidated-event";

bool names_app_state(const Json& payload) {
    auto it = payload.find("name");
    return it != payload.end() && it->is_string() && *it == "pool.appState";
}

bool has_context_set(const Json& payload) {
    auto sets = payload.find("sets");
    if (sets == payload.end() || !sets->is_array()) return false;
    for (const auto& set : *sets) {
        if (!set.is_object()) continue;
        auto name = set.find("name");
        if (name != set.end() && name->is_string() && *name == "pool.context") return true;
    }
    return false;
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
    if (!slot_->woken.wait_for(lock, timeout, [&] { return slot_->pending; })) return false;
    slot_->pending = false;
    return true;
}

bool DbEventsSubscription::try_take() { return wait(std::chrono::milliseconds(0)); }

DbEventsSubscription::~DbEventsSubscription() {
    for (auto id : listeners_) app_.unlisten(id);
}

std::unique_ptr<DbEventsSubscription> db_events_subscribe(const framework::AppHandle& app) {
    std::unique_ptr<DbEventsSubscription> sub(new DbEventsSubscription(app));
    // The listeners hold the slot weakly: a wake-up after the holder is gone is dropped.
    std::weak_ptr<DbEventsSubscription::Slot> slot = sub->slot_;
    auto wake = [slot] {
        if (auto s = slot.lock()) s->offer();
    };
    // In-process listeners receive the payload already parsed; a payload that is not an object
    // carries none of the names and is ignored.
    sub->listeners_[0] = app.listen(kChangesEvent, [wake](const Json& payload) {
        if (payload.is_object() && (names_app_state(payload) || has_context_set(payload))) wake();
    });
    sub->listeners_[1] = app.listen(kSnapshotEvent, [wake](const Json& payload) {
        if (payload.is_object() && (names_app_state(payload) || has_context_set(payload))) wake();
    });
    sub->listeners_[2] = app.listen(kInvalidatedEvent, [wake](const Json&) { wake(); });
    return sub;
}

} // namespace merivane::db
