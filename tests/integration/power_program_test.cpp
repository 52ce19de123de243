#include <gtest/gtest.h>

#include "integration/running_program.hpp"
#include "support/json.hpp"
#include "testing/desktop_bus_peers.hpp"

// Sleep, restart and switch-off from the running program reach the power manager on the system
// bus that DBUS_SYSTEM_BUS_ADDRESS names: a logind of the test's own on a private bus. Without one,
// every test's environment names a bus that does not exist.
namespace merivane::testing::power_program_test {
namespace {

class PowerProgram : public RunningProgramTest {
protected:
    PowerProgram() : RunningProgramTest("mv-power-", MERIVANE_BINARY) {}
    void SetUp() override {
        bus = MUST(PrivateSessionBus::start());
        manager = MUST(LoginManagerPeer::start(bus->address()));
        extra_env["DBUS_SYSTEM_BUS_ADDRESS"] = bus->address();
        RunningProgramTest::SetUp();
    }
    void TearDown() override {
        RunningProgramTest::TearDown();
        manager.reset();
        bus.reset();
    }
    std::unique_ptr<PrivateSessionBus> bus;
    std::unique_ptr<LoginManagerPeer> manager;
};

// The reply without its id: {"ok": ...} or {"err": ...}.
Json outcome(Json reply) {
    reply.erase("id");
    return reply;
}

const Json kOk = Json{{"ok", nullptr}};

TEST_F(PowerProgram, TheCommandsReachThePowerManagerThatTheVariableNames) {
    manager->answer_can("PowerOff", "challenge");
    EXPECT_EQ(outcome(call("sleep", {{"hibernate", true}})), kOk);
    EXPECT_EQ(outcome(call("reboot", Json::object())), kOk);
    EXPECT_EQ(outcome(call("shutdown", Json::object())),
              (Json{{"err", {{"code", 207}, {"message", "AdjustTokenPrivileges return 1300"}}}}));
    std::vector<std::pair<std::string, std::optional<bool>>> calls;
    for (const auto& c : manager->calls()) calls.emplace_back(c.method, c.interactive);
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, std::optional<bool>>>{
                         {"CanHibernate", std::nullopt}, {"Hibernate", false}, {"CanReboot", std::nullopt}, {"Reboot", false},
                         {"CanPowerOff", std::nullopt}}));
}

class PowerWithoutABus : public RunningProgramTest {
protected:
    PowerWithoutABus() : RunningProgramTest("mv-power-nobus-", MERIVANE_BINARY) {}
};

// The tests' own environment names no reachable system bus, so the program run by a test never
// reaches the machine's power manager: each command fails with its own error.
TEST_F(PowerWithoutABus, EachCommandAnswersItsErrorWhenThereIsNoBus) {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_NE(address, nullptr) << "every test's environment names a system bus of its own";
    EXPECT_EQ(outcome(call("sleep", {{"hibernate", false}})),
              (Json{{"err", {{"code", 201}, {"message", "SetSuspendState return FALSE"}}}}));
    EXPECT_EQ(outcome(call("reboot", Json::object())),
              (Json{{"err", {{"code", 202}, {"message", "ExitWindowsEx (reboot) return FALSE"}}}}));
    EXPECT_EQ(outcome(call("shutdown", Json::object())),
              (Json{{"err", {{"code", 203}, {"message", "ExitWindowsEx (shutdown) return FALSE"}}}}));
}

} // namespace
} // namespace merivane::testing::power_program_test
