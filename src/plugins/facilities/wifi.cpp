#include "plugins/facilities/wifi.hpp"

#include <mutex>
#include <set>

#include "platform/system/net_links.hpp"
#include "platform/system/wlan.hpp"
#include "support/log.hpp"
#include "support/markup.hpp"
#include "support/random.hpp"
#include "support/json/utf8.hpp"

namespace merivane::facilities {

namespace {

namespace wlan = platform::system::wlan;

types::Error wifi_os_error() { return {kWifiOsErrorCode, std::string(kWifiOsErrorMessage)}; }

// First connected interface, else the first one.
std::optional<std::size_t> choose_wlan_interface(const std::vector<wlan::InterfaceInfo>& interfaces) {
    for (std::size_t i = 0; i < interfaces.size(); ++i)
        if (interfaces[i].state == wlan::InterfaceState::Connected) return i;
    if (interfaces.empty()) return std::nullopt;
    return 0;
}

// The SSID bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string ssid_text(std::string_view bytes) { return wire::utf8::lossy(bytes.substr(0, 32)); }

std::string hex_status(std::uint32_t status) { return fmt::format("{:X}", status); }

} // namespace

std::string escape_xml_text(std::string_view text) { return markup::escape(text, markup::xml_escapes); }

std::string build_wlan_profile_xml(std::string_view name, std::string_view ssid, const std::optional<std::string>& password) {
    std::string xml = "<?xml version=\"1.0\"?>\n"
                      "<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">\n";
    xml += "  <name>" + escape_xml_text(name) + "</name>\n";
    xml += "  <SSIDConfig><SSID><name>" + escape_xml_text(ssid) + "</name></SSID></SSIDConfig>\n";
    xml += "  <connectionType>ESS</connectionType>\n"
           "  <connectionMode>auto</connectionMode>\n"
           "  <MSM><security>\n"
           "    <authEncryption>\n";
    if (!password) {
        xml += "      <authentication>open</authentication>\n"
               "      <encryption>none</encryption>\n"
               "      <useOneX>false</useOneX>\n"
               "    </authEncryption>\n"
               "  </security></MSM>\n"
               "</WLANProfile>\n";
        return xml;
    }
    xml += "      <authentication>WPA2PSK</authentication>\n"
           "      <encryption>AES</encryption>\n"
           "      <useOneX>false</useOneX>\n"
           "    </authEncryption>\n"
           "    <sharedKey>\n"
           "      <keyType>passPhrase</keyType>\n"
           "      <protected>false</protected>\n";
    xml += "      <keyMaterial>" + escape_xml_text(*password) + "</keyMaterial>\n";
    xml += "    </sharedKey>\n"
           "  </security></MSM>\n"
           "</WLANProfile>\n";
    return xml;
}

std::uint32_t signal_step(std::uint32_t quality) { return quality / 26; }

Wifi::Wifi(std::shared_ptr<wlan::Wlan> service, std::shared_ptr<const platform::system::NetLinks> links)
    : service_(std::move(service)), links_(std::move(links)) {}

Wifi::~Wifi() {
    if (janitor_registration_) service_->unregister_notifications(janitor_registration_);
}

void Wifi::on_notification(const wlan::Notification& n) {
    const auto ours = [](std::string_view name) { return name.starts_with(kWifiProfilePrefix); };
    if (!ours(n.profile_name)) return;
    if (n.code == wlan::kNotifyConnectionAttemptFail) {
        std::lock_guard lock(janitor_mutex_);
        failed_.insert({n.interface_index, n.profile_name});
        return;
    }
    if (n.code != wlan::kNotifyConnectionComplete) return;
    const auto ssid = service_->profile_ssid(n.interface_index, n.profile_name);
    std::lock_guard lock(janitor_mutex_);
    for (const auto& name : service_->profile_names(n.interface_index)) {
        if (!ours(name) || name == n.profile_name) continue;
        const bool failed = failed_.contains({n.interface_index, name});
        if (failed || (ssid && service_->profile_ssid(n.interface_index, name) == ssid)) {
            // A profile that stays is tried again on the next pass.
            (void)service_->delete_profile(n.interface_index, name);
            failed_.erase({n.interface_index, name});
        }
    }
}

WifiInterfaceState Wifi::query_wifi_state() {
    auto interfaces = service_->enum_interfaces();
    if (!interfaces) return WifiInterfaceState{.usable = false};
    auto chosen = choose_wlan_interface(*interfaces);
    if (!chosen) return {};
    WifiInterfaceState state;
    if (auto connection = service_->current_connection(*chosen)) state.signal = signal_step(connection->signal_quality);
    if (auto radios = service_->radio_state(*chosen); radios && !radios->empty()) {
        bool on = true;
        for (std::size_t i = 0; i < radios->size() && i < 64; ++i) {
            const auto& r = (*radios)[i];
            on = on && r.software == wlan::RadioSwitch::On && r.hardware != wlan::RadioSwitch::Off;
        }
        state.radio_enabled = on;
    }
    return state;
}

types::events::Network Wifi::read_network(const WifiInterfaceState& reading) const {
    types::events::Network network;
    auto ethernet = links_->ethernet_connected();
    if (!ethernet) log::error("[read_network] is_ethernet_connected: Error {{ code: {}, message: \"{}\" }}",
                                 ethernet.error().code().value_or(0), ethernet.error().render());
    if (ethernet && *ethernet) {
        network.network_type = types::events::NetworkType::Ethernet;
    } else if (reading.signal) {
        network.network_type = types::events::NetworkType::Wifi;
        network.signal = static_cast<std::int32_t>(*reading.signal);
    }
    network.is_network_available = links_->default_route_available();
    network.wifi_enabled = reading.radio_enabled;
    return network;
}

Result<std::vector<types::ScannedWifiNetwork>> Wifi::list_wifi() {
    if (auto status = service_->open_client()) {
        log::error("[list_wifi] Failed to open WLAN handle: {}", status);
        return std::unexpected(wifi_os_error());
    }
    auto interfaces = service_->enum_interfaces();
    if (!interfaces) {
        log::error("[list_wifi] Failed to enumerate WLAN interfaces");
        return std::unexpected(wifi_os_error());
    }
    std::vector<types::ScannedWifiNetwork> out;
    if (interfaces->empty()) {
        log::warn("[list_wifi] No WLAN interfaces found");
        return out;
    }
    for (std::size_t i = 0; i < interfaces->size(); ++i) {
        const auto& description = (*interfaces)[i].description;
        if (auto status = service_->scan(i))
            log::warn("[list_wifi] WlanScan failed on interface {}: 0x{}", description, hex_status(status));
        auto networks = service_->available_networks(i, 2);
        if (!networks) networks = service_->available_networks(i, 0);
        if (!networks) {
            log::error("[list_wifi] WlanGetAvailableNetworkList failed on interface {}", description);
            return std::unexpected(wifi_os_error());
        }
        for (const auto& n : *networks)
            out.push_back({ssid_text(n.ssid), n.security_enabled, static_cast<std::int32_t>(signal_step(n.signal_quality))});
    }
    return out;
}

Result<types::WifiConnectionResult> Wifi::connect_wifi(const std::string& ssid,
                                                                      const std::optional<std::string>& password) {
    if (auto status = service_->open_client()) {
        log::error("[connect_wifi] Failed to open WLAN handle: {}", status);
        return std::unexpected(wifi_os_error());
    }
    auto interfaces = service_->enum_interfaces();
    if (!interfaces) {
        log::error("[connect_wifi] Failed to enumerate WLAN interfaces");
        return std::unexpected(wifi_os_error());
    }
    if (interfaces->empty()) {
        log::error("[connect_wifi] No WLAN interfaces found");
        return std::unexpected(wifi_os_error());
    }
    const std::string name = std::string(kWifiProfilePrefix) + random::uuid_v4();
    const std::string xml = build_wlan_profile_xml(name, ssid, password);
    if (auto nul = xml.find('\0'); nul != std::string::npos) {
        log::error("[connect_wifi] profile XML contains NULL: {}", nul);
        return std::unexpected(wifi_os_error());
    }
    std::call_once(janitor_once_, [this] {
        janitor_registration_ = service_->register_notifications([this](const wlan::Notification& n) { on_notification(n); });
    });
    for (std::size_t i = 0; i < interfaces->size(); ++i) {
        const auto& description = (*interfaces)[i].description;
        // A per-user profile: other accounts of the machine neither see nor use the pass phrase.
        if (auto status = service_->set_profile(i, wlan::kProfileUser, xml, true)) {
            log::error("[connect_wifi] WlanSetProfile failed on {}: 0x{}", description, hex_status(status));
            continue;
        }
        if (auto status = service_->connect(i, name)) {
            log::error("[connect_wifi] WlanConnect failed on {}: 0x{}", description, hex_status(status));
            (void)service_->delete_profile(i, name); // a profile that stays is tried again on the next pass
            continue;
        }
        return types::WifiConnectionResult{ssid};
    }
    return std::unexpected(wifi_os_error());
}

Result<types::WifiConnectionResult> Wifi::disconnect_wifi(const std::string& ssid) {
    if (auto status = service_->open_client()) {
        log::error("[disconnect_wifi] Failed to open WLAN handle: {}", status);
        return std::unexpected(wifi_os_error());
    }
    auto interfaces = service_->enum_interfaces();
    if (!interfaces) {
        log::error("[disconnect_wifi] Failed to enumerate WLAN interfaces");
        return std::unexpected(wifi_os_error());
    }
    auto chosen = choose_wlan_interface(*interfaces);
    if (!chosen) {
        log::error("[disconnect_wifi] No WLAN interface found");
        return std::unexpected(wifi_os_error());
    }
    auto connection = service_->current_connection(*chosen);
    if (!connection) {
        log::error("[disconnect_wifi] WlanQueryInterface failed");
        return std::unexpected(wifi_os_error());
    }
    if (ssid_text(connection->ssid) != ssid)
        return std::unexpected(types::Error{kSsidNotFoundCode, std::string(kSsidNotFoundPrefix) + ssid});
    if (auto status = service_->disconnect(*chosen)) {
        log::error("[disconnect_wifi] WlanDisconnect failed with error {}", status);
        return std::unexpected(wifi_os_error());
    }
    return types::WifiConnectionResult{ssid};
}

Result<types::WifiStatusResult> Wifi::set_radio_state(bool enabled) {
    if (auto status = service_->open_client()) {
        log::error("[set_radio_state] WlanHandle::open failed: {}", status);
        return std::unexpected(wifi_os_error());
    }
    auto interfaces = service_->enum_interfaces();
    if (!interfaces) {
        log::error("[set_radio_state] enum_interfaces failed");
        return std::unexpected(wifi_os_error());
    }
    auto chosen = choose_wlan_interface(*interfaces);
    if (!chosen) {
        log::error("[set_radio_state] no WLAN interface found");
        return std::unexpected(wifi_os_error());
    }
    if (auto status = service_->set_radio(*chosen, enabled)) {
        log::error("[set_radio_state] WlanSetInterface failed: error code {}", status);
        return std::unexpected(wifi_os_error());
    }
    return types::WifiStatusResult{enabled};
}

Result<types::events::Network> Wifi::get_wifi_signal() {
    if (service_->open_client() != wlan::kSuccess) return read_network({});
    auto reading = query_wifi_state();
    return read_network(reading.usable ? reading : WifiInterfaceState{});
}

} // namespace merivane::facilities
