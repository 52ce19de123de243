/*
 * Answers the header's COM-style audio calls from an in-memory model. An AudioSystem owns one
 * model; enumerators and endpoints share that system and find a device by its id when called,
 * under the model's single mutex. Where a step has an injected failure due, that failure is
 * returned before any device is looked at. The setters, user_change and set_default_device change
 * the model under the lock, then run copied callbacks after releasing it, so a callback may call
 * back in. COM initialisation is kept apart from the model, as a per-thread count that
 * DeviceEnumerator::create checks.
 */
#include "platform/audio/endpoint.hpp"

#include <map>
#include <mutex>
#include <vector>

namespace merivane::platform::audio {

namespace {

// Id of the one device that exists after construction or a reset.
constexpr const char* kDefaultSpeakers = "{0.0.0.00000000}.{speakers}";

struct ModelDevice {
    DataFlow flow = DataFlow::Render;
    stand_in::Device state;
    // Keyed by registration id; ids only grow, so walking the map gives registration order.
    std::map<std::uint64_t, EndpointVolume::ControlChange> callbacks;
};

struct StepFailure {
    HResult hr = kEFail;
    int count = 0; // < 0: every call
};

// The mutex guards every other member. It is not recursive, so the functions ending in _locked
// take no lock themselves and must not be changed to.
struct AudioModel {
    std::mutex mutex;
    std::map<std::string, ModelDevice> devices;
    // Id of the default device of each flow, none while the flow has no default. One default
    // serves all three roles.
    std::optional<std::string> default_render;
    std::optional<std::string> default_capture;
    std::map<std::uint64_t, DeviceNotifications> clients;
    // One entry per step: a second failure set for the same step replaces the first.
    std::map<stand_in::Step, StepFailure> failures;
    // Numbers both control callbacks and notification clients. A reset does not rewind it, so an
    // id from before the reset cannot match a later registration.
    std::uint64_t next_id = 1;
    std::uint64_t registrations = 0;

    // No lock is needed here: no other thread can reach the object yet.
    AudioModel() { reset_locked(); }
    void reset_locked() {
        devices.clear();
        clients.clear();
        failures.clear();
        registrations = 0;
        devices[kDefaultSpeakers] = ModelDevice{DataFlow::Render, {0.5f, false}, {}};
        default_render = kDefaultSpeakers;
        default_capture.reset();
    }
    // The failure due for a step now, counting it down.
    std::optional<HResult> due_locked(stand_in::Step step) {
        auto it = failures.find(step);
        if (it == failures.end()) return std::nullopt;
        const auto hr = it->second.hr;
        // With a count of 2, the first call lowers it to 1 and fails, the second reaches 0, erases
        // the entry and still fails, and the third finds nothing. A negative count is not touched,
        // so it lasts until cleared. The code is copied to hr first because the erase destroys the
        // entry.
        if (it->second.count > 0 && --it->second.count == 0) failures.erase(it);
        return hr;
    }
};

// The apartment has meaning only while count is above zero; the next first initialisation sets it
// anew.
struct ComThread {
    int count = 0;
    Apartment apartment = Apartment::SingleThreaded;
};
// Per thread, as COM's apartment is a fact of the calling thread, not of any application.
thread_local ComThread t_com;

// Runs the control callbacks of a device with its current state, no lock held.
void notify_control(AudioModel& m, const std::string& id) {
    // State and callbacks are copied under the lock and called after it. A callback can therefore
    // register, unregister or set the volume without deadlock or breaking the loop, but one
    // unregistered after the copy still runs this time.
    std::vector<EndpointVolume::ControlChange> callbacks;
    stand_in::Device state;
    {
        std::lock_guard lock(m.mutex);
        auto it = m.devices.find(id);
        if (it == m.devices.end()) return;
        state = it->second.state;
        for (auto& [cid, c] : it->second.callbacks) callbacks.push_back(c);
    }
    for (auto& c : callbacks) c(state.scalar, state.muted);
}

// Shared path of the two setters: failure check, lookup, change under the lock, then notification.
// The caller's own callbacks run too, before the setter returns, even when the new value equals
// the old one.
template <class Change>
HResult change_device(AudioModel& m, const std::string& id, stand_in::Step step, Change change) {
    {
        std::lock_guard lock(m.mutex);
        if (auto hr = m.due_locked(step)) return *hr;
        auto it = m.devices.find(id);
        if (it == m.devices.end()) return kDeviceInvalidated;
        change(it->second.state);
    }
    notify_control(m, id);
    return kSOk;
}

} // namespace

// The header's Model is private to AudioSystem, so the free helpers above could not name it;
// deriving it from AudioModel lets them take the base instead.
struct AudioSystem::Model : AudioModel {};

AudioSystem::AudioSystem() : model_(std::make_unique<Model>()) {}
// Defined here because unique_ptr needs the complete Model to delete it.
AudioSystem::~AudioSystem() = default;

std::string hresult_message(HResult hr) {
    switch (hr) {
    case kSOk: return "The operation completed successfully.";
    case kEFail: return "Unspecified error";
    case kENoInterface: return "No such interface supported";
    case kENotFound: return "Element not found.";
    case kRpcEChangedMode: return "Cannot change thread mode after it is set.";
    case kCoENotInitialized: return "CoInitialize has not been called.";
    case kDeviceInvalidated: return "The audio endpoint device has been unplugged, or the audio hardware or associated "
                                    "hardware resources have been reconfigured, disabled, removed, or otherwise made "
                                    "unavailable for use.";
    // Covers kSFalse as well, which has no text of its own here.
    default: return "";
    }
}

HResult co_initialize_ex(Apartment apartment) {
    if (t_com.count == 0) {
        t_com.apartment = apartment;
        t_com.count = 1;
        return kSOk;
    }
    // The refused call leaves the count alone, so it must not be paired with co_uninitialize.
    // Single, single, multi gives S_OK, S_FALSE and the mode error, with a count of 2 to undo.
    if (t_com.apartment != apartment) return kRpcEChangedMode;
    ++t_com.count;
    return kSFalse;
}

void co_uninitialize() {
    if (t_com.count > 0) --t_com.count;
}

// The output is written only on success, here and in get_mute.
HResult EndpointVolume::get_master_volume_level_scalar(float& scalar) const {
    auto& m = *system_->model_;
    std::lock_guard lock(m.mutex);
    if (auto hr = m.due_locked(stand_in::Step::GetVolume)) return *hr;
    auto it = m.devices.find(device_);
    if (it == m.devices.end()) return kDeviceInvalidated;
    scalar = it->second.state.scalar;
    return kSOk;
}

HResult EndpointVolume::get_mute(bool& muted) const {
    auto& m = *system_->model_;
    std::lock_guard lock(m.mutex);
    if (auto hr = m.due_locked(stand_in::Step::GetMute)) return *hr;
    auto it = m.devices.find(device_);
    if (it == m.devices.end()) return kDeviceInvalidated;
    muted = it->second.state.muted;
    return kSOk;
}

HResult EndpointVolume::set_master_volume_level_scalar(float scalar) {
    return change_device(*system_->model_, device_, stand_in::Step::SetVolume, [scalar](stand_in::Device& d) { d.scalar = scalar; });
}

HResult EndpointVolume::set_mute(bool muted) {
    return change_device(*system_->model_, device_, stand_in::Step::SetMute, [muted](stand_in::Device& d) { d.muted = muted; });
}

HResult EndpointVolume::register_control_change_notify(ControlChange callback, std::uint64_t& id) {
    auto& m = *system_->model_;
    std::lock_guard lock(m.mutex);
    if (auto hr = m.due_locked(stand_in::Step::RegisterControlChange)) return *hr;
    auto it = m.devices.find(device_);
    if (it == m.devices.end()) return kDeviceInvalidated;
    // The id is assigned before the lock is released, so the caller's variable is set before any
    // change can reach the new callback.
    id = m.next_id++;
    it->second.callbacks.emplace(id, std::move(callback));
    ++m.registrations;
    return kSOk;
}

HResult EndpointVolume::unregister_control_change_notify(std::uint64_t id) {
    auto& m = *system_->model_;
    std::lock_guard lock(m.mutex);
    auto it = m.devices.find(device_);
    if (it == m.devices.end() || !it->second.callbacks.erase(id)) return kENotFound;
    return kSOk;
}

HResult DeviceEnumerator::create(std::shared_ptr<AudioSystem> system, std::shared_ptr<DeviceEnumerator>& out) {
    // Checked before the failure lookup, so a call without COM does not use up a counted failure.
    if (t_com.count == 0) return kCoENotInitialized;
    auto& m = *system->model_;
    std::lock_guard lock(m.mutex);
    if (auto hr = m.due_locked(stand_in::Step::CreateInstance)) return *hr;
    // Moving the pointer leaves m valid: the new enumerator now keeps the system, and with it the
    // locked mutex, alive.
    out = std::make_shared<DeviceEnumerator>(std::move(system));
    return kSOk;
}

HResult DeviceEnumerator::get_default_audio_endpoint(DataFlow flow, Role, std::string& device) const {
    auto& m = *system_->model_;
    std::lock_guard lock(m.mutex);
    if (auto hr = m.due_locked(stand_in::Step::GetDefaultEndpoint)) return *hr;
    const auto& chosen = flow == DataFlow::Render ? m.default_render : m.default_capture;
    if (!chosen) return kENotFound;
    device = *chosen;
    return kSOk;
}

HResult DeviceEnumerator::activate_endpoint_volume(const std::string& device, std::shared_ptr<EndpointVolume>& out) const {
    auto& m = *system_->model_;
    std::lock_guard lock(m.mutex);
    if (auto hr = m.due_locked(stand_in::Step::Activate)) return *hr;
    if (!m.devices.contains(device)) return kDeviceInvalidated;
    // The endpoint keeps the id, not the entry. If the device is later replaced it reads the new
    // one; if a reset removes it, its calls return kDeviceInvalidated.
    out = std::make_shared<EndpointVolume>(system_, device);
    return kSOk;
}

HResult DeviceEnumerator::register_endpoint_notification_callback(DeviceNotifications client, std::uint64_t& id) {
    auto& m = *system_->model_;
    std::lock_guard lock(m.mutex);
    if (auto hr = m.due_locked(stand_in::Step::RegisterNotification)) return *hr;
    id = m.next_id++;
    m.clients.emplace(id, std::move(client));
    return kSOk;
}

HResult DeviceEnumerator::unregister_endpoint_notification_callback(std::uint64_t id) {
    auto& m = *system_->model_;
    std::lock_guard lock(m.mutex);
    return m.clients.erase(id) ? kSOk : kENotFound;
}

void AudioSystem::fail(stand_in::Step step, HResult hr, int count) {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    m.failures[step] = StepFailure{hr, count};
}

void AudioSystem::clear_failures() {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    m.failures.clear();
}

void AudioSystem::add_device(const std::string& id, DataFlow flow, stand_in::Device state) {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    // Replacing a device also drops the control callbacks registered on the old one. No
    // notification client is called.
    m.devices[id] = ModelDevice{flow, state, {}};
    auto& chosen = flow == DataFlow::Render ? m.default_render : m.default_capture;
    if (!chosen) chosen = id;
}

void AudioSystem::set_default_device(DataFlow flow, const std::string& id) {
    std::vector<DeviceNotifications> clients;
    {
        auto& m = *model_;
        std::lock_guard lock(m.mutex);
        (flow == DataFlow::Render ? m.default_render : m.default_capture) = id;
        for (auto& [cid, c] : m.clients) clients.push_back(c);
    }
    // Each client is called once per role, so two clients get six calls: both for Console, then
    // both for Multimedia, then both for Communications. Unset members are skipped because calling
    // an empty std::function throws.
    for (auto role : {Role::Console, Role::Multimedia, Role::Communications})
        for (auto& c : clients)
            if (c.on_default_device_changed) c.on_default_device_changed(flow, role, id);
}

std::optional<stand_in::Device> AudioSystem::device(const std::string& id) {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    auto it = m.devices.find(id);
    if (it == m.devices.end()) return std::nullopt;
    return it->second.state;
}

// Consults no injected failure, unlike the setters; an unknown id changes nothing and notifies
// nobody.
void AudioSystem::user_change(const std::string& id, stand_in::Device state) {
    {
        auto& m = *model_;
        std::lock_guard lock(m.mutex);
        auto it = m.devices.find(id);
        if (it == m.devices.end()) return;
        it->second.state = state;
    }
    notify_control(*model_, id);
}

std::size_t AudioSystem::control_callbacks(const std::string& id) {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    auto it = m.devices.find(id);
    return it == m.devices.end() ? 0 : it->second.callbacks.size();
}

// Counts successful registrations since the last reset; unregistering does not lower it.
std::uint64_t AudioSystem::control_registrations() {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    return m.registrations;
}

void AudioSystem::reset() {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    m.reset_locked();
}


} // namespace merivane::platform::audio
