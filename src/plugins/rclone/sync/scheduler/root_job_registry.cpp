/*
 * Keeps at most one job in a slot, and a set of barred ids that nothing here erases from. A job
 * goes through register_job, start_job and release_job; retire can step in between them, so the
 * later calls compare the slot's context id again under the mutex. The retirement command blocks
 * on its receiver outside the lock until release_job answers.
 */
#include "plugins/rclone/sync/scheduler/root_job_registry.hpp"

namespace merivane::rclone {

std::optional<CancelSlot> RootJobRegistry::register_job(const wire::Uuid& context_id) {
    std::lock_guard lock(mutex_);
    if (retired_.contains(context_id) || slot_) return std::nullopt;
    auto [sender, receiver] = cancel_channel();
    slot_.emplace(sync::ActiveRootJob{std::move(sender), {}, context_id, false});
    return std::move(receiver);
}

bool RootJobRegistry::start_job(const wire::Uuid& context_id) {
    std::lock_guard lock(mutex_);
    // Fails after a retire that came between registration and start: that retire emptied the slot
    // itself, so the caller has nothing to release.
    if (retired_.contains(context_id) || !slot_ || slot_->context_id != context_id) return false;
    slot_->running = true;
    return true;
}

void RootJobRegistry::cancel_running(const wire::Uuid& context_id) {
    std::lock_guard lock(mutex_);
    if (slot_ && slot_->context_id == context_id && slot_->running) slot_->cancel.reset();
}

void RootJobRegistry::release_job(const wire::Uuid& context_id, const std::optional<std::string>& message) {
    std::vector<sync::JobWaiterSender> waiters;
    {
        std::lock_guard lock(mutex_);
        if (!slot_ || slot_->context_id != context_id) return;
        // Waiters are moved out here and answered after the lock is gone, so a woken thread can
        // call the registry at once.
        waiters = std::move(slot_->waiters);
        slot_.reset(); // drops the cancel sender if it was still there
    }
    for (auto& waiter : waiters) waiter.send(message);
}

std::optional<sync::JobWaiterReceiver> RootJobRegistry::retire(const wire::Uuid& context_id) {
    std::lock_guard lock(mutex_);
    retired_.insert(context_id);
    if (!slot_ || slot_->context_id != context_id) return std::nullopt;
    // No cycle has begun, so removing the job is enough and the caller need not wait.
    if (!slot_->running) {
        slot_.reset();
        return std::nullopt;
    }
    // A second retire of the same running job finds this empty already and just adds another
    // waiter.
    slot_->cancel.reset();
    auto [sender, receiver] = sync::job_waiter_channel();
    slot_->waiters.push_back(std::move(sender));
    return std::move(receiver);
}

bool RootJobRegistry::is_retired(const wire::Uuid& context_id) const {
    std::lock_guard lock(mutex_);
    return retired_.contains(context_id);
}

bool RootJobRegistry::slot_empty() const {
    std::lock_guard lock(mutex_);
    return !slot_.has_value();
}

std::size_t RootJobRegistry::waiter_count(const wire::Uuid& context_id) const {
    std::lock_guard lock(mutex_);
    return slot_ && slot_->context_id == context_id ? slot_->waiters.size() : 0;
}

namespace sync {

Result<void> retire_context_file_sync(RootJobRegistry& registry, std::string_view context_id) {
    auto id = wire::Uuid::parse(context_id);
    if (!id) return fail(std::string(kRetirementIdInvalid));
    auto waiter = registry.retire(*id);
    if (!waiter) return {};
    auto [end, message] = waiter->wait();
    if (end == WaitEnd::Interrupted) return fail(std::string(kRetirementInterrupted));
    if (message) return fail(*message);
    return {};
}

} // namespace sync
} // namespace merivane::rclone
