#pragma once

#include <cstdint>
#include "support/result.hpp"
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The WLAN service as the program calls it: interfaces, their radios, the networks a scan saw,
// stored profiles, connecting and disconnecting. This machine has no such service in tests, so the
// service is a model kept in the process, empty (no adapter) until a test adds interfaces. Calls
// return the service's status code (0 for success). Thread-safe.
namespace merivane::platform::system::wlan {

inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kErrorNotFound = 1168;
inline constexpr std::uint32_t kErrorInvalidState = 5023;
inline constexpr std::uint32_t kErrorServiceNotActive = 1062;

// WLAN_PROFILE_USER: a profile only the calling user's account sees.
inline constexpr std::uint32_t kProfileUser = 2;

enum class InterfaceState : std::uint8_t { NotReady = 0, Connected = 1, Disconnected = 4 };
enum class RadioSwitch : std::uint8_t { Unknown = 0, On = 1, Off = 2 };

struct Radio {
    RadioSwitch software = RadioSwitch::On;
    RadioSwitch hardware = RadioSwitch::On;
};

struct AvailableNetwork {
    std::string ssid; // raw bytes, at most 32
    bool security_enabled = false;
    std::uint32_t signal_quality = 0; // 0..100
};

struct InterfaceInfo {
    std::string description;
    InterfaceState state = InterfaceState::Disconnected;
};

struct Connection {
    std::string ssid; // raw bytes
    std::uint32_t signal_quality = 0;
};

struct Profile {
    std::string name;
    std::string xml;
    std::uint32_t flags = 0;
};

// Notification codes of the automatic-configuration source this model sends.
inline constexpr std::uint32_t kNotifyConnectionComplete = 10;
inline constexpr std::uint32_t kNotifyConnectionAttemptFail = 11;
struct Notification {
    std::uint32_t code = 0;
    std::size_t interface_index = 0;
    std::string profile_name;
};

namespace stand_in {
struct Interface {
    std::string description = "Wireless adapter";
    std::vector<Radio> radios{Radio{}};
    std::vector<AvailableNetwork> networks;
    std::optional<Connection> connection;
};
} // namespace stand_in

// The service of this machine: one per application, made by the install of the area that uses it
// and found as its state; tests make their own and play the service through its stand-in calls.
class Wlan {
public:
    Wlan();
    ~Wlan();
    Wlan(const Wlan&) = delete;
    Wlan& operator=(const Wlan&) = delete;

    // A client of the service (WlanOpenHandle); the service may be absent.
    std::uint32_t open_client();

    Result<std::vector<InterfaceInfo>> enum_interfaces();
    std::uint32_t scan(std::size_t interface_index);
    Result<std::vector<AvailableNetwork>> available_networks(std::size_t interface_index,
                                                                                   std::uint32_t flags);
    // The current connection; fails when the interface is not connected.
    Result<Connection> current_connection(std::size_t interface_index);
    Result<std::vector<Radio>> radio_state(std::size_t interface_index);
    std::uint32_t set_radio(std::size_t interface_index, bool on);

    std::uint32_t set_profile(std::size_t interface_index, std::uint32_t flags, const std::string& xml, bool overwrite);
    std::uint32_t delete_profile(std::size_t interface_index, const std::string& name);
    std::vector<std::string> profile_names(std::size_t interface_index);
    // The SSID a stored profile joins; none for an unknown profile.
    std::optional<std::string> profile_ssid(std::size_t interface_index, const std::string& name);
    // Accepting the request is the answer; the association's outcome comes later as a notification.
    std::uint32_t connect(std::size_t interface_index, const std::string& profile_name);
    std::uint32_t disconnect(std::size_t interface_index);

    // Notifications of the service, delivered on the thread that caused them. One listener per
    // registration; the returned id unregisters it.
    std::uint64_t register_notifications(std::function<void(const Notification&)> listener);
    void unregister_notifications(std::uint64_t id);

    // Stand-in: the service's side, played by tests.
    // The service is present (default) or its client cannot be opened.
    void set_service_available(bool available);
    std::size_t add_interface(stand_in::Interface shape);
    // Calls named "enum", "scan", "networks", "set_profile", "connect", "disconnect", "set_radio",
    // "radio", "connection" fail with `status` the next `count` times (on any interface).
    void fail(const std::string& call, std::uint32_t status, int count = 1);
    // How the next accepted connection requests end: true associates, false fails. Without a script
    // a request associates when the network is in the interface's list.
    void script_associations(std::vector<bool> outcomes);
    // Every profile with its flags and text, for an interface.
    std::vector<Profile> profiles(std::size_t interface_index);
    // Forgets every interface, failure and script; listeners stay registered.
    void reset();

private:
    struct Model;
    std::unique_ptr<Model> model_;
};

} // namespace merivane::platform::system::wlan
