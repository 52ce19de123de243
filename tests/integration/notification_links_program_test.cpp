#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"

namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
using framework::testing::WsClient;

class NotificationLinksProgramTest : public ProgramRootTest {
protected:
    NotificationLinksProgramTest() : ProgramRootTest("mv-notify-links-") {}
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args = {}) {
        return std::make_unique<ChildProcess>(MERIVANE_BINARY, args, env(), root.string());
    }
    // Skips output until the window line. One deadline covers all the lines read, so a program
    // that prints a lot does not get more than 30 seconds.
    static std::optional<WindowLine> first_window(ChildProcess& child) {
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = child.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!line) return std::nullopt;
            if (line->starts_with("window ")) return parse_window_line(*line);
        }
        return std::nullopt;
    }
    static std::optional<Json> call_on(WsClient& ws, int id, const std::string& cmd) {
        if (!ws.send(Json{{"id", id}, {"cmd", cmd}, {"args", Json::object()}}.dump())) return std::nullopt;
        // A message without an id is ruled out before the ids are compared.
        auto reply = ws.read_until([id](const Json& m) { return m.contains("id") && m["id"] == id; }, 10s);
        if (!reply) return std::nullopt;
        return *reply;
    }
    // Starts a second instance with `args`, which forwards them and ends.
    void forward(const std::vector<std::string>& args) {
        // Waiting for the exit here keeps two forwards in a row from running side by side, so
        // their events have a known order.
        auto second = start(args);
        EXPECT_EQ(second->wait(30s), 0) << second->stderr_text();
    }
    static std::optional<Json> next_activation(WsClient& ws) {
        auto message = ws.read_until([](const Json& m) { return m.value("event", "") == "notification-activated-event"; }, 20s);
        if (!message) return std::nullopt;
        return (*message)["payload"];
    }
};

TEST_F(NotificationLinksProgramTest, LaunchRouteIsHandedOverOnceAndForwardedRoutesBecomeEvents) {
    // The + in chat=K+1 stands for a space, so the chat key expected below is "K 1".
    auto child = start({"merivane://notification?context=C1&target=chat&chat=K+1"});
    auto window = first_window(*child);
    ASSERT_TRUE(window.has_value()) << child->stderr_text();
    auto ws = WsClient::connect(window->port, "/ipc?token=" + window->token);
    ASSERT_TRUE(ws.has_value()) << ws.error().render();

    auto first = call_on(**ws, 1, "take_launch_notification_route");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ((*first)["ok"], Json::parse(R"({"contextId":"C1","target":{"type":"chat","chatKey":"K 1"}})")) << first->dump();
    // Asking again under a new id must give a null ok: the first call used the route up.
    auto second = call_on(**ws, 2, "take_launch_notification_route");
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE((*second)["ok"].is_null()) << second->dump();

    // The web address comes first among the arguments, yet the event awaited is that of the
    // notification link after it. That link names no context, hence the null contextId.
    forward({"https://a.example/", "merivane://notification?target=appUpdate"});
    auto update = next_activation(**ws);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(*update, Json::parse(R"({"contextId":null,"target":{"type":"appUpdate"}})"));

    // An unusable route sends nothing: the next event is the following start's.
    forward({"merivane://notification?target=chat&chat=K"});
    forward({"merivane://NOTIFICATION?context=C2&target=site&tab=T&url=https%3A%2F%2FExample.TEST%2Fa+b"});
    auto site = next_activation(**ws);
    ASSERT_TRUE(site.has_value());
    EXPECT_EQ(*site, Json::parse(R"({"contextId":"C2","target":{"type":"site","tabId":"T","url":"https://example.test/a%20b"}})"));

    child->signal(SIGTERM);
    EXPECT_TRUE(child->wait(30s).has_value());
}

// A runtime folder too long for a socket's address still joins the two starts: the second hands
// its link to the first.
TEST_F(NotificationLinksProgramTest, ALongRuntimeFolderStillHandsTheLinkToTheRunningStart) {
    // On Linux a socket address holds a path of at most 108 bytes, so a folder name of 120
    // characters is too long by itself, wherever the root lies.
    const std::string long_name(120, 'r');
    struct Case {
        std::string what;
        std::map<std::string, std::string> env;
        std::filesystem::path folder; // where the socket is
    } cases[] = {
        {"XDG_RUNTIME_DIR", {{"XDG_RUNTIME_DIR", (root / "run" / long_name).string()}}, root / "run" / long_name / "merivane"},
        // With no runtime folder, the temporary folder takes its place.
        {"TMPDIR",
         {{"XDG_RUNTIME_DIR", (root / "run" / "missing").string()}, {"TMPDIR", (root / "tmp" / long_name).string()}},
         root / "tmp" / long_name / ("merivane-" + std::to_string(::getuid())) / "merivane"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that the variables set for one do not reach the next.
        auto env = this->env();
        for (const auto& [key, value] : c.env) {
            env[key] = value;
            // The folder named "missing" is left uncreated on purpose: its absence is what sends
            // the second case to TMPDIR.
            if (!value.ends_with("missing")) std::filesystem::create_directories(value);
        }
        ChildProcess child(MERIVANE_BINARY, {}, env, root.string());
        auto window = first_window(child);
        ASSERT_TRUE(window.has_value()) << child.stderr_text();
        auto ws = WsClient::connect(window->port, "/ipc?token=" + window->token);
        ASSERT_TRUE(ws.has_value()) << ws.error().render();
        std::size_t sockets = 0;
        for (const auto& entry : std::filesystem::directory_iterator(c.folder))
            if (entry.is_socket()) {
                ++sockets;
                // Shows that the case is a real one: a path of 108 bytes or more leaves no room
                // for the closing NUL in the address.
                EXPECT_GE(entry.path().native().size(), 108u) << entry.path();
            }
        EXPECT_EQ(sockets, 1u);
        // The pages listen from here on: a route that comes later is an event.
        auto launch = call_on(**ws, 1, "take_launch_notification_route");
        ASSERT_TRUE(launch.has_value());
        EXPECT_TRUE((*launch)["ok"].is_null()) << launch->dump();

        // It must get the same changed environment as the first start, or it would look for the
        // socket in another folder.
        ChildProcess second(MERIVANE_BINARY, {"merivane://notification?target=appUpdate"}, env, root.string());
        ASSERT_EQ(second.wait(30s), 0) << second.stderr_text();
        auto update = next_activation(**ws);
        ASSERT_TRUE(update.has_value());
        EXPECT_EQ(*update, Json::parse(R"({"contextId":null,"target":{"type":"appUpdate"}})"));

        child.signal(SIGTERM);
        EXPECT_TRUE(child.wait(30s).has_value());
    }
}

} // namespace
} // namespace merivane::testing
