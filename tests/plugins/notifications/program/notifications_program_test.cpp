#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"
#include "plugins/notifications/system_toast.hpp"
#include "support/json.hpp"
#include "support/process.hpp"
#include "testing/desktop_bus_peers.hpp"
#include "testing/http_server.hpp"
#include "testing/poll.hpp"

namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
using framework::testing::WsClient;
namespace fs = std::filesystem;

const Json kProgramTemplates = Json::parse(R"({
  "messenger": {"reactionGeneric": "reacted"},
  "agent": {"replied": "replied", "ask": {"fileSearch": "s", "fileRead": "r", "fileWrite": "w", "fileCopy": "c",
            "fileMove": "m", "fileDelete": "d", "telegramChat": "t"}},
  "update": {"title": "Update <ready>", "version": "Version {version} & {version}"},
  "passwordsImport": {"succeeded": "ok", "partial": "partial", "failed": "failed", "body": "Passwords"}
})");

std::int64_t ticks_of(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() * 10000 + 116444736000000000LL;
}

class NotificationsProgramTest : public ProgramRootTest {
protected:
    NotificationsProgramTest() : ProgramRootTest("mv-notify-program-") {}

    // The main window starts windowed (so that do-not-disturb holds no toast back) or full screen.
    std::map<std::string, std::string> program_env(bool fullscreen = false) const {
        auto e = env();
        e["GSETTINGS_BACKEND"] = "keyfile";
        e["XDG_CONFIG_HOME"] = (root / "config").string();
        e["XDG_DATA_HOME"] = (root / "share").string();
        auto state = root / "config" / "com.merivane.merivane" / ".window-state.json";
        fs::create_directories(state.parent_path());
        std::ofstream(state) << R"({"main":{"width":700,"height":500,"x":10,"y":10,"fullscreen":)" << (fullscreen ? "true" : "false")
                             << "}}";
        return e;
    }
    fs::path center_folder() const { return root / "run" / "merivane"; }
    // The program's log file as written so far.
    std::string program_log() const {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root / "data" / "logs", ec))
            if (entry.path().filename().string().starts_with("merivane_logs_")) {
                std::ifstream in(entry.path());
                return std::string((std::istreambuf_iterator<char>(in)), {});
            }
        return {};
    }
    Json read_file(const std::string& name) const {
        std::ifstream in(center_folder() / name);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        return text.empty() ? Json() : Json::parse(text);
    }

    struct Running {
        std::unique_ptr<ChildProcess> child;
        std::unique_ptr<WsClient> ws;
        int next_id = 0;
        std::vector<Json> events;
        // One call; the events that arrive before its reply are kept.
        Json call(const std::string& cmd, const Json& args = Json::object()) {
            const int id = ++next_id;
            if (!ws->send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump())) return Json();
            for (;;) {
                auto message = ws->read_json(20s);
                if (!message) return Json();
                if (message->contains("event")) events.push_back(*message);
                else if (message->value("id", 0) == id) return *message;
            }
        }
        std::optional<Json> next_event(const std::string& name) {
            for (auto it = events.begin(); it != events.end(); ++it) {
                if ((*it)["event"] == name) {
                    auto payload = (*it)["payload"];
                    events.erase(it);
                    return payload;
                }
            }
            auto message = ws->read_until([&](const Json& m) { return m.value("event", "") == name; }, 30s);
            if (!message) return std::nullopt;
            return (*message)["payload"];
        }
        ~Running() {
            ws.reset();
            if (child) {
                child->signal(SIGTERM);
                child->wait(30s);
            }
        }
    };
    // The program, once its window line has come within `within`, and a connection to its window.
    std::unique_ptr<Running> start(std::map<std::string, std::string> environment, std::chrono::milliseconds within = 60s) {
        auto r = std::make_unique<Running>();
        r->child = std::make_unique<ChildProcess>(MERIVANE_BINARY, std::vector<std::string>{}, environment, root.string());
        std::optional<WindowLine> window;
        auto deadline = std::chrono::steady_clock::now() + within;
        while (!window && std::chrono::steady_clock::now() < deadline) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            auto line = r->child->read_line(std::clamp(left, 1ms, std::chrono::milliseconds(5s)));
            if (line && line->starts_with("window ")) window = parse_window_line(*line);
        }
        if (!window) {
            ADD_FAILURE() << r->child->stderr_text();
            return nullptr;
        }
        r->ws = MUST(WsClient::connect(window->port, "/ipc?token=" + window->token));
        return r;
    }
};

TEST_F(NotificationsProgramTest, AnUpdateFromTheFeedIsAnnouncedWithItsToastAndDismissedOnce) {
    auto feed = HttpServer::https([](const HttpServer::Received&) {
        return HttpServer::Reply{200, {{"Content-Type", "application/json"}},
                                 R"({"version":"9.9.9","url":"https://127.0.0.1:1/merivane.msi","signature":"s"})"};
    });
    auto environment = program_env();
    environment["MERIVANE_UPDATER_ENDPOINT"] = feed->base_url() + "/feed";
    environment["SSL_CERT_FILE"] = feed->ca_file();
    auto p = start(environment);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->call("set_display_mode", {{"mode", "windowed"}}).contains("ok"));
    auto spoiled = kProgramTemplates;
    spoiled["update"]["title"] = 5;
    EXPECT_EQ(p->call("set_notification_templates", {{"templates", spoiled}})["err"],
              "invalid args `templates` for command `set_notification_templates`: invalid type: integer `5`, expected a string");
    ASSERT_TRUE(p->call("set_notification_templates", {{"templates", kProgramTemplates}}).contains("ok"));
    ASSERT_TRUE(p->call("frontend_ready", {{"startupSucceeded", true}}).contains("ok"));
    auto published = p->next_event("notification-published-event");
    ASSERT_TRUE(published) << p->child->stderr_text();
    const auto& envelope = (*published)["envelope"];
    EXPECT_EQ(p->call("list_notifications")["ok"], Json::array({envelope}));
    std::vector<std::string> keys;
    for (const auto& [key, value] : envelope.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "audience", "receivedAt", "content", "payload", "route", "origin", "dedup",
                                              "deferral"}));
    const std::string id = "update:available:9.9.9";
    EXPECT_EQ(envelope["id"], id);
    EXPECT_EQ(envelope["audience"], Json::parse(R"({"type":"everyone"})"));
    EXPECT_EQ(envelope["content"]["source"], Json::parse(R"({"key":"com.merivane.merivane","name":"Merivane"})"));
    EXPECT_EQ(envelope["content"]["body"], "Version 9.9.9 & 9.9.9");
    EXPECT_EQ((*published)["systemDelivery"], "forwarded");

    ASSERT_TRUE(poll_until([&] { return read_file("toast-history.json").size() == 1; }, 20s));
    auto toast = read_file("toast-history.json")[0];
    EXPECT_EQ(toast["tag"], notifications::toast_tag(id));
    EXPECT_EQ(toast["group"], "everyone");
    const std::string xml = toast["xml"];
    EXPECT_NE(xml.find("Update &lt;ready&gt;"), std::string::npos) << xml;
    EXPECT_NE(xml.find("Version 9.9.9 &amp; 9.9.9"), std::string::npos) << xml;

    ASSERT_TRUE(p->call("dismiss_notifications", {{"ids", {"x", id, id}}}).contains("ok"));
    auto removed = p->next_event("notification-removed-event");
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, Json::array({id}));
    EXPECT_TRUE(poll_until([&] { return read_file("toast-history.json").empty(); }, 20s));
    p->events.clear();
    ASSERT_TRUE(p->call("dismiss_notifications", {{"ids", {id}}}).contains("ok"));
    ASSERT_TRUE(p->call("list_notifications").contains("ok"));
    for (const auto& e : p->events) EXPECT_NE(e["event"], "notification-removed-event") << e.dump();
}

// The pages put the program in full screen: the system would show no toast, so none is handed over.
TEST_F(NotificationsProgramTest, AFullScreenMainWindowHoldsTheToastBack) {
    auto feed = HttpServer::https([](const HttpServer::Received&) {
        return HttpServer::Reply{200, {{"Content-Type", "application/json"}},
                                 R"({"version":"9.9.9","url":"https://127.0.0.1:1/merivane.msi","signature":"s"})"};
    });
    auto environment = program_env(true);
    environment["MERIVANE_UPDATER_ENDPOINT"] = feed->base_url() + "/feed";
    environment["SSL_CERT_FILE"] = feed->ca_file();
    auto p = start(environment);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->call("set_display_mode", {{"mode", "fullscreen"}}).contains("ok"));
    ASSERT_TRUE(p->call("set_notification_templates", {{"templates", kProgramTemplates}}).contains("ok"));
    ASSERT_TRUE(p->call("frontend_ready", {{"startupSucceeded", true}}).contains("ok"));
    auto published = p->next_event("notification-published-event");
    ASSERT_TRUE(published) << p->child->stderr_text();
    EXPECT_EQ((*published)["envelope"]["id"], "update:available:9.9.9");
    EXPECT_EQ((*published)["systemDelivery"], "withheld");
    EXPECT_TRUE(read_file("toast-history.json").empty()) << read_file("toast-history.json").dump();
}

TEST_F(NotificationsProgramTest, OnlyOtherProgramsNotificationsFromAfterTheStartAreCaptured) {
    const auto now = std::chrono::system_clock::now();
    auto notification = [](std::uint32_t id, std::int64_t ticks, const std::string& aumid) {
        return Json{{"id", id}, {"creationTime", ticks}, {"aumid", aumid}, {"displayName", "Example"}, {"texts", {"Hello", "there"}}};
    };
    fs::create_directories(center_folder());
    fs::permissions(center_folder(), fs::perms::owner_all);
    std::ofstream(center_folder() / "notification-center.json")
        << Json{{"access", "allowed"},
                {"notifications",
                 {notification(41, ticks_of(now - 1h), "Example.App"), notification(42, ticks_of(now + 1h), "Example.App"),
                  notification(43, ticks_of(now + 1h), "com.merivane.merivane")}}}
               .dump();
    auto p = start(program_env());
    ASSERT_TRUE(p);
    auto published = p->next_event("notification-published-event");
    ASSERT_TRUE(published) << p->child->stderr_text();
    EXPECT_EQ((*published)["envelope"]["id"], "os:Example.App:42");
    EXPECT_EQ((*published)["envelope"]["origin"], "system");
    EXPECT_EQ((*published)["systemDelivery"], "alreadyShown");
    auto listed = p->call("list_notifications");
    ASSERT_EQ(listed["ok"].size(), 1u) << listed.dump();

    ASSERT_TRUE(p->call("dismiss_notifications", {{"ids", {"os:Example.App:42"}}}).contains("ok"));
    EXPECT_TRUE(poll_until(
        [&] {
            auto center = read_file("notification-center.json");
            return center["notifications"].size() == 2 && center["notifications"][1]["id"] == 43;
        },
        20s));
    for (const auto& e : p->events) {
        if (e["event"] == "notification-published-event") {
            EXPECT_EQ(e["payload"]["envelope"]["id"], "os:Example.App:42");
        }
    }
}

// The program on a desktop of the test's own: a private session bus with a notification server.
class DesktopProgramTest : public NotificationsProgramTest {
protected:
    void SetUp() override {
        NotificationsProgramTest::SetUp();
        bus = MUST(PrivateSessionBus::start());
        server = MUST(NotificationServerPeer::start(bus->address(), {"actions", "body", "body-markup"}));
    }
    void TearDown() override {
        server.reset();
        bus.reset();
        NotificationsProgramTest::TearDown();
    }
    std::map<std::string, std::string> desktop_env() const {
        auto e = program_env();
        e["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
        return e;
    }
    // Runs a desktop tool with the program's environment; its output.
    std::string run_tool(const std::string& program, const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
        auto e = desktop_env();
        e["PATH"] = "/usr/bin:/bin";
        e["HOME"] = root.string();
        for (auto& [k, v] : extra) e[k] = v;
        std::vector<std::string> list;
        for (const auto& [k, v] : e) list.push_back(k + "=" + v);
        const auto out = root / ("tool-" + std::to_string(++tools_) + ".out");
        auto ran = process::run({.program = program, .args = args, .env = list, .output = out}, 30s);
        EXPECT_TRUE(ran) << program << ": " << ran.error().render();
        return process::last_line(out);
    }
    std::unique_ptr<PrivateSessionBus> bus;
    std::unique_ptr<NotificationServerPeer> server;
    int tools_ = 0;
};

// The update toast is a notification at the server with its click as an action; the click is the
// activation of its route, and the close that follows it dismisses nothing.
TEST_F(DesktopProgramTest, AnUpdateToastIsShownByTheServerAndItsClickActivatesItsRoute) {
    auto feed = HttpServer::https([](const HttpServer::Received&) {
        return HttpServer::Reply{200, {{"Content-Type", "application/json"}},
                                 R"({"version":"9.9.9","url":"https://127.0.0.1:1/merivane.msi","signature":"s"})"};
    });
    auto environment = desktop_env();
    environment["MERIVANE_UPDATER_ENDPOINT"] = feed->base_url() + "/feed";
    environment["SSL_CERT_FILE"] = feed->ca_file();
    auto p = start(environment);
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->call("set_display_mode", {{"mode", "windowed"}}).contains("ok"));
    ASSERT_TRUE(p->call("set_notification_templates", {{"templates", kProgramTemplates}}).contains("ok"));
    EXPECT_TRUE(p->call("take_launch_notification_route")["ok"].is_null());
    ASSERT_TRUE(p->call("frontend_ready", {{"startupSucceeded", true}}).contains("ok"));
    auto published = p->next_event("notification-published-event");
    ASSERT_TRUE(published) << program_log();
    EXPECT_EQ((*published)["systemDelivery"], "forwarded");
    ASSERT_TRUE(poll_until([&] { return server->notified().size() == 1; }, 20s)) << program_log();
    const auto shown = server->notified()[0];
    EXPECT_EQ(shown.app_name, "com.merivane.merivane");
    EXPECT_EQ(shown.summary, "Update <ready>");
    EXPECT_EQ(shown.body, "Version 9.9.9 &amp; 9.9.9");
    EXPECT_EQ(shown.actions, (std::vector<std::string>{"default", "Open"}));
    EXPECT_TRUE(read_file("toast-history.json").is_null()) << "the stand-in's history stays untouched";

    server->invoke(shown.id, "default");
    auto activated = p->next_event("notification-activated-event");
    ASSERT_TRUE(activated) << program_log();
    EXPECT_EQ(*activated, Json::parse(R"({"contextId":null,"target":{"type":"appUpdate"}})"));
    EXPECT_EQ(p->call("list_notifications")["ok"].size(), 1u);

    // Dismissed in the program: withdrawn at the server.
    ASSERT_TRUE(p->call("dismiss_notifications", {{"ids", {"update:available:9.9.9"}}}).contains("ok"));
    auto second = p->next_event("notification-removed-event");
    ASSERT_TRUE(second);
    EXPECT_NE(program_log().find("[toasts] toasts are shown by the desktop's notification server test-server"),
              std::string::npos);
}

// Another program's notification (notify-send) becomes a captured one; the program registered
// itself with the desktop, so xdg-mime names its entry and xdg-open hands a link to it.
TEST_F(DesktopProgramTest, NotifySendIsCapturedAndXdgOpenReachesTheRunningProgram) {
    auto p = start(desktop_env());
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->call("take_launch_notification_route")["ok"].is_null());
    ASSERT_TRUE(poll_until([&] { return program_log().find("[register] 'merivane' now opens") != std::string::npos; }, 20s))
        << program_log();
    EXPECT_EQ(run_tool("/usr/bin/xdg-mime", {"query", "default", "x-scheme-handler/merivane"}), "merivane.desktop");

    // Sent once the capture watches the bus.
    ASSERT_TRUE(poll_until([&] { return program_log().find("[toasts] other programs' notifications are read by monitoring") != std::string::npos; }, 20s))
        << program_log();
    run_tool("/usr/bin/notify-send", {"Other", "hello"});
    auto published = p->next_event("notification-published-event");
    ASSERT_TRUE(published) << program_log();
    const auto& envelope = (*published)["envelope"];
    EXPECT_EQ(envelope["id"], "os:notify-send:" + std::to_string(server->notified().at(0).id));
    EXPECT_EQ(envelope["content"]["title"], "Other");
    EXPECT_EQ(envelope["content"]["body"], "hello");
    EXPECT_EQ(envelope["content"]["source"]["name"], "notify-send");
    EXPECT_EQ(envelope["origin"], "system");
    EXPECT_EQ((*published)["systemDelivery"], "alreadyShown");
    EXPECT_EQ(program_log().find("hello"), std::string::npos) << "a captured body is never logged";

    run_tool("/usr/bin/xdg-open", {"merivane://notification?target=passwordsList"}, {{"XDG_CURRENT_DESKTOP", "GNOME"}});
    auto activated = p->next_event("notification-activated-event");
    ASSERT_TRUE(activated) << program_log();
    EXPECT_EQ(*activated, Json::parse(R"({"contextId":null,"target":{"type":"passwordsList"}})"));
}

// Another program's bursts reach the hub whole: 300 notifications in a row and 120 sent at once
// are each published once; one leaves the hub only when the server closes it.
TEST_F(DesktopProgramTest, EveryNotificationOfABurstIsPublishedAndLeavesOnlyWhenTheServerClosesIt) {
    auto p = start(desktop_env());
    ASSERT_TRUE(p);
    ASSERT_TRUE(poll_until([&] { return program_log().find("[toasts] other programs' notifications are read by monitoring") != std::string::npos; }, 20s))
        << program_log();
    auto hub_ids = [&] {
        std::set<std::string> ids;
        const auto listed = p->call("list_notifications");
        for (const auto& envelope : listed["ok"]) ids.insert(envelope["id"].get<std::string>());
        return ids;
    };
    auto hub_of = [](const std::vector<std::uint32_t>& ids) {
        std::set<std::string> out;
        for (auto id : ids) out.insert("os:burst:" + std::to_string(id));
        return out;
    };
    auto in_a_row = MUST(notify_burst(bus->address(), 300, true));
    std::set<std::string> expected = hub_of(in_a_row);
    ASSERT_TRUE(poll_until([&] { return hub_ids() == expected; }, 30s)) << hub_ids().size();

    server->close(in_a_row[0], 2);
    expected.erase("os:burst:" + std::to_string(in_a_row[0]));
    ASSERT_TRUE(poll_until([&] { return hub_ids() == expected; }, 30s)) << hub_ids().size();

    server->hold_answers();
    auto at_once = MUST(notify_burst(bus->address(), 120, false, [&] { server->release_answers(); }));
    expected.merge(hub_of(at_once));
    ASSERT_TRUE(poll_until([&] { return hub_ids() == expected; }, 30s)) << hub_ids().size();
    // A notification is in the hub before its event goes out: the calls read the late ones.
    auto published = [&] {
        std::size_t n = 0;
        for (const auto& e : p->events)
            if (e["event"] == "notification-published-event") ++n;
        return n;
    };
    (void)poll_until([&] {
        (void)hub_ids(); // a call, which reads the events sent before its reply
        return published() >= 420u;
    }, 30s);
    (void)hub_ids(); // one call more, for an event that would come twice
    EXPECT_EQ(published(), 420u) << "each notification is published once";
}

// Each service's start-up line naming its stand-in, and why there is no bus ("no session bus: ...").
void expect_stand_ins_named(const std::string& log, const std::string& no_bus) {
    for (const auto& line : {"[toasts] " + no_bus + ": toasts go to the stand-in history",
                             "[file_open_dialog] " + no_bus + ": file-open dialogs are the stand-in's",
                             "[file_chooser] " + no_bus + ": file choosers are the stand-in's",
                             "[register] no desktop session (" + no_bus + ")"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// Without a session bus every service is the stand-in, and the start-up log says so.
TEST_F(NotificationsProgramTest, WithoutASessionBusTheStartUpLogNamesTheStandIns) {
    auto p = start(program_env());
    ASSERT_TRUE(p);
    ASSERT_TRUE(poll_until([&] { return program_log().find("[register] no desktop session") != std::string::npos; }, 20s))
        << program_log();
    expect_stand_ins_named(program_log(), "no session bus: DBUS_SESSION_BUS_ADDRESS is not set");
    EXPECT_FALSE(fs::exists(root / "share" / "applications" / "merivane.desktop"));
}

// A session bus that takes the connection and never answers (a hung desktop session) is no bus
// once the try's 2 s have passed: the window comes within seconds and answers, and each service
// is the stand-in, its line naming the silent bus.
TEST_F(NotificationsProgramTest, ASessionBusThatNeverAnswersIsNoBusAndHoldsNoStart) {
    auto silent = MUST(SilentSocket::start());
    auto e = program_env();
    e["DBUS_SESSION_BUS_ADDRESS"] = silent->address();
    auto p = start(e, 10s);
    ASSERT_TRUE(p) << "no window line within 10 s";
    EXPECT_TRUE(p->call("list_notifications").contains("ok"));
    EXPECT_GE(silent->accepted(), 1u);
    ASSERT_TRUE(poll_until([&] { return program_log().find("[register] no desktop session") != std::string::npos; }, 20s))
        << program_log();
    expect_stand_ins_named(program_log(), "no session bus: nothing answers at " + silent->address() + " (no answer within 2 s)");
}

} // namespace
} // namespace merivane::testing
