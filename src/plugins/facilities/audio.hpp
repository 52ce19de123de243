#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/audio/endpoint.hpp"
#include "support/result.hpp"
#include "types/error.hpp"
#include "types/system_records.hpp"

// The master volume and mute state of the default playback device: the three commands, and the
// worker that follows the default device and reports every change as "audio-event".
namespace merivane::facilities {

// Scalar 0..1 to percent (nearest, halves away from zero, clamped to 0..100) and back (at most 100).
std::uint32_t scalar_to_percent(float scalar);
float percent_to_scalar(std::uint32_t percent);

// "HRESULT(0x80070490)", and a failed call's debug form with the system's text.
std::string hresult_text(platform::audio::HResult hr);
std::string audio_failure_text(platform::audio::HResult hr);

// Each command enters a single-threaded apartment of its own for the call, opens the default
// playback endpoint and leaves COM again; the failing step answers its code (201..208).
Result<types::AudioState> get_audio_state(std::shared_ptr<platform::audio::AudioSystem> system);
// Values above 100 count as 100.
Result<> set_audio_volume(std::shared_ptr<platform::audio::AudioSystem> system,
                                                   std::uint32_t percent);
Result<> set_audio_mute(std::shared_ptr<platform::audio::AudioSystem> system, bool mute);

// A thread's sleep with a wake-up token: a wake-up that comes while the thread is busy makes its
// next sleep return at once.
class AudioParking {
public:
    void unpark();
    // Until woken (or `limit` passed); takes the token.
    void park(std::optional<std::chrono::steady_clock::duration> limit = std::nullopt);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool token_ = false;
};

// IMMNotificationClient of the worker: a device change sets the shared flag and wakes the worker
// when the flag was clear; default-device changes count only for playback.
struct AudioDeviceNotificationClient {
    std::shared_ptr<std::atomic<bool>> device_changed;
    std::function<void()> wake;
    void on_device_event();
    void on_default_device_changed(platform::audio::DataFlow flow);
    platform::audio::DeviceNotifications as_notifications() const;
};

struct AudioWorkerEnvironment {
    // The machine's audio devices.
    std::shared_ptr<platform::audio::AudioSystem> system;
    // Emits "audio-event" with the state in the ok form.
    std::function<Result<>(const types::AudioState&)> emit;
    // Starts a task on the asynchronous runtime.
    std::function<void(std::function<void()>)> spawn;
};

// The worker: one thread with its own apartment. It registers a volume callback on the default
// playback device, emits that device's state when it differs from the last one it emitted, and
// registers anew when a device changes; a failing registration is retried within a second.
class AudioWorker {
public:
    static std::shared_ptr<AudioWorker> start(AudioWorkerEnvironment env);
    ~AudioWorker();
    // Ends the thread; the application's stop step calls it.
    void stop();
    // Successful registrations so far.
    std::uint64_t generation() const { return counter_->load(); }

private:
    explicit AudioWorker(AudioWorkerEnvironment env) : env_(std::move(env)) {}
    void run();

    AudioWorkerEnvironment env_;
    std::shared_ptr<std::atomic<std::uint64_t>> counter_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    std::shared_ptr<AudioParking> parking_ = std::make_shared<AudioParking>();
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace merivane::facilities
