#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system/net_links.hpp"
#include "platform/system/wlan.hpp"
#include "types/error.hpp"
#include "types/facilities/facilities_command_records.hpp"
#include "types/facilities/facilities_events.hpp"

// The Wi-Fi commands and the network reading they share with the network monitor.
namespace merivane::facilities {

inline constexpr std::int32_t kWifiOsErrorCode = 200;
inline constexpr std::string_view kWifiOsErrorMessage = "Operating system error";
inline constexpr std::int32_t kSsidNotFoundCode = 202;
inline constexpr std::string_view kSsidNotFoundPrefix = "SSID not found: ";
// Profiles this program writes are named with this prefix and a fresh UUID.
inline constexpr std::string_view kWifiProfilePrefix = "wifi-profile-";

// One reading of the chosen WLAN interface.
struct WifiInterfaceState {
    std::optional<std::uint32_t> signal;  // 0..3
    std::optional<bool> radio_enabled;
    bool usable = true;                   // false: listing the interfaces failed
};

// Replaces & < > " ' with their entities, ampersands first.
std::string escape_xml_text(std::string_view text);
// The profile document: open without a password, WPA2 with one (an empty one too).
std::string build_wlan_profile_xml(std::string_view name, std::string_view ssid, const std::optional<std::string>& password);
// Signal quality 0..100 in four steps.
std::uint32_t signal_step(std::uint32_t quality);

// The Wi-Fi commands over the machine's WLAN service and its wired links. State of the
// application, made by the area's install; thread-safe.
class Wifi {
public:
    explicit Wifi(std::shared_ptr<platform::system::wlan::Wlan> service,
                  std::shared_ptr<const platform::system::NetLinks> links = std::make_shared<platform::system::NetLinks>());
    ~Wifi();
    Wifi(const Wifi&) = delete;
    Wifi& operator=(const Wifi&) = delete;

    platform::system::wlan::Wlan& service() const { return *service_; }

    // Ethernet first, then the reading's signal; availability from the default route.
    types::events::Network read_network(const WifiInterfaceState& reading) const;

    WifiInterfaceState query_wifi_state();
    Result<std::vector<types::ScannedWifiNetwork>> list_wifi();
    // Answers once the service accepted the request; our earlier profiles for the same SSID, and
    // ours whose association failed, are removed once the new one associates.
    Result<types::WifiConnectionResult> connect_wifi(const std::string& ssid,
                                                                          const std::optional<std::string>& password);
    Result<types::WifiConnectionResult> disconnect_wifi(const std::string& ssid);
    Result<types::WifiStatusResult> set_radio_state(bool enabled);
    Result<types::events::Network> get_wifi_signal();

private:
    // Removes our profiles made redundant by an association, and remembers ours that failed.
    void on_notification(const platform::system::wlan::Notification& n);

    std::shared_ptr<platform::system::wlan::Wlan> service_;
    std::shared_ptr<const platform::system::NetLinks> links_;
    std::once_flag janitor_once_;
    std::uint64_t janitor_registration_ = 0;
    std::mutex janitor_mutex_;
    std::set<std::pair<std::size_t, std::string>> failed_; // per interface, until removed
};

} // namespace merivane::facilities
