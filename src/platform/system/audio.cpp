/*
 * Holds a volume level and mute flag behind one mutex and tells registered callbacks when either
 * is set. Setters change the state under the lock, release it and then call notify(), which takes
 * the lock again. While a failure is set, reads and program changes return it and leave the state,
 * the record and the callbacks untouched.
 */
#include "platform/system/audio.hpp"

namespace merivane::platform::system {

// On failure the two output arguments keep the caller's values.
std::optional<Audio::Failure> Audio::read(std::uint32_t& volume_percent, bool& muted) const {
    std::lock_guard lock(mutex_);
    if (failure_) return failure_;
    volume_percent = volume_;
    muted = muted_;
    return std::nullopt;
}

// The inner scope must end before notify(), which locks the same non-recursive mutex. Setting the
// current level again is still recorded and announced.
std::optional<Audio::Failure> Audio::set_volume(std::uint32_t percent) {
    {
        std::lock_guard lock(mutex_);
        if (failure_) return failure_;
        volume_ = percent;
        changes_.push_back({Change::What::Volume, percent});
    }
    notify();
    return std::nullopt;
}

std::optional<Audio::Failure> Audio::set_mute(bool mute) {
    {
        std::lock_guard lock(mutex_);
        if (failure_) return failure_;
        muted_ = mute;
        changes_.push_back({Change::What::Mute, mute ? 1u : 0u});
    }
    notify();
    return std::nullopt;
}

std::uint64_t Audio::register_volume_callback(VolumeCallback callback) {
    std::lock_guard lock(mutex_);
    const auto id = next_callback_++;
    callbacks_.emplace(id, std::move(callback));
    return id;
}

void Audio::unregister_volume_callback(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    callbacks_.erase(id);
}

// Callbacks are copied and run unlocked, so one may call back into this object without
// deadlocking. One unregistered after the copy can still run in this round.
void Audio::notify() {
    std::vector<VolumeCallback> callbacks;
    std::uint32_t volume = 0;
    bool muted = false;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, c] : callbacks_) callbacks.push_back(c);
        volume = volume_;
        muted = muted_;
    }
    for (auto& c : callbacks) c(volume, muted);
}

std::vector<Audio::Change> Audio::changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

// Unlike set_volume() and set_mute(), this adds nothing to changes() and works even while a
// failure is set.
void Audio::set_state(std::uint32_t volume_percent, bool muted) {
    {
        std::lock_guard lock(mutex_);
        volume_ = volume_percent;
        muted_ = muted;
    }
    notify();
}

void Audio::set_failure(std::optional<Failure> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
}

// Runs no callbacks and leaves next_callback_ as it is, so an id from before the reset cannot
// match a later registration.
void Audio::reset() {
    std::lock_guard lock(mutex_);
    volume_ = 50;
    muted_ = false;
    changes_.clear();
    failure_.reset();
    callbacks_.clear();
}


} // namespace merivane::platform::system
