#include "platform/system/audio.hpp"

namespace merivane::platform::system {

std::optional<Audio::Failure> Audio::read(std::uint32_t& volume_percent, bool& muted) const {
    std::lock_guard lock(mutex_);
    if (failure_) return failure_;
    volume_percent = volume_;
    muted = muted_;
    return std::nullopt;
}

std::optional<Audio::Failure> Audio::set_volume(std::uint32_t percent) {
    std::lock_guard lock(mutex_);
    if (failure_) return failure_;
    volume_ = percent;
    changes_.push_back({Change::What::Volume, percent});
    return std::nullopt;
}

std::optional<Audio::Failure> Audio::set_mute(bool mute) {
    std::lock_guard lock(mutex_);
    if (failure_) return failure_;
    muted_ = mute;
    changes_.push_back({Change::What::Mute, mute ? 1u : 0u});
    return std::nullopt;
}

std::vector<Audio::Change> Audio::changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

void Audio::set_state(std::uint32_t volume_percent, bool muted) {
    std::lock_guard lock(mutex_);
    volume_ = volume_percent;
    muted_ = muted;
}

void Audio::set_failure(std::optional<Failure> failure) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
}

void Audio::reset() {
    std::lock_guard lock(mutex_);
    volume_ = 50;
    muted_ = false;
    changes_.clear();
    failure_.reset();
}

Audio& audio() {
    static Audio instance;
    return instance;
}

} // namespace merivane::platform::system
