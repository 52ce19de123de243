#include "plugins/browser/agent_read/load_waiters.hpp"

#include "support/log.hpp"

namespace merivane::browser {

namespace {

std::string_view load_outcome_name(LoadOutcome outcome) { return outcome == LoadOutcome::Finished ? "Finished" : "Failed"; }

} // namespace

std::optional<LoadOutcome> LoadReceiver::wait_for(std::chrono::milliseconds limit) {
    if (limit > std::chrono::milliseconds::zero()) teller_->assert_not_on_owner("LoadReceiver::wait_for");
    std::unique_lock lock(slot_->mutex);
    slot_->wake.wait_for(lock, limit, [&] { return slot_->outcome || slot_->closed; });
    return slot_->outcome;
}

LoadWaiters::Sender::~Sender() {
    if (!slot) return;
    {
        std::lock_guard lock(slot->mutex);
        slot->closed = true;
    }
    slot->wake.notify_all();
}

LoadReceiver LoadWaiters::register_waiter(const std::string& tab_id) {
    auto slot = std::make_shared<LoadReceiver::Slot>();
    LoadReceiver receiver(slot, main_thread_);
    Sender sender;
    sender.slot = std::move(slot);
    sender.receiver = receiver.liveness();
    Sender replaced;
    {
        std::lock_guard lock(mutex_);
        auto& entry = senders_[tab_id];
        replaced = std::exchange(entry, std::move(sender));
    }
    return receiver; // `replaced` closes its channel here, outside the lock
}

void LoadWaiters::cancel(std::string_view tab_id) {
    Sender dropped;
    std::lock_guard lock(mutex_);
    if (auto it = senders_.find(tab_id); it != senders_.end()) {
        dropped = std::move(it->second);
        senders_.erase(it);
    }
}

void LoadWaiters::notify_main_frame_load(std::string_view tab_id, LoadOutcome outcome, std::string_view url) {
    main_thread_->assert_on_owner_or_bind("LoadWaiters::notify_main_frame_load");
    if (url.empty() || url.starts_with("about:blank")) {
        log::debug("[notify_main_frame_load] ignoring blank document for tab {}", tab_id);
        return;
    }
    Sender sender;
    {
        std::lock_guard lock(mutex_);
        auto it = senders_.find(tab_id);
        if (it == senders_.end()) return;
        sender = std::move(it->second);
        senders_.erase(it);
    }
    log::debug("[notify_main_frame_load] tab {} {} at {}", tab_id, load_outcome_name(outcome), url);
    if (sender.receiver.expired()) {
        log::debug("[notify_main_frame_load] tab {} stopped waiting before {}", tab_id, load_outcome_name(outcome));
        return;
    }
    {
        std::lock_guard lock(sender.slot->mutex);
        sender.slot->outcome = outcome;
    }
    sender.slot->wake.notify_all();
}

} // namespace merivane::browser
