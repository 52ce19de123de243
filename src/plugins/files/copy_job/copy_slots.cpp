/*
 * Hands a fixed number of permits to jobs in arrival order and queues the rest as pairs of
 * callbacks. A waiter leaves the deque under the mutex, taken either by release() or by
 * cancel_wait(). Whichever takes it runs the matching callback after unlocking.
 */
#include "plugins/files/copy_job/copy_slots.hpp"

namespace merivane::files {

void CopySlots::acquire(const std::shared_ptr<CopyJobControl>& control, std::move_only_function<void()> on_slot,
                        std::move_only_function<void()> on_cancel) {
    std::uint64_t id = 0;
    {
        std::unique_lock lock(mutex_);
        if (available_ > 0 && waiters_.empty()) {
            --available_;
            // on_slot may call release() on this thread, which locks the same mutex.
            lock.unlock();
            on_slot();
            return;
        }
        id = next_id_++;
        waiters_.push_back({id, control, std::move(on_slot), std::move(on_cancel)});
    }
    control->set_waker([this, id] { cancel_wait(id); });
    // A cancellation that came before the wake-up was installed woke nobody.
    if (control->phase() == CopyPhase::CancelRequested) control->wake();
}

void CopySlots::cancel_wait(std::uint64_t id) {
    std::move_only_function<void()> on_cancel;
    {
        std::lock_guard lock(mutex_);
        for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
            if (it->id != id) continue;
            on_cancel = std::move(it->on_cancel);
            waiters_.erase(it);
            break;
        }
    }
    if (on_cancel) on_cancel();
}

void CopySlots::release() {
    Waiter next;
    {
        std::lock_guard lock(mutex_);
        if (waiters_.empty()) {
            ++available_;
            return;
        }
        // The permit passes straight to the oldest waiter without touching available_: with 10
        // permits taken and an 11th job waiting, a release leaves it at 0.
        next = std::move(waiters_.front());
        waiters_.pop_front();
    }
    next.control->set_waker(nullptr);
    next.on_slot();
}

std::size_t CopySlots::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

} // namespace merivane::files
