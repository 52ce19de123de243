#include "updater/cancel_signal.hpp"

namespace merivane::updater {

struct CancelSender::Shared {
    std::mutex mutex;
    bool value = false;
    bool closed = false;
    std::vector<std::function<void()>> watchers;

    void fire(bool close) {
        std::vector<std::function<void()>> run;
        {
            std::lock_guard lock(mutex);
            bool was = value || closed;
            if (close) closed = true;
            else value = true;
            if (was) return;
            run.swap(watchers);
        }
        for (auto& w : run) w();
    }
};

CancelSender::CancelSender() : shared_(std::make_shared<Shared>()) {}
CancelSender::~CancelSender() { shared_->fire(true); }
void CancelSender::raise() { shared_->fire(false); }
CancelReceiver CancelSender::subscribe() const { return CancelReceiver(shared_); }

bool CancelReceiver::raised() const {
    if (!shared_) return true;
    std::lock_guard lock(shared_->mutex);
    return shared_->value || shared_->closed;
}

bool CancelReceiver::value() const {
    if (!shared_) return false;
    std::lock_guard lock(shared_->mutex);
    return shared_->value;
}

void CancelReceiver::on_raised(std::function<void()> watcher) const {
    if (shared_) {
        std::unique_lock lock(shared_->mutex);
        if (!shared_->value && !shared_->closed) {
            shared_->watchers.push_back(std::move(watcher));
            return;
        }
    }
    watcher();
}

} // namespace merivane::updater
