/*
 * Reads and sets volume and mute of the default output device for single commands, and runs a
 * worker thread that reports changes. Each command enters COM, opens the endpoint anew and leaves
 * again. The worker keeps a callback registered on the current default device and sleeps in
 * AudioParking; device notifications set a flag and wake it, and it then registers on the device
 * that is the default by then. A generation counter, raised for each registration, voids reports
 * of earlier ones. The worker sends the state found at registration itself; later changes go out
 * through tasks given to env.spawn.
 */
#include "plugins/facilities/audio.hpp"

#include <cmath>
#include <system_error>

#include "support/log.hpp"
#include "support/panic.hpp"

namespace merivane::facilities {

namespace {

namespace pa = platform::audio;

constexpr std::int32_t kCoInitializeCode = 201, kCreateInstanceCode = 202, kDefaultEndpointCode = 203,
                       kActivateCode = 204, kGetVolumeCode = 205, kGetMuteCode = 206, kSetVolumeCode = 207,
                       kSetMuteCode = 208;
constexpr std::uint32_t kFullVolumePercent = 100;
constexpr auto kRegistrationRetry = std::chrono::seconds(1);

types::Error audio_error(std::int32_t code, std::string_view prefix, pa::HResult hr) {
    return types::Error{code, std::string(prefix) + audio_failure_text(hr)};
}

// COM for the length of one command on the calling thread.
class CommandApartment {
public:
    // The object comes into being only after COM was entered, since a failed CoInitializeEx must
    // not be matched by a CoUninitialize.
    static Result<CommandApartment> enter() {
        const auto hr = pa::co_initialize_ex(pa::Apartment::SingleThreaded);
        if (pa::failed(hr)) return std::unexpected(types::Error{kCoInitializeCode, "CoInitializeEx failed: " + hresult_text(hr)});
        return CommandApartment();
    }
    CommandApartment(CommandApartment&& other) noexcept : entered_(std::exchange(other.entered_, false)) {}
    CommandApartment& operator=(CommandApartment&&) = delete;
    ~CommandApartment() {
        if (entered_) pa::co_uninitialize();
    }

private:
    CommandApartment() = default;
    bool entered_ = true;
};

Result<std::shared_ptr<pa::EndpointVolume>> open_endpoint_volume(std::shared_ptr<pa::AudioSystem> system) {
    std::shared_ptr<pa::DeviceEnumerator> enumerator;
    if (auto hr = pa::DeviceEnumerator::create(std::move(system), enumerator); pa::failed(hr))
        return std::unexpected(audio_error(kCreateInstanceCode, "CoCreateInstance: ", hr));
    std::string device;
    if (auto hr = enumerator->get_default_audio_endpoint(pa::DataFlow::Render, pa::Role::Console, device); pa::failed(hr))
        return std::unexpected(audio_error(kDefaultEndpointCode, "GetDefaultAudioEndpoint: ", hr));
    std::shared_ptr<pa::EndpointVolume> endpoint;
    auto hr = enumerator->activate_endpoint_volume(device, endpoint);
    // A call that succeeds but gives no endpoint is reported as a missing interface, so callers
    // never get a null pointer as a success.
    if (pa::failed(hr) || !endpoint)
        return std::unexpected(audio_error(kActivateCode, "Activate: ", pa::failed(hr) ? hr : pa::kENoInterface));
    return endpoint;
}

// The endpoint's state now, or the failed call and its result.
struct EndpointReading {
    std::optional<types::AudioState> state;
    std::string_view failed_call;
    pa::HResult hr = pa::kSOk;
};
EndpointReading read_endpoint(const pa::EndpointVolume& endpoint) {
    float scalar = 0;
    if (auto hr = endpoint.get_master_volume_level_scalar(scalar); pa::failed(hr)) return {std::nullopt, "GetMasterVolumeLevelScalar", hr};
    bool muted = false;
    if (auto hr = endpoint.get_mute(muted); pa::failed(hr)) return {std::nullopt, "GetMute", hr};
    return {types::AudioState{scalar_to_percent(scalar), muted}, {}, pa::kSOk};
}

bool same_audio_state(const types::AudioState& a, const types::AudioState& b) {
    return a.volume_percent == b.volume_percent && a.is_muted == b.is_muted;
}

// The endpoint volume of the default device and the callback registered on it; dropping it
// unregisters the callback.
class VolumeRegistration {
public:
    VolumeRegistration(std::shared_ptr<pa::EndpointVolume> endpoint, std::uint64_t id)
        : endpoint_(std::move(endpoint)), id_(id) {}
    VolumeRegistration(const VolumeRegistration&) = delete;
    VolumeRegistration& operator=(const VolumeRegistration&) = delete;
    // Nothing is left to tell at destruction.
    ~VolumeRegistration() { (void)endpoint_->unregister_control_change_notify(id_); }
    const pa::EndpointVolume& endpoint() const { return *endpoint_; }

private:
    std::shared_ptr<pa::EndpointVolume> endpoint_;
    std::uint64_t id_;
};

// The task a volume callback starts: emits while its registration is still the current one.
void notify_change(const AudioWorkerEnvironment& env, types::AudioState state,
                   const std::shared_ptr<std::atomic<std::uint64_t>>& counter, std::uint64_t generation) {
    // Asked again here although the callback did so: the registration may have been replaced
    // between the spawn and this task's run.
    if (counter->load() != generation) return;
    if (auto sent = env.emit(state); !sent)
        log::error("[notify_change] Failed to emit audio event: {}", sent.error().render());
}

// A failed call: the HRESULT as the code, its text as the logs write it.
Error hresult_error(pa::HResult hr) { return Error::coded(hr, audio_failure_text(hr)); }

Result<std::unique_ptr<VolumeRegistration>> register_volume_callback(
    const pa::DeviceEnumerator& enumerator, const AudioWorkerEnvironment& env,
    const std::shared_ptr<std::atomic<std::uint64_t>>& counter) {
    std::string device;
    if (auto hr = enumerator.get_default_audio_endpoint(pa::DataFlow::Render, pa::Role::Console, device); pa::failed(hr))
        return fail(hresult_error(hr));
    std::shared_ptr<pa::EndpointVolume> endpoint;
    if (auto hr = enumerator.activate_endpoint_volume(device, endpoint); pa::failed(hr)) return fail(hresult_error(hr));
    if (!endpoint) return fail(hresult_error(pa::kENoInterface));
    // fetch_add gives the value before the addition, so a counter at 1 yields generation 2, and
    // callbacks still carrying 1 stop reporting from here on. This comes before the registration
    // because the new callback needs its number when it is made.
    const auto generation = counter->fetch_add(1) + 1;
    // AudioVolumeCallback::OnNotify: a stale generation does nothing; the caller's event context
    // is not looked at, so the commands' own changes are reported too.
    auto on_notify = [env, counter, generation](float scalar, bool muted) {
        if (counter->load() != generation) return;
        const types::AudioState state{scalar_to_percent(scalar), muted};
        env.spawn([env, state, counter, generation] { notify_change(env, state, counter, generation); });
    };
    std::uint64_t id = 0;
    if (auto hr = endpoint->register_control_change_notify(on_notify, id); pa::failed(hr)) return fail(hresult_error(hr));
    return std::make_unique<VolumeRegistration>(std::move(endpoint), id);
}

// last moves only after a successful send, so a state that failed to go out is tried again at the
// next registration, while a state equal to the last one sent here is skipped.
void emit_audio_state(const pa::EndpointVolume& endpoint, const AudioWorkerEnvironment& env,
                      std::optional<types::AudioState>& last) {
    const auto reading = read_endpoint(endpoint);
    if (!reading.state) {
        log::error("{} failed while emitting audio state: {}", reading.failed_call, audio_failure_text(reading.hr));
        return;
    }
    if (last && same_audio_state(*last, *reading.state)) return;
    if (auto sent = env.emit(*reading.state); !sent) {
        log::error("[emit_audio_state] Failed to emit audio event: {}", sent.error().render());
        return;
    }
    last = reading.state;
}

} // namespace

std::uint32_t scalar_to_percent(float scalar) {
    // Rounds to the nearest: 0.336 gives 33.6 and then 34, and 1.2 gives 120, which the cap brings
    // to 100.
    const double percent = std::round(static_cast<double>(scalar) * 100.0);
    // Written as a negation so that NaN, for which the comparison is false, gives 0 too; casting
    // it to an integer would be undefined.
    if (!(percent > 0)) return 0;
    return percent >= kFullVolumePercent ? kFullVolumePercent : static_cast<std::uint32_t>(percent);
}

// Caps before dividing, so 150 becomes 1.0. 34 becomes 0.34, which scalar_to_percent rounds back
// to 34.
float percent_to_scalar(std::uint32_t percent) {
    return static_cast<float>(std::min(percent, kFullVolumePercent)) / 100.0f;
}

std::string hresult_text(pa::HResult hr) { return fmt::format("HRESULT(0x{:08X})", static_cast<std::uint32_t>(hr)); }

std::string audio_failure_text(pa::HResult hr) {
    return fmt::format("Error {{ code: {}, message: \"{}\" }}", hresult_text(hr), pa::hresult_message(hr));
}

Result<types::AudioState> get_audio_state(std::shared_ptr<pa::AudioSystem> system) {
    // Must be declared before the endpoint: locals are destroyed in reverse order, so the endpoint
    // is let go while COM is still entered. The two setters rely on the same order.
    auto apartment = CommandApartment::enter();
    if (!apartment) return std::unexpected(apartment.error());
    auto endpoint = open_endpoint_volume(std::move(system));
    if (!endpoint) return std::unexpected(endpoint.error());
    float scalar = 0;
    if (auto hr = (*endpoint)->get_master_volume_level_scalar(scalar); pa::failed(hr))
        return std::unexpected(audio_error(kGetVolumeCode, "GetMasterVolumeLevelScalar: ", hr));
    bool muted = false;
    if (auto hr = (*endpoint)->get_mute(muted); pa::failed(hr))
        return std::unexpected(audio_error(kGetMuteCode, "GetMute: ", hr));
    return types::AudioState{scalar_to_percent(scalar), muted};
}

Result<> set_audio_volume(std::shared_ptr<pa::AudioSystem> system, std::uint32_t percent) {
    auto apartment = CommandApartment::enter();
    if (!apartment) return std::unexpected(apartment.error());
    auto endpoint = open_endpoint_volume(std::move(system));
    if (!endpoint) return std::unexpected(endpoint.error());
    if (auto hr = (*endpoint)->set_master_volume_level_scalar(percent_to_scalar(percent)); pa::failed(hr))
        return std::unexpected(audio_error(kSetVolumeCode, "SetMasterVolumeLevelScalar: ", hr));
    return {};
}

Result<> set_audio_mute(std::shared_ptr<pa::AudioSystem> system, bool mute) {
    auto apartment = CommandApartment::enter();
    if (!apartment) return std::unexpected(apartment.error());
    auto endpoint = open_endpoint_volume(std::move(system));
    if (!endpoint) return std::unexpected(endpoint.error());
    if (auto hr = (*endpoint)->set_mute(mute); pa::failed(hr))
        return std::unexpected(audio_error(kSetMuteCode, "SetMute: ", hr));
    return {};
}

// A wake sent before park is kept as a token and makes that park return at once; several wakes
// before it count as one.
void AudioParking::unpark() {
    {
        std::lock_guard lock(mutex_);
        token_ = true;
    }
    cv_.notify_one();
}

// The predicate keeps spurious wakes from returning early. A timed-out park looks to the caller
// like a wake, so the caller has to test its own conditions afterwards.
void AudioParking::park(std::optional<std::chrono::steady_clock::duration> limit) {
    std::unique_lock lock(mutex_);
    if (limit)
        cv_.wait_for(lock, *limit, [&] { return token_; });
    else
        cv_.wait(lock, [&] { return token_; });
    token_ = false;
}

void AudioDeviceNotificationClient::on_device_event() {
    // Only the event that turns the flag from false to true wakes the worker; a burst of events
    // before the worker clears it costs one wake.
    if (!device_changed->exchange(true) && wake) wake();
}

void AudioDeviceNotificationClient::on_default_device_changed(pa::DataFlow flow) {
    if (flow == pa::DataFlow::Render) on_device_event();
}

pa::DeviceNotifications AudioDeviceNotificationClient::as_notifications() const {
    // One copy is shared by the handlers, so the flag and the wake call live as long as the
    // handlers do, even when the client itself is gone.
    auto self = std::make_shared<AudioDeviceNotificationClient>(*this);
    return pa::DeviceNotifications{
        .on_device_state_changed = [self](const std::string&, std::uint32_t) { self->on_device_event(); },
        .on_device_added = [self](const std::string&) { self->on_device_event(); },
        .on_device_removed = [self](const std::string&) { self->on_device_event(); },
        .on_default_device_changed = [self](pa::DataFlow flow, pa::Role, const std::string&) {
            self->on_default_device_changed(flow);
        },
        .on_property_value_changed = [self](const std::string&) { self->on_device_event(); },
    };
}

std::shared_ptr<AudioWorker> AudioWorker::start(AudioWorkerEnvironment env) {
    std::shared_ptr<AudioWorker> worker(new AudioWorker(std::move(env)));
    try {
        // The thread gets a plain pointer: a shared one would keep the worker alive from its own
        // thread, and the destructor that stops it would not run. The join in stop lets the thread
        // end before the members go.
        worker->thread_ = std::thread([w = worker.get()] { w->run(); });
    } catch (const std::system_error&) {
        panic("failed to spawn thread");
    }
    return worker;
}

AudioWorker::~AudioWorker() { stop(); }

void AudioWorker::stop() {
    // Set before the unpark, so the woken loop sees it.
    stopping_ = true;
    parking_->unpark();
    // Skips the join when called on the worker's own thread, which cannot wait for itself; a
    // second stop finds nothing joinable.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void AudioWorker::run() {
    if (auto hr = pa::co_initialize_ex(pa::Apartment::SingleThreaded); pa::failed(hr)) {
        log::error("CoInitializeEx failed: {}", hresult_text(hr));
        return;
    }
    std::shared_ptr<pa::DeviceEnumerator> enumerator;
    if (auto hr = pa::DeviceEnumerator::create(env_.system, enumerator); pa::failed(hr)) {
        log::error("CoCreateInstance failed: {}", audio_failure_text(hr));
        pa::co_uninitialize();
        return;
    }
    auto device_changed = std::make_shared<std::atomic<bool>>(false);
    const AudioDeviceNotificationClient client{device_changed, [parking = parking_] { parking->unpark(); }};
    std::uint64_t client_id = 0;
    // Registered before the first volume callback, so a device change during that registration
    // sets the flag and is picked up by the inner loop.
    if (auto hr = enumerator->register_endpoint_notification_callback(client.as_notifications(), client_id);
        pa::failed(hr)) {
        log::error("RegisterEndpointNotificationCallback failed: {}", audio_failure_text(hr));
        pa::co_uninitialize();
        return;
    }

    std::optional<types::AudioState> last;
    std::unique_ptr<VolumeRegistration> held;
    // Lets only the first of a row of failures into the log, which a retry each second would
    // otherwise fill. A success clears it, so a later failure is logged again.
    bool failure_logged = false;
    while (!stopping_) {
        auto registered = register_volume_callback(*enumerator, env_, counter_);
        if (!registered) {
            if (!failure_logged)
                log::error("failed to register default volume callback: {}", registered.error());
            failure_logged = true;
            if (held)
                parking_->park();
            else
                parking_->park(kRegistrationRetry);
        } else {
            failure_logged = false;
            // Read after the registration, so a change between the two is not lost: it reaches the
            // callback or shows in this reading.
            emit_audio_state((*registered)->endpoint(), env_, last);
            held = std::move(*registered);
            parking_->park();
        }
        // Sleeps until a device event or a stop; a wake without either, such as a leftover token,
        // goes back to sleep. After a failed registration nothing is held, so the loop is left for
        // another try.
        while (!stopping_) {
            // Clears the flag before registering anew, so an event during that registration sets
            // it again and causes another round.
            if (device_changed->exchange(false)) {
                held.reset();
                break;
            }
            if (!held) break;
            parking_->park();
        }
    }
    // A stopped worker gets here: the application's stop step or a test stopped it.
    held.reset();
    // An enumerator that is gone holds no callback.
    (void)enumerator->unregister_endpoint_notification_callback(client_id);
    pa::co_uninitialize();
}

} // namespace merivane::facilities
