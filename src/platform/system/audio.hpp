#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace merivane::platform::system {

// The default output device's endpoint volume. The stand-in holds a level and a mute flag and
// records every change asked of it. Thread-safe; one per application, made by the shell's install
// and found as its state.
class Audio {
public:
    struct Failure {
        std::int32_t code = 0;
        std::string message;
    };
    struct Change {
        enum class What : std::uint8_t { Volume, Mute } what;
        std::uint32_t value;  // percent for Volume, 0/1 for Mute
        bool operator==(const Change&) const = default;
    };

    // Level in percent (0..100) and mute flag, or the failure of the endpoint call.
    std::optional<Failure> read(std::uint32_t& volume_percent, bool& muted) const;
    // percent must be within 0..100.
    std::optional<Failure> set_volume(std::uint32_t percent);
    std::optional<Failure> set_mute(bool mute);

    // The endpoint's volume callback: called after every change of level or mute (the program's
    // own included), on the changing thread with no lock held. The id unregisters it.
    using VolumeCallback = std::function<void(std::uint32_t volume_percent, bool muted)>;
    std::uint64_t register_volume_callback(VolumeCallback callback);
    void unregister_volume_callback(std::uint64_t id);

    // Test-facing. set_state is the user changing the level or mute elsewhere (callbacks run).
    std::vector<Change> changes() const;
    void set_state(std::uint32_t volume_percent, bool muted);
    // Every call fails with this until cleared with nullopt.
    void set_failure(std::optional<Failure> failure);
    void reset();

private:
    void notify();

    mutable std::mutex mutex_;
    std::map<std::uint64_t, VolumeCallback> callbacks_;
    std::uint64_t next_callback_ = 1;
    std::uint32_t volume_ = 50;
    bool muted_ = false;
    std::vector<Change> changes_;
    std::optional<Failure> failure_;
};

} // namespace merivane::platform::system
