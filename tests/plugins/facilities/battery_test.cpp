#include <gtest/gtest.h>

#include "platform/system/battery.hpp"
#include "plugins/facilities/battery.hpp"
#include "facilities_fixture.hpp"

namespace merivane::facilities {
namespace {

using platform::system::PowerStatus;
using testing::ScratchFolder;
namespace fs = std::filesystem;

struct Supply {
    std::string name;
    std::string type;
    std::map<std::string, std::string> attributes;
};

struct BatteryCase {
    std::string label;
    std::vector<Supply> supplies;
    PowerStatus expected;
};

void PrintTo(const BatteryCase& c, std::ostream* os) { *os << c.label; }

class PowerSupplies : public ::testing::TestWithParam<BatteryCase> {};

TEST_P(PowerSupplies, ReadAsTheRulesSay) {
    ScratchFolder root("supplies");
    for (const auto& s : GetParam().supplies) {
        root.write(fs::path(s.name) / "type", s.type + "\n");
        for (const auto& [k, v] : s.attributes) root.write(fs::path(s.name) / k, v + "\n");
    }
    auto status = platform::system::read_power_status(root.path());
    ASSERT_TRUE(status) << status.error().render();
    EXPECT_EQ(*status, GetParam().expected);
}

std::vector<PowerSupplies::ParamType> power_supplies_cases() {
    return {BatteryCase{"desktop", {{"AC", "Mains", {{"online", "1"}}}}, {false, 255, true}},
            BatteryCase{"laptop on mains, full", {{"AC", "Mains", {{"online", "1"}}}, {"BAT0", "Battery", {{"capacity", "100"}}}},
                        {true, 100, true}},
            BatteryCase{"laptop on battery", {{"AC", "Mains", {{"online", "0"}}}, {"BAT0", "Battery", {{"capacity", "42"}}}},
                        {true, 42, false}},
            BatteryCase{"charging over USB", {{"BAT0", "Battery", {{"capacity", "7"}}}, {"usb", "USB", {{"online", "1"}}}},
                        {true, 7, true}},
            BatteryCase{"unknown charge", {{"BAT0", "Battery", {{"capacity", "n/a"}}}}, {true, 255, false}},
            BatteryCase{"charge out of range", {{"BAT0", "Battery", {{"capacity", "101"}}}}, {true, 255, false}},
            BatteryCase{"no capacity file", {{"BAT0", "Battery", {}}}, {true, 255, false}},
            BatteryCase{"battery slot empty", {{"BAT0", "Battery", {{"present", "0"}, {"capacity", "50"}}}}, {false, 255, false}},
            BatteryCase{"first battery by name",
                        {{"BAT1", "Battery", {{"capacity", "20"}}}, {"BAT0", "Battery", {{"capacity", "80"}}}},
                        {true, 80, false}},
            BatteryCase{"peripheral battery is not ours",
                        {{"hid-mouse", "Mouse", {{"capacity", "3"}}}, {"AC", "Mains", {{"online", "1"}}}},
                        {false, 255, true}}};
}
INSTANTIATE_TEST_SUITE_P(Cases, PowerSupplies, ::testing::ValuesIn(power_supplies_cases()));

TEST(PowerSupplyFolder, MissingMeansCableAndUnreadableIsTheSystemError) {
    ScratchFolder root("nosupplies");
    auto none = platform::system::read_power_status(root.path() / "absent");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_battery);

    auto file = root.write("not-a-folder", "x");
    auto broken = platform::system::read_power_status(file);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().code(), ENOTDIR);
    EXPECT_FALSE(broken.error().render().empty());
}

TEST(BatteryCommand, AnswersTheEnergySourceOverTheCommandPath) {
    ScratchFolder root("batterycmd");
    auto app = testing::facilities_app();
    auto supplies = app->handle().state<platform::system::PowerSupplies>();
    ASSERT_TRUE(supplies);
    supplies->set_root(root.path());
    auto cable = app->call("get_battery_status");
    ASSERT_TRUE(cable) << cable.error().dump();
    EXPECT_EQ(cable->dump(), R"({"type":"cable"})");

    root.write("BAT0/type", "Battery\n");
    root.write("BAT0/capacity", "64\n");
    root.write("ADP1/type", "Mains\n");
    root.write("ADP1/online", "1\n");
    auto battery = app->call("get_battery_status");
    ASSERT_TRUE(battery);
    EXPECT_EQ(battery->dump(), R"({"type":"battery","percent":64,"isCharging":true})");

    supplies->set_root(root.write("flat", "x"));
    auto failed = app->call("get_battery_status");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error()["code"], ENOTDIR);
}

// Two applications in one process read their own supply folders: pointing one elsewhere leaves
// the other's reading as it was.
TEST(BatteryCommand, TwoApplicationsReadTheirOwnSupplyFolders) {
    ScratchFolder with_battery("battery-one");
    ScratchFolder cable_only("battery-two");
    with_battery.write("BAT0/type", "Battery\n");
    with_battery.write("BAT0/capacity", "12\n");
    auto first = testing::facilities_app();
    auto second = testing::facilities_app();
    first->handle().state<platform::system::PowerSupplies>()->set_root(with_battery.path());
    second->handle().state<platform::system::PowerSupplies>()->set_root(cable_only.path());
    auto one = first->call("get_battery_status");
    auto two = second->call("get_battery_status");
    ASSERT_TRUE(one);
    ASSERT_TRUE(two);
    EXPECT_EQ(one->dump(), R"({"type":"battery","percent":12,"isCharging":false})");
    EXPECT_EQ(two->dump(), R"({"type":"cable"})");
}

} // namespace
} // namespace merivane::facilities
