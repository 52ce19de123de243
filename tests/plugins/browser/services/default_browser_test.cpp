#include <gtest/gtest.h>

#include "platform/shell/change_notify.hpp"
#include "plugins/browser/default_browser/registration.hpp"
#include "testing/log_capture.hpp"

namespace merivane::browser::default_browser {
namespace {

namespace registry = platform::registry;

class Registration : public ::testing::Test {
protected:
    void SetUp() override { hive.clear(); }
    Result<> run(std::string_view exe, std::string_view name = "Merivane") {
        return register_as_browser(hive, exe, name, [this] { ++notified; });
    }
    registry::Registry hive;
    int notified = 0;
};

TEST_F(Registration, WritesTheWholeTableWithTheQuotedExecutable) {
    const std::string exe = "C:\\Program Files\\Merivane\\merivane.exe";
    ASSERT_TRUE(run(exe));
    const std::string caps = "Software\\merivane\\merivane\\Capabilities";
    EXPECT_EQ(hive.value(caps, "ApplicationName"), "Merivane");
    EXPECT_EQ(hive.value(caps, "ApplicationIcon"), "\"" + exe + "\",0");
    EXPECT_EQ(hive.value(caps, "ApplicationDescription"), "Fast safe browser");
    for (auto ext : {".htm", ".html", ".shtml", ".xht", ".xhtml"})
        EXPECT_EQ(hive.value(caps + "\\FileAssociations", ext), "merivane.HTML") << ext;
    EXPECT_EQ(hive.value(caps + "\\FileAssociations", ".svg"), "merivane.SVG");
    EXPECT_EQ(hive.value(caps + "\\FileAssociations", ".pdf"), "merivane.PDF");
    EXPECT_EQ(hive.value(caps + "\\UrlAssociations", "mailto"), "merivane.URL.MAILTO");
    const std::string open = "\"" + exe + "\" \"%1\"";
    for (auto prog : {"merivane.HTML", "merivane.SVG", "merivane.PDF", "merivane.URL.HTTP", "merivane.URL.HTTPS",
                      "merivane.URL.FTP", "merivane.URL.MAILTO"})
        EXPECT_EQ(hive.value(std::string("Software\\Classes\\") + prog + "\\shell\\open\\command", ""), open) << prog;
    EXPECT_EQ(hive.value("Software\\RegisteredApplications", "merivane"), caps);
    const std::string app = "Software\\Classes\\Applications\\merivane.exe";
    EXPECT_EQ(hive.value(app, "FriendlyAppName"), "Merivane");
    EXPECT_EQ(hive.value(app + "\\DefaultIcon", ""), "\"" + exe + "\",0");
    EXPECT_EQ(hive.value(app + "\\shell\\open\\command", ""), open);
    EXPECT_FALSE(hive.value("Software\\Classes\\merivane.HTML", "URL Protocol"));
    EXPECT_FALSE(hive.value("Software\\Classes\\.htm", ""));
    EXPECT_EQ(notified, 1);
}

TEST_F(Registration, TwoStartsLeaveWhatOneLeavesAndANewNameChangesOnlyTheNames) {
    ASSERT_TRUE(run("/opt/merivane/merivane"));
    const auto once = hive.writes();
    ASSERT_TRUE(run("/opt/merivane/merivane"));
    const auto twice = hive.writes();
    ASSERT_EQ(twice.size(), once.size() * 2);
    EXPECT_TRUE(std::equal(once.begin(), once.end(), twice.begin() + static_cast<std::ptrdiff_t>(once.size())));
    ASSERT_TRUE(run("/opt/merivane/merivane", "Меривейн"));
    EXPECT_EQ(hive.value("Software\\merivane\\merivane\\Capabilities", "ApplicationName"), "Меривейн");
    EXPECT_EQ(hive.value("Software\\Classes\\Applications\\merivane", "FriendlyAppName"), "Меривейн");
}

TEST_F(Registration, AFailedWriteStopsBeforeTheShellIsTold) {
    hive.fail_with("Access is denied. (os error 5)");
    auto result = run("/opt/m/merivane");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().render().find("Access is denied"), std::string::npos);
    EXPECT_EQ(notified, 0);
}

TEST(RegistrationAtStart, RegistersTheRunningExecutableAndTellsTheShell) {
    registry::Registry hive;
    platform::shell::ShellChangeNotify shell;
    const int before = shell.associations_changed_count();
    merivane::testing::LogCapture log;
    set_register_browser_per_user(hive, shell, [] { return std::string("Merivane"); });
    EXPECT_TRUE(log.contains("set_register_browser_per_user: registered as a browser at path: "));
    EXPECT_EQ(shell.associations_changed_count(), before + 1);
    // Another application's shell was told nothing.
    EXPECT_EQ(platform::shell::ShellChangeNotify().associations_changed_count(), 0);
    const auto icon = hive.value("Software\\merivane\\merivane\\Capabilities", "ApplicationIcon");
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->ends_with("browser_tests\",0")) << *icon;
}

} // namespace
} // namespace merivane::browser::default_browser
