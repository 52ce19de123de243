#include "plugins/rclone/cancel_signal.hpp"

namespace merivane::rclone {

void detail::CancelShared::raise() {
    std::vector<std::pair<std::weak_ptr<void>, std::function<void()>>> run;
    {
        std::lock_guard lock(mutex);
        if (raised) return;
        raised = true;
        run.swap(watchers);
    }
    changed.notify_all();
    for (auto& [owner, watcher] : run)
        if (!owner.expired()) watcher();
}

bool CancelSlot::raised_now() {
    if (!shared_) return true;
    bool raised;
    {
        std::lock_guard lock(shared_->mutex);
        raised = shared_->raised;
    }
    if (raised) shared_.reset();
    return raised;
}

bool CancelSlot::wait_until(std::chrono::steady_clock::time_point deadline) {
    if (!shared_) return true;
    bool raised;
    {
        std::unique_lock lock(shared_->mutex);
        raised = shared_->changed.wait_until(lock, deadline, [&] { return shared_->raised; });
    }
    if (raised) shared_.reset();
    return raised;
}

void CancelSlot::on_raised(std::function<void()> watcher, std::weak_ptr<void> owner) const {
    if (shared_) {
        std::unique_lock lock(shared_->mutex);
        if (!shared_->raised) {
            std::erase_if(shared_->watchers, [](const auto& w) { return w.first.expired(); });
            shared_->watchers.emplace_back(std::move(owner), std::move(watcher));
            return;
        }
    }
    watcher();
}

std::pair<CancelSender, CancelSlot> cancel_channel() {
    auto shared = std::make_shared<detail::CancelShared>();
    return {CancelSender(shared), CancelSlot(shared)};
}

} // namespace merivane::rclone
