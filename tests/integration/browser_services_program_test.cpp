#include <gtest/gtest.h>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"

// The saved-password commands of the running program, whose engine has no password manager.
namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
using framework::testing::WsClient;

class BrowserServicesProgramTest : public ProgramRootTest {
protected:
    BrowserServicesProgramTest() : ProgramRootTest("mv-services-") {}

    void SetUp() override {
        ProgramRootTest::SetUp();
        child = std::make_unique<ChildProcess>(MERIVANE_BINARY, std::vector<std::string>{}, env(), root.string());
        auto window = first_window_line(*child, 30s);
        ASSERT_TRUE(window.has_value()) << child->stderr_text();
        auto connected = WsClient::connect(window->port, "/ipc?token=" + window->token);
        ASSERT_TRUE(connected.has_value()) << connected.error().render();
        ws = std::move(*connected);
    }

    void TearDown() override {
        if (child) {
            child->signal(SIGTERM);
            child->wait(30s);
        }
        ProgramRootTest::TearDown();
    }

    Json call(const std::string& cmd, const Json& args) {
        const int id = ++next_id;
        if (!ws->send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump())) return Json();
        auto reply = ws->read_until([&](const Json& m) { return m.contains("id") && m["id"] == id; }, 15s);
        return reply ? *reply : Json();
    }

    std::unique_ptr<ChildProcess> child;
    std::unique_ptr<WsClient> ws;
    int next_id = 0;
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

} // namespace
} // namespace merivane::testing
