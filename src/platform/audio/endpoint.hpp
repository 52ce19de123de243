#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The default playback device's endpoint volume as COM serves it: per-thread apartments, the
// multimedia device enumerator, endpoints by data flow and role, the endpoint volume interface
// with its change callbacks, and device notifications. On this system the devices are a model
// kept in an AudioSystem object (one render device, "Speakers", by default); callbacks run synchronously on
// the changing thread with no lock held, as the audio service's own threads would call them.
namespace merivane::platform::audio {

using HResult = std::int32_t;

inline constexpr HResult kSOk = 0;
inline constexpr HResult kSFalse = 1;
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005);
inline constexpr HResult kENoInterface = static_cast<HResult>(0x80004002);
inline constexpr HResult kENotFound = static_cast<HResult>(0x80070490);
inline constexpr HResult kRpcEChangedMode = static_cast<HResult>(0x80010106);
inline constexpr HResult kCoENotInitialized = static_cast<HResult>(0x800401F0);
inline constexpr HResult kDeviceInvalidated = static_cast<HResult>(0x88890004);

inline bool failed(HResult hr) { return hr < 0; }
// The system's text for an HRESULT; empty when it has none.
std::string hresult_message(HResult hr);

enum class Apartment : std::uint8_t { SingleThreaded, MultiThreaded };
// CoInitializeEx for the calling thread: S_OK the first time, S_FALSE again in the same model,
// RPC_E_CHANGED_MODE for the other one (which is not counted).
HResult co_initialize_ex(Apartment apartment);
void co_uninitialize();

enum class DataFlow : std::uint8_t { Render, Capture };
enum class Role : std::uint8_t { Console, Multimedia, Communications };

// IAudioEndpointVolume of one device.
class AudioSystem;

class EndpointVolume {
public:
    EndpointVolume(std::shared_ptr<AudioSystem> system, std::string device)
        : system_(std::move(system)), device_(std::move(device)) {}
    const std::string& device() const { return device_; }
    HResult get_master_volume_level_scalar(float& scalar) const;
    HResult get_mute(bool& muted) const;
    HResult set_master_volume_level_scalar(float scalar);
    HResult set_mute(bool muted);
    // IAudioEndpointVolumeCallback::OnNotify with the new master scalar and mute flag.
    using ControlChange = std::function<void(float scalar, bool muted)>;
    HResult register_control_change_notify(ControlChange callback, std::uint64_t& id);
    HResult unregister_control_change_notify(std::uint64_t id);

private:
    std::shared_ptr<AudioSystem> system_;
    std::string device_;
};

// IMMNotificationClient.
struct DeviceNotifications {
    std::function<void(const std::string& device, std::uint32_t state)> on_device_state_changed;
    std::function<void(const std::string& device)> on_device_added;
    std::function<void(const std::string& device)> on_device_removed;
    std::function<void(DataFlow flow, Role role, const std::string& device)> on_default_device_changed;
    std::function<void(const std::string& device)> on_property_value_changed;
};

// IMMDeviceEnumerator. Creating one needs COM on the calling thread.
class DeviceEnumerator {
public:
    explicit DeviceEnumerator(std::shared_ptr<AudioSystem> system) : system_(std::move(system)) {}
    // Of the machine's audio system; fails without COM on the calling thread.
    static HResult create(std::shared_ptr<AudioSystem> system, std::shared_ptr<DeviceEnumerator>& out);
    HResult get_default_audio_endpoint(DataFlow flow, Role role, std::string& device) const;
    HResult activate_endpoint_volume(const std::string& device, std::shared_ptr<EndpointVolume>& out) const;
    HResult register_endpoint_notification_callback(DeviceNotifications client, std::uint64_t& id);
    HResult unregister_endpoint_notification_callback(std::uint64_t id);

private:
    std::shared_ptr<AudioSystem> system_;
};

namespace stand_in {
enum class Step : std::uint8_t {
    CreateInstance,
    GetDefaultEndpoint,
    Activate,
    GetVolume,
    GetMute,
    SetVolume,
    SetMute,
    RegisterControlChange,
    RegisterNotification,
};
struct Device {
    float scalar = 0.5f;
    bool muted = false;
    bool operator==(const Device&) const = default;
};
} // namespace stand_in

// The machine's audio devices and their service: one per application, made by the install of the
// area that uses it and found as its state; tests make their own and play the devices through its
// stand-in calls. Thread-safe.
class AudioSystem {
public:
    AudioSystem();
    ~AudioSystem();
    AudioSystem(const AudioSystem&) = delete;
    AudioSystem& operator=(const AudioSystem&) = delete;

    // Stand-in: the devices' side, played by tests.
    // The next `count` calls of a step fail with `hr` (count < 0: until cleared).
    void fail(stand_in::Step step, HResult hr, int count = -1);
    void clear_failures();
    // Adds (or replaces) a device; the first render device becomes the default.
    void add_device(const std::string& id, DataFlow flow, stand_in::Device state);
    // Makes `id` the default of its flow for every role and tells the notification clients.
    void set_default_device(DataFlow flow, const std::string& id);
    std::optional<stand_in::Device> device(const std::string& id);
    // The user changes a device's level or mute elsewhere: its control callbacks run.
    void user_change(const std::string& id, stand_in::Device state);
    // Control-change callbacks registered on a device, and registrations made in all.
    std::size_t control_callbacks(const std::string& id);
    std::uint64_t control_registrations();
    // Back to one render device "Speakers" at 0.5, not muted, and no failure, client or callback.
    void reset();

private:
    friend class EndpointVolume;
    friend class DeviceEnumerator;
    struct Model;
    std::unique_ptr<Model> model_;
};

} // namespace merivane::platform::audio
