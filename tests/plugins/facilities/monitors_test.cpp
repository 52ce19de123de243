#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "platform/system/net_links.hpp"
#include "platform/system/wlan.hpp"
#include "plugins/facilities/monitors.hpp"
#include "facilities_fixture.hpp"
#include "testing/poll.hpp"
#include "testing/threads.hpp"

namespace merivane::facilities {
namespace {

namespace wlan = platform::system::wlan;
using ::merivane::testing::poll_until;
using ::merivane::testing::process_thread_count;
using ::merivane::testing::threads_named;

class NetworkMonitorStop : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        service->set_service_available(GetParam());
        if (GetParam()) service->add_interface({.description = "one", .networks = {{"home", true, 70}}});
        links->set_roots(net.path() / "net", net.path() / "route");
    }
    testing::ScratchFolder net{"monitor"};
    std::shared_ptr<wlan::Wlan> service = std::make_shared<wlan::Wlan>();
    std::shared_ptr<platform::system::NetLinks> links = std::make_shared<platform::system::NetLinks>();
    std::shared_ptr<Wifi> wifi = std::make_shared<Wifi>(service, links);
};

// The monitor's thread and its kernel watch end with stop(), whether it waits on WLAN
// notifications or on its once-a-minute retry; a new monitor after that works as the first did.
TEST_P(NetworkMonitorStop, StopJoinsItsThreadsPromptlyAndItStartsAgain) {
    for (int round = 0; round < 3; ++round) {
        // A joined thread may stay listed by the kernel for a moment: counts are read once settled.
        ASSERT_TRUE(poll_until([] { return threads_named("network-monitor") == 0; })) << "round " << round;
        const auto before = process_thread_count();
        std::atomic<int> emitted{0};
        NetworkMonitor monitor(wifi, [&](const types::events::Network&) {
            ++emitted;
            return true;
        });
        ASSERT_TRUE(poll_until([&] { return emitted.load() >= 1; })) << "round " << round;
        EXPECT_EQ(threads_named("network-monitor"), 1u);
        const auto started = std::chrono::steady_clock::now();
        monitor.stop();
        // Far below the minute the monitor waits without WLAN service.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_TRUE(poll_until([&] {
            return threads_named("network-monitor") == 0 && threads_named("link-changes") == 0 && process_thread_count() == before;
        })) << "round " << round;
        const int after_stop = emitted.load();
        monitor.stop(); // a second stop is harmless
        EXPECT_EQ(emitted.load(), after_stop);
    }
}

std::vector<NetworkMonitorStop::ParamType> network_monitor_stop_wlan_service() {
    return {true, false};
}
INSTANTIATE_TEST_SUITE_P(WlanService, NetworkMonitorStop, ::testing::ValuesIn(network_monitor_stop_wlan_service()),
                         [](const auto& info) { return info.param ? std::string("present") : std::string("missing"); });

} // namespace
} // namespace merivane::facilities
