#include <gtest/gtest.h>

#include "platform/system/net_links.hpp"
#include "platform/system/wlan.hpp"
#include "plugins/facilities/monitors.hpp"
#include "plugins/facilities/wifi.hpp"
#include "facilities_fixture.hpp"

namespace merivane::facilities {
namespace {

namespace wlan = platform::system::wlan;
namespace fs = std::filesystem;
using testing::ScratchFolder;

class WifiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No wired link and no route unless a test writes them.
        links->set_roots(net.path() / "net", net.path() / "route");
    }
    // An application's facilities over the same folders.
    std::unique_ptr<commands::testing::CommandApp> facilities_app() {
        auto app = testing::facilities_app();
        app->handle().state<platform::system::NetLinks>()->set_roots(net.path() / "net", net.path() / "route");
        return app;
    }
    // An Ethernet link that is up with a carrier and the default route over it.
    void write_wired_link() {
        net.write("net/eth0/type", "1\n");
        net.write("net/eth0/operstate", "up\n");
        net.write("net/eth0/carrier", "1\n");
        fs::create_directories(net.path() / "net/eth0/device");
        net.write("route", "Iface\tDestination\tGateway\tFlags\n"
                           "eth0\t00000000\t0100A8C0\t0003\n");
    }
    ScratchFolder net{"net"};
    std::shared_ptr<wlan::Wlan> service = std::make_shared<wlan::Wlan>();
    std::shared_ptr<platform::system::NetLinks> links = std::make_shared<platform::system::NetLinks>();
    std::unique_ptr<Wifi> wifi = std::make_unique<Wifi>(service, links);
};

TEST(WifiProfile, EscapesOnceAndPicksTheTemplateByPasswordPresence) {
    EXPECT_EQ(escape_xml_text(R"(a&b<c>"d'&amp;)"), "a&amp;b&lt;c&gt;&quot;d&apos;&amp;amp;");
    const auto open = build_wlan_profile_xml("p", "Cafe & <Bar>", std::nullopt);
    EXPECT_NE(open.find("  <SSIDConfig><SSID><name>Cafe &amp; &lt;Bar&gt;</name></SSID></SSIDConfig>\n"), std::string::npos);
    EXPECT_NE(open.find("      <authentication>open</authentication>\n      <encryption>none</encryption>\n"), std::string::npos);
    EXPECT_EQ(open.find("sharedKey"), std::string::npos);
    EXPECT_TRUE(open.ends_with("  </security></MSM>\n</WLANProfile>\n"));

    const auto empty_key = build_wlan_profile_xml("p", "s", std::string());
    EXPECT_NE(empty_key.find("WPA2PSK"), std::string::npos);
    EXPECT_NE(empty_key.find("      <keyMaterial></keyMaterial>\n"), std::string::npos);
    const auto keyed = build_wlan_profile_xml("p", "s", std::string("a\"b"));
    EXPECT_NE(keyed.find("<keyMaterial>a&quot;b</keyMaterial>"), std::string::npos);
    EXPECT_TRUE(keyed.starts_with("<?xml version=\"1.0\"?>\n<WLANProfile xmlns=\""));
}

TEST(WifiSignal, QualityInFourSteps) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {{0, 0}, {25, 0}, {26, 1}, {51, 1}, {52, 2}, {77, 2}, {78, 3}, {100, 3}};
    for (auto [quality, step] : cases) EXPECT_EQ(signal_step(quality), step) << quality;
}

TEST_F(WifiTest, WithoutAdapterListIsEmptyAndTheOthersFailWithTheOsError) {
    auto app = facilities_app();
    auto list = app->call("list_wifi");
    ASSERT_TRUE(list) << list.error().dump();
    EXPECT_EQ(*list, Json::array());
    const Json os_error{{"code", 200}, {"message", "Operating system error"}};
    const std::pair<std::string, Json> failing[] = {
        {"enable_wifi", Json::object()},
        {"disable_wifi", Json::object()},
        {"connect_wifi", Json{{"ssid", "home"}, {"password", "secret"}}},
        {"disconnect_wifi", Json{{"ssid", "home"}}},
    };
    for (const auto& [command, args] : failing) {
        auto reply = app->call(command, args);
        ASSERT_FALSE(reply) << command;
        EXPECT_EQ(reply.error(), os_error) << command;
    }
    auto signal = app->call("get_wifi_signal");
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal->dump(), R"({"networkType":null,"signal":null,"isNetworkAvailable":false,"wifiEnabled":null})");

    app->handle().state<Wifi>()->service().set_service_available(false);
    auto no_service = app->call("list_wifi");
    ASSERT_FALSE(no_service);
    EXPECT_EQ(no_service.error(), os_error);
}

TEST_F(WifiTest, ArgumentsAreReadBeforeTheBody) {
    auto app = facilities_app();
    auto missing = app->call("connect_wifi", Json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "invalid args `ssid` for command `connect_wifi`: command connect_wifi missing required key ssid");
    auto number = app->call("connect_wifi", Json{{"ssid", "x"}, {"password", 5}});
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error(), "invalid args `password` for command `connect_wifi`: invalid type: integer `5`, expected a string");
}

TEST_F(WifiTest, ListsEveryInterfaceInOrderWithReplacedBadBytes) {
    service->add_interface({.description = "one",
                                   .networks = {{"home", true, 80}, {std::string("caf\xff", 4), false, 30}}});
    service->add_interface({.description = "two", .networks = {{"", true, 10}}});
    service->fail("scan", 5); // a failed scan only warns
    auto list = wifi->list_wifi();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].name, "home");
    EXPECT_TRUE((*list)[0].password);
    EXPECT_EQ((*list)[0].signal, 3);
    EXPECT_EQ((*list)[1].name, "caf\xEF\xBF\xBD");
    EXPECT_EQ((*list)[1].signal, 1);
    EXPECT_EQ((*list)[2].name, "");

    service->fail("networks", 7, 2); // both reads fail on the first interface
    EXPECT_FALSE(wifi->list_wifi());
}

TEST_F(WifiTest, ConnectTriesEachInterfaceAndLeavesNoProfileWhereItFailed) {
    auto first = service->add_interface({.description = "one", .networks = {{"home", true, 90}}});
    auto second = service->add_interface({.description = "two", .networks = {{"home", true, 60}}});
    service->fail("connect", 0x5, 1);
    auto joined = wifi->connect_wifi("home", std::string("pass phrase"));
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->ssid, "home");
    EXPECT_TRUE(service->profiles(first).empty());
    auto kept = service->profiles(second);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].name.starts_with("wifi-profile-"));
    EXPECT_EQ(kept[0].name.size(), std::string("wifi-profile-").size() + 36);
    EXPECT_EQ(kept[0].flags, wlan::kProfileUser);

    service->fail("set_profile", 0x57, 2);
    EXPECT_FALSE(wifi->connect_wifi("home", std::nullopt));
}

TEST_F(WifiTest, AnAssociatedProfileRetiresOurEarlierOnesForThatSsidAndFailedOnes) {
    auto iface = service->add_interface({.networks = {{"home", true, 90}, {"work", true, 50}}});
    service->script_associations({true, false, true});
    ASSERT_TRUE(wifi->connect_wifi("home", std::string("one")));
    ASSERT_TRUE(wifi->connect_wifi("work", std::string("wrong")));  // accepted, association fails
    EXPECT_EQ(service->profiles(iface).size(), 2u);
    // A profile the user made elsewhere is never touched.
    ASSERT_EQ(service->set_profile(iface, 0, build_wlan_profile_xml("Home (manual)", "home", std::nullopt), true), 0u);
    ASSERT_TRUE(wifi->connect_wifi("home", std::string("two")));
    auto left = service->profiles(iface);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].name, "Home (manual)");
    EXPECT_NE(left[1].xml.find("<keyMaterial>two</keyMaterial>"), std::string::npos);
}

TEST_F(WifiTest, DisconnectNamesTheSsidAskedFor) {
    auto iface = service->add_interface({.networks = {{"home", true, 90}}});
    auto not_connected = wifi->disconnect_wifi("home");
    ASSERT_FALSE(not_connected);
    EXPECT_EQ(not_connected.error().code(), 200);
    ASSERT_TRUE(wifi->connect_wifi("home", std::nullopt));
    auto other = wifi->disconnect_wifi("work");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), (types::Error{202, "SSID not found: work"}));
    auto left = wifi->disconnect_wifi("home");
    ASSERT_TRUE(left);
    EXPECT_FALSE(service->current_connection(iface));
}

TEST_F(WifiTest, NetworkReadingPrefersEthernetAndReadsRadios) {
    auto iface = service->add_interface(
        {.radios = {{}, {wlan::RadioSwitch::On, wlan::RadioSwitch::Off}}, .connection = wlan::Connection{"home", 52}});
    auto signal = wifi->get_wifi_signal();
    ASSERT_TRUE(signal);
    EXPECT_EQ(wire::to_text(*signal), R"({"networkType":"wifi","signal":2,"isNetworkAvailable":false,"wifiEnabled":false})");

    ASSERT_TRUE(wifi->set_radio_state(true)); // only the first radio: the hardware switch stays off
    EXPECT_EQ(wifi->get_wifi_signal()->wifi_enabled, false);

    write_wired_link();
    auto wired = wifi->get_wifi_signal();
    EXPECT_EQ(wire::to_text(*wired), R"({"networkType":"ethernet","signal":null,"isNetworkAvailable":true,"wifiEnabled":false})");
    (void)iface;
}

// Two applications in one process read their own link folders: a wired link in one's is not the
// other's.
TEST_F(WifiTest, TwoApplicationsReadTheirOwnLinkFolders) {
    ScratchFolder other_net("other-net");
    auto other_links = std::make_shared<platform::system::NetLinks>();
    other_links->set_roots(other_net.path() / "net", other_net.path() / "route");
    Wifi other(std::make_shared<wlan::Wlan>(), other_links);
    write_wired_link();
    EXPECT_EQ(wire::to_text(*wifi->get_wifi_signal()),
              R"({"networkType":"ethernet","signal":null,"isNetworkAvailable":true,"wifiEnabled":null})");
    EXPECT_EQ(wire::to_text(*other.get_wifi_signal()),
              R"({"networkType":null,"signal":null,"isNetworkAvailable":false,"wifiEnabled":null})");
}

TEST_F(WifiTest, WiredLinkRules) {
    struct Link {
        std::string name, type, operstate, carrier;
        bool device, wireless;
    };
    const std::pair<Link, bool> cases[] = {
        {{"eth0", "1", "up", "1", true, false}, true},
        {{"eth0", "1", "down", "0", true, false}, false},
        {{"eth0", "1", "up", "0", true, false}, false},
        {{"wlan0", "1", "up", "1", true, true}, false},
        {{"veth0", "1", "up", "1", false, false}, false},
        {{"lo", "772", "unknown", "1", false, false}, false},
    };
    for (const auto& [link, expected] : cases) {
        ScratchFolder root("links");
        root.write(link.name + "/type", link.type + "\n");
        root.write(link.name + "/operstate", link.operstate + "\n");
        root.write(link.name + "/carrier", link.carrier + "\n");
        if (link.device) fs::create_directories(root.path() / link.name / "device");
        if (link.wireless) fs::create_directories(root.path() / link.name / "wireless");
        auto up = platform::system::ethernet_connected(root.path());
        ASSERT_TRUE(up);
        EXPECT_EQ(*up, expected) << link.name << " " << link.operstate;
    }
}

TEST(NetworkPublisherTest, EmitsChangesOnlyAndRetriesAFailedEmit) {
    std::vector<std::string> sent;
    bool fail = true;
    NetworkPublisher publisher([&](const types::events::Network& n) {
        if (fail) return false;
        sent.push_back(wire::to_text(n));
        return true;
    });
    types::events::Network wired{types::events::NetworkType::Ethernet, std::nullopt, true, std::nullopt};
    EXPECT_FALSE(publisher.publish_if_changed(wired));
    fail = false;
    EXPECT_TRUE(publisher.publish_if_changed(wired));
    EXPECT_FALSE(publisher.publish_if_changed(wired));
    auto off = wired;
    off.wifi_enabled = false;
    EXPECT_TRUE(publisher.publish_if_changed(off));
    EXPECT_EQ(sent.size(), 2u);
}

} // namespace
} // namespace merivane::facilities
