#include <gtest/gtest.h>

#include "integration/running_program.hpp"

// The saved-password and extension commands of the running program, whose engine has neither a
// password nor an extension manager.
namespace merivane::testing {
namespace {

using namespace std::chrono_literals;

class BrowserServicesProgramTest : public RunningProgramTest {
protected:
    BrowserServicesProgramTest() : RunningProgramTest("mv-services-", MERIVANE_BINARY) {}
};

TEST_F(BrowserServicesProgramTest, PasswordCommandsAnswerAtOnceAndTheClosedPickerImportsNothing) {
    EXPECT_EQ(call("get_all_passwords", Json::object()).value("err", Json()),
              (Json{{"code", 501}, {"message", "Password manager is not available"}}));
    const Json entry{{"url", "https://site.example/login"}, {"username", "ann"}, {"password", "hunter2-secret"}, {"note", ""}};
    EXPECT_EQ(call("add_password_entry", entry).value("ok", Json()),
              (Json{{"status", "pmNotInitialized"}, {"rawStatus", 4294967295u}, {"accepted", false}}));
    // The program's file dialog closes unanswered: no file, nothing imported, a null reply.
    const auto picked = call("pick_and_import_passwords_csv", Json::object());
    ASSERT_TRUE(picked.contains("ok")) << picked.dump();
    EXPECT_EQ(picked["ok"], Json());
    EXPECT_EQ(call("get_all_passwords", Json::object()).value("err", Json()).value("code", 0), 501)
        << "the program answers the next call";
    child->signal(SIGTERM);
    child->wait(30s);
    EXPECT_EQ(child->stderr_text().find("hunter2-secret"), std::string::npos) << "no password in the log";
    child.reset();
}

TEST_F(BrowserServicesProgramTest, ExtensionCommandsAnswerTheFallbacksOfAnEngineWithoutExtensionManager) {
    const std::string id = "abcdefghijklmnopabcdefghijklmnop";
    EXPECT_EQ(call("list_extensions", Json::object()).value("ok", Json()), Json::array());
    EXPECT_EQ(call("set_extension_enabled", Json{{"id", id}, {"enabled", true}}).value("ok", Json()), "noRegistry");
    EXPECT_EQ(call("uninstall_extension", Json{{"id", id}}).value("ok", Json()), "noRegistry");
    EXPECT_EQ(call("uninstall_extension", Json{{"id", "../x"}}).value("ok", Json()), "unknownId");
    EXPECT_EQ(call("get_extension", Json{{"id", id}}).value("ok", Json(1)), Json());
    EXPECT_EQ(call("get_extension_action_icon", Json{{"browserId", "nope"}, {"extId", id}}).value("ok", Json(1)), Json());
}

} // namespace
} // namespace merivane::testing
