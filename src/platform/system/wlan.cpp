#include "platform/system/wlan.hpp"

#include <deque>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "support/markup.hpp"

namespace merivane::platform::system::wlan {

namespace {

// An adapter as the test described it, together with the profiles stored on it since.
struct ModelInterface {
    stand_in::Interface shape;
    std::vector<Profile> profiles;
};

struct WlanModel {
    std::mutex mutex;
    bool available = true;
    std::vector<ModelInterface> interfaces;
    // Call name to the status it fails with and how many failures are left.
    std::map<std::string, std::pair<std::uint32_t, int>> failures;
    // Scripted outcomes, oldest first; each connect that reaches the association step takes one.
    std::deque<bool> associations;
    std::map<std::uint64_t, std::function<void(const Notification&)>> listeners;
    // Grows with each registration and is not set back by reset, so an id is not handed out twice.
    std::uint64_t next_listener = 1;
};

// The status a call fails with now, if one was scheduled. Caller holds the lock.
std::uint32_t take_failure(WlanModel& m, const std::string& call) {
    // After fail("scan", 5, 2) two scans return 5 and the third succeeds. The used-up entry stays
    // in the map with a count of 0 until it is overwritten or reset.
    auto it = m.failures.find(call);
    if (it == m.failures.end() || it->second.second <= 0) return kSuccess;
    --it->second.second;
    return it->second.first;
}

// The text between <tag> and </tag> after `from`; empty when absent.
std::string xml_element(const std::string& xml, const std::string& tag, std::size_t from = 0) {
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    // Plain text search, not an XML parser: the tag must appear without attributes, and the first
    // match after `from` is taken. When `from` is npos nothing is found and the result is empty.
    auto start = xml.find(open, from);
    if (start == std::string::npos) return {};
    start += open.size();
    auto end = xml.find(close, start);
    return end == std::string::npos ? std::string() : xml.substr(start, end - start);
}

// A profile holds several <name> elements, so the search starts at <SSID>. For
// "<name>Home</name><SSID><name>Cafe</name></SSID>" this gives "Cafe", while set_profile,
// searching from the start, stores the profile as "Home".
std::string profile_xml_ssid(const std::string& xml) {
    return markup::unescape(xml_element(xml, "name", xml.find("<SSID>")));
}

// Copies the listeners under the lock and calls them without it, so a listener may call back into
// Wlan without deadlock. A listener unregistered after the copy was made can still get this one
// notification. The caller must not hold the lock.
void notify_listeners(WlanModel& m, const Notification& n) {
    std::vector<std::function<void(const Notification&)>> listeners;
    {
        std::lock_guard lock(m.mutex);
        for (auto& [id, l] : m.listeners) listeners.push_back(l);
    }
    for (auto& l : listeners) l(n);
}

} // namespace

// Wlan::Model is private, so the helpers above cannot name it; they take the base WlanModel
// instead.
struct Wlan::Model : WlanModel {};

namespace {
// A failed call as the program's error: the system's error code as data.
Error wlan_error(std::uint32_t code) {
    return Error::coded(static_cast<std::int32_t>(code), fmt::format("WLAN call failed with error {}", code));
}
} // namespace

Wlan::Wlan() : model_(std::make_unique<Model>()) {}
// Defined here because the unique_ptr can delete Model only where that type is complete.
Wlan::~Wlan() = default;

std::uint32_t Wlan::open_client() {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    return m.available ? kSuccess : kErrorServiceNotActive;
}

Result<std::vector<InterfaceInfo>> Wlan::enum_interfaces() {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    if (auto f = take_failure(m, "enum")) return std::unexpected(wlan_error(f));
    std::vector<InterfaceInfo> out;
    // The state follows from whether a connection is present; NotReady is never reported.
    for (const auto& i : m.interfaces)
        out.push_back({i.shape.description, i.shape.connection ? InterfaceState::Connected : InterfaceState::Disconnected});
    return out;
}

// Declares `m`, `lock` and `iface` in the calling function, so the lock lasts until that function
// returns and its result is copied under it. It fits only functions returning a Result; those
// returning a plain status write the same check out.
#define MERIVANE_WLAN_INTERFACE(index)                                       \
    auto& m = *model_;                                                  \
    std::lock_guard lock(m.mutex);                                           \
    if ((index) >= m.interfaces.size()) return std::unexpected(wlan_error(kErrorNotFound)); \
    auto& iface = m.interfaces[index]

std::uint32_t Wlan::scan(std::size_t interface_index) {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    // The index is checked before the scheduled failure, so a call with a bad index does not use
    // one up.
    if (interface_index >= m.interfaces.size()) return kErrorNotFound;
    return take_failure(m, "scan");
}

Result<std::vector<AvailableNetwork>> Wlan::available_networks(std::size_t interface_index,
                                                                               std::uint32_t) {
    MERIVANE_WLAN_INTERFACE(interface_index);
    if (auto f = take_failure(m, "networks")) return std::unexpected(wlan_error(f));
    return iface.shape.networks;
}

Result<Connection> Wlan::current_connection(std::size_t interface_index) {
    MERIVANE_WLAN_INTERFACE(interface_index);
    if (auto f = take_failure(m, "connection")) return std::unexpected(wlan_error(f));
    // Being disconnected is reported as an invalid state, which keeps it apart from an unknown
    // interface.
    if (!iface.shape.connection) return std::unexpected(wlan_error(kErrorInvalidState));
    return *iface.shape.connection;
}

Result<std::vector<Radio>> Wlan::radio_state(std::size_t interface_index) {
    MERIVANE_WLAN_INTERFACE(interface_index);
    if (auto f = take_failure(m, "radio")) return std::unexpected(wlan_error(f));
    return iface.shape.radios;
}

#undef MERIVANE_WLAN_INTERFACE

std::uint32_t Wlan::set_radio(std::size_t interface_index, bool on) {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    if (interface_index >= m.interfaces.size()) return kErrorNotFound;
    if (auto f = take_failure(m, "set_radio")) return f;
    auto& radios = m.interfaces[interface_index].shape.radios;
    if (radios.empty()) return kErrorNotFound;
    // Only the first radio is switched, and only its software side. Switching off also drops the
    // connection; switching on does not bring it back.
    radios.front().software = on ? RadioSwitch::On : RadioSwitch::Off;
    if (!on) m.interfaces[interface_index].shape.connection.reset();
    return kSuccess;
}

std::uint32_t Wlan::set_profile(std::size_t interface_index, std::uint32_t flags, const std::string& xml, bool overwrite) {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    if (interface_index >= m.interfaces.size()) return kErrorNotFound;
    if (auto f = take_failure(m, "set_profile")) return f;
    auto name = markup::unescape(xml_element(xml, "name"));
    auto& profiles = m.interfaces[interface_index].profiles;
    // Names stay unique per interface: a match is either refused or replaced in place, text and
    // flags together, and only a new name is appended.
    for (auto& p : profiles) {
        if (p.name != name) continue;
        if (!overwrite) return 183; // ERROR_ALREADY_EXISTS
        p = Profile{name, xml, flags};
        return kSuccess;
    }
    profiles.push_back(Profile{std::move(name), xml, flags});
    return kSuccess;
}

std::uint32_t Wlan::delete_profile(std::size_t interface_index, const std::string& name) {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    if (interface_index >= m.interfaces.size()) return kErrorNotFound;
    auto& profiles = m.interfaces[interface_index].profiles;
    // The connection is left alone, even if it was made through this profile.
    auto removed = std::erase_if(profiles, [&](const Profile& p) { return p.name == name; });
    return removed ? kSuccess : kErrorNotFound;
}

std::vector<std::string> Wlan::profile_names(std::size_t interface_index) {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    std::vector<std::string> out;
    if (interface_index < m.interfaces.size())
        for (const auto& p : m.interfaces[interface_index].profiles) out.push_back(p.name);
    return out;
}

std::optional<std::string> Wlan::profile_ssid(std::size_t interface_index, const std::string& name) {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    if (interface_index >= m.interfaces.size()) return std::nullopt;
    for (const auto& p : m.interfaces[interface_index].profiles)
        if (p.name == name) return profile_xml_ssid(p.xml);
    return std::nullopt;
}

// Returns success once the request is accepted, even when the association then fails; the outcome
// reaches the caller only through the notification. A failed association leaves an earlier
// connection in place.
std::uint32_t Wlan::connect(std::size_t interface_index, const std::string& profile_name) {
    Notification outcome;
    {
        auto& m = *model_;
        std::lock_guard lock(m.mutex);
        if (interface_index >= m.interfaces.size()) return kErrorNotFound;
        if (auto f = take_failure(m, "connect")) return f;
        auto& iface = m.interfaces[interface_index];
        const Profile* profile = nullptr;
        for (const auto& p : iface.profiles)
            if (p.name == profile_name) profile = &p;
        if (!profile) return kErrorNotFound;
        const auto ssid = profile_xml_ssid(profile->xml);
        const AvailableNetwork* seen = nullptr;
        for (const auto& n : iface.shape.networks)
            if (n.ssid == ssid) seen = &n;
        bool associates = seen != nullptr;
        // A scripted outcome overrides the network list. With the script {false, true} the first
        // request fails even if the network is listed, and the second associates even if it is
        // not, then with a signal quality of 100.
        if (!m.associations.empty()) {
            associates = m.associations.front();
            m.associations.pop_front();
        }
        if (associates) iface.shape.connection = Connection{ssid, seen ? seen->signal_quality : 100};
        outcome = {associates ? kNotifyConnectionComplete : kNotifyConnectionAttemptFail, interface_index, profile_name};
    }
    // The inner block has ended, so the lock is free when the listeners run on this thread, before
    // connect returns.
    notify_listeners(*model_, outcome);
    return kSuccess;
}

std::uint32_t Wlan::disconnect(std::size_t interface_index) {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    if (interface_index >= m.interfaces.size()) return kErrorNotFound;
    if (auto f = take_failure(m, "disconnect")) return f;
    // Succeeds also when nothing was connected, and sends no notification.
    m.interfaces[interface_index].shape.connection.reset();
    return kSuccess;
}

std::uint64_t Wlan::register_notifications(std::function<void(const Notification&)> listener) {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    const auto id = m.next_listener++;
    m.listeners.emplace(id, std::move(listener));
    return id;
}

void Wlan::unregister_notifications(std::uint64_t id) {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    m.listeners.erase(id);
}

void Wlan::set_service_available(bool available) {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    m.available = available;
}

std::size_t Wlan::add_interface(stand_in::Interface shape) {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    m.interfaces.push_back({std::move(shape), {}});
    return m.interfaces.size() - 1;
}

void Wlan::fail(const std::string& call, std::uint32_t status, int count) {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    // Replaces what was scheduled for the same call; counts do not add up.
    m.failures[call] = {status, count};
}

void Wlan::script_associations(std::vector<bool> outcomes) {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    // Outcomes left from an earlier script are discarded, and an empty list returns to matching by
    // network.
    m.associations.assign(outcomes.begin(), outcomes.end());
}

std::vector<Profile> Wlan::profiles(std::size_t interface_index) {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    return interface_index < m.interfaces.size() ? m.interfaces[interface_index].profiles : std::vector<Profile>{};
}

void Wlan::reset() {
    auto& m = *model_;
    std::lock_guard lock(m.mutex);
    m.available = true;
    m.interfaces.clear();
    m.failures.clear();
    m.associations.clear();
}

} // namespace merivane::platform::system::wlan
