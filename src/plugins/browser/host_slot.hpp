#pragma once

#include <memory>
#include <mutex>

namespace merivane::browser {

// A value set late (the application a start step received, the state once made), read from any
// thread. Readers keep the value they read while a later one is set; a default-made one before the
// first.
template <class H>
class HostSlot {
public:
    std::shared_ptr<const H> get() const {
        std::lock_guard lock(mutex_);
        return host_;
    }
    void set(H host) {
        auto next = std::make_shared<const H>(std::move(host));
        std::lock_guard lock(mutex_);
        host_.swap(next); // the old host is released after the lock
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const H> host_ = std::make_shared<const H>();
};

} // namespace merivane::browser
