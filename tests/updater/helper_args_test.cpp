#include "updater/helper/helper.hpp"

#include <gtest/gtest.h>

namespace merivane::updater::helper {
namespace {

std::vector<std::string> args_with(std::size_t at, std::string value) {
    std::vector<std::string> a = {"4242", "1.2.3", "/opt/m/merivane", "/d/r.json", std::string(64, 'a'), "id", "install",
                                  "Local\\id-update-ready-x", "--extra"};
    a[at] = std::move(value);
    return a;
}

TEST(HelperArguments, EachPositionIsCheckedWithItsOwnMessage) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> error;
    };
    std::vector<Case> cases = {
        {args_with(0, "4242"), std::nullopt},
        {args_with(0, "-1"), "Invalid parent PID"},
        {args_with(0, "4294967296"), "Invalid parent PID"},
        {args_with(1, "1.02.3"), "Invalid version"},
        {args_with(1, "256.0.0"), "Invalid version"},
        {args_with(1, "1.2"), "Invalid version"},
        {args_with(1, "255.255.65535"), std::nullopt},
        {args_with(1, "1.2.65536"), "Invalid version"},
        {args_with(2, "merivane"), "Missing install directory"},
        {args_with(4, std::string(63, 'a')), "Invalid MSI hash"},
        {args_with(4, std::string(63, 'a') + "g"), "Invalid MSI hash"},
        {args_with(4, std::string(64, 'F')), std::nullopt},
        {args_with(6, "uninstall"), "Invalid updater helper arguments"},
        {args_with(7, ""), "Invalid updater helper arguments"},
        {{"1", "1.2.3"}, "Invalid updater helper arguments"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_helper_args(c.args);
        EXPECT_EQ(parsed ? std::nullopt : std::optional<std::string>(parsed.error().render()), c.error)
            << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
    }
    auto ok = parse_helper_args(args_with(0, "7"));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->app_args, std::vector<std::string>{"--extra"});
    EXPECT_EQ(run_helper({"--probe", "whatever"}), 0);
    EXPECT_EQ(run_helper({"1"}), 1);
}

TEST(HelperArguments, InstallerExitCodesMapToRecordedErrors) {
    std::vector<std::pair<std::uint32_t, std::optional<std::string_view>>> table = {
        {0, std::nullopt},           {1223, "installation_cancelled"}, {1602, "installation_cancelled"},
        {1618, "installer_busy"},    {1625, "installation_blocked"},   {1641, "reboot_required"},
        {3010, "reboot_required"},   {1603, "installation"},           {1, "installation"},
    };
    for (auto [code, error] : table) EXPECT_EQ(error_for_exit_code(code), error) << code;
}

} // namespace
} // namespace merivane::updater::helper
