/*
 * Runs the built program as a child process and drives its browser tabs through a WebSocket, with
 * pages from an HTTP server inside the test. The port and token come from the child's window line,
 * so that line must be read before connecting. Events met while a reply is awaited go into one
 * shared list, where later waits look first. With the live tab limit at two, the test follows
 * suspension, rebuilding, closing and hiding, and counts page requests to see real loads. It ends
 * by inspecting the engine's processes in /proc and stopping the program with SIGTERM.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/page_server.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"
#include "testing/http_server.hpp"
#include "testing/poll.hpp"

// The program's browser tabs over its loopback transport, with Debian's Chromium as the engine
// and a local HTTP server's pages.
namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
using framework::testing::WsClient;
namespace fs = std::filesystem;

// A process whose folder can't be read keeps uid 0, so the check against root fails for it rather
// than passing on missing data.
struct EngineProcess {
    pid_t pid = -1;
    pid_t ppid = -1;
    uid_t uid = 0;
    std::vector<std::string> argv;
    std::string raw; // a renderer rewrites its command line as one text
};

std::vector<EngineProcess> chromium_processes() {
    std::vector<EngineProcess> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // /proc also holds names such as "meminfo" and "self"; only all-digit names are processes,
        // and std::stol below would throw on the others.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream cmd(entry.path() / "cmdline");
        std::string raw((std::istreambuf_iterator<char>(cmd)), {});
        // The path must stand at offset 0, so a process that only mentions it in a later argument
        // is passed over, as is one with an empty command line.
        if (raw.find("/usr/lib/chromium/chromium") != 0) continue;
        EngineProcess p;
        p.pid = static_cast<pid_t>(std::stol(name));
        p.raw = raw;
        std::stringstream split(raw);
        // The kernel ends each argument with a NUL, so "a\0b\0" splits into "a" and "b" with no
        // empty piece at the end.
        for (std::string arg; std::getline(split, arg, '\0');) p.argv.push_back(arg);
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0) p.uid = st.st_uid;
        std::ifstream stat_file(entry.path() / "stat");
        std::string line;
        std::getline(stat_file, line);
        // The process name sits in parentheses and may itself contain spaces or ')', so parsing
        // starts after the last one: "12 (a) b) S 7" leaves "S 7", the state and the parent.
        const auto close = line.rfind(')');
        if (close != std::string::npos) {
            std::istringstream rest(line.substr(close + 2));
            char state = 0;
            rest >> state >> p.ppid;
        }
        out.push_back(std::move(p));
    }
    return out;
}

bool has_arg(const EngineProcess& p, std::string_view prefix) {
    return std::ranges::any_of(p.argv, [&](const std::string& a) { return a.starts_with(prefix); });
}

class BrowserTabsProgram : public ProgramRootTest {
protected:
    BrowserTabsProgram() : ProgramRootTest("mv-tabs-") {}

    void SetUp() override {
        ProgramRootTest::SetUp();
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so server may stay
        // null here.
        if (::access("/usr/lib/chromium/chromium", X_OK) != 0) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
        server = html_page_server(
            [](const std::string& target) { return "<!doctype html><title>" + target + "</title><p>page " + target + "</p>"; });
    }

    // Needs a connected ws. Messages with another id are read and passed over, and nullopt means
    // that sending failed or no match came in time; a reply that reports an error is still
    // returned.
    std::optional<Json> invoke(const std::string& cmd, const Json& args, std::chrono::milliseconds timeout = 20s) {
        const int id = ++next_id;
        if (!ws->send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump())) return std::nullopt;
        auto reply = ws->read_until(
            [&](const Json& m) {
                // Reading takes the message off the socket, so an event that comes before the
                // reply would be lost to await_event if it weren't stored here.
                if (m.contains("event")) events.push_back(m);
                return m.contains("id") && m["id"] == id;
            },
            timeout);
        if (!reply) return std::nullopt;
        return *reply;
    }

    // Waits for an event with this name and payload, reading replies and events as they come.
    bool await_event(const std::string& name, const Json& payload, std::chrono::milliseconds timeout = 30s) {
        auto seen = [&] {
            return std::ranges::any_of(events, [&](const Json& e) { return e["event"] == name && e["payload"] == payload; });
        };
        // The event may already have come during an earlier invoke, in which case no further
        // message need arrive.
        if (seen()) return true;
        auto got = ws->read_until(
            [&](const Json& m) {
                if (m.contains("event")) events.push_back(m);
                return seen();
            },
            timeout);
        return got.has_value();
    }

    // Answers the reply's "ok" value, or a text when no reply came, which equals neither true nor
    // false. The scroll position 3, 40 is what the test later expects back from hiding and
    // closing.
    Json create(const std::string& id, const std::string& url) {
        auto reply = invoke("create_browser_tab", {{"id", id},
                                                   {"url", url},
                                                   {"profileId", "default"},
                                                   {"rect", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}},
                                                   {"scrollPos", {{"x", 3}, {"y", 40}}}});
        return reply ? (*reply)["ok"] : Json("no reply");
    }

    // The program's log, for failure messages.
    std::string program_log_text() const {
        std::error_code ec;
        // With the error code passed in, a missing log folder gives an empty walk instead of an
        // exception, and the fallback text is returned.
        for (const auto& entry : fs::directory_iterator(root / "data" / "logs", ec))
            if (entry.path().filename().string().starts_with("merivane_logs_")) {
                std::ifstream in(entry.path());
                return std::string((std::istreambuf_iterator<char>(in)), {});
            }
        return "(no log)";
    }

    std::size_t requests_for(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : server->received()) n += r.target == path ? 1 : 0;
        return n;
    }

    std::unique_ptr<HttpServer> server;
    std::unique_ptr<WsClient> ws;
    // Waiting doesn't remove a match, so the list must be cleared before waiting for a second
    // event equal to an earlier one.
    std::vector<Json> events;
    int next_id = 0;
};

static Json tab_id_event(const std::string& id) { return {{"status", "ok"}, {"data", {{"id", id}}}}; }

TEST_F(BrowserTabsProgram, TabsLiveSuspendResumeAndCloseOverTheEngine) {
    auto environment = env();
    environment["CEF_LIVE_TAB_LIMIT"] = "2";
    ChildProcess child(MERIVANE_BINARY, {}, environment, root.string());
    auto window = first_window_line(child, 30s);
    ASSERT_TRUE(window.has_value()) << child.stderr_text();
    auto connected = WsClient::connect(window->port, "/ipc?token=" + window->token);
    ASSERT_TRUE(connected.has_value()) << connected.error().render();
    ws = std::move(*connected);
    const auto page = [&](const std::string& id) { return server->base_url() + "/" + id; };

    ASSERT_EQ(create("t1", page("t1")), true);
    ASSERT_TRUE(await_event("tab-in-memory-event", tab_id_event("t1"))) << child.stderr_text();
    // The engine loads the page on its own time, hence the poll. This count of one is also the
    // baseline for the reload check, which expects two.
    EXPECT_TRUE(poll_until([&] { return requests_for("/t1") == 1; }, 20s));
    EXPECT_EQ(create("t1", page("t1")), false) << "the id is taken";

    ASSERT_EQ(create("t2", page("t2")), true);
    ASSERT_EQ(create("t3", page("t3")), true);
    // The limit is two, so the third tab pushes one out: t1, the first created.
    ASSERT_TRUE(await_event("suspend-tab-event", tab_id_event("t1")));
    ASSERT_TRUE(await_event("tab-in-memory-event", tab_id_event("t3")));
    auto in_memory = invoke("get_tabs_in_memory", Json::object());
    ASSERT_TRUE(in_memory);
    auto ids = (*in_memory)["ok"].get<std::vector<std::string>>();
    std::ranges::sort(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"t2", "t3"}));

    // Showing the suspended tab rebuilds it (the page is requested again) and suspends t2.
    events.clear();
    ASSERT_TRUE(invoke("open_browser_tab", {{"id", "t1"}}));
    ASSERT_TRUE(await_event("suspend-tab-event", tab_id_event("t2"))) << program_log_text();
    // An equal event came when t1 was created; only because the list was cleared does this wait
    // prove the rebuild.
    ASSERT_TRUE(await_event("tab-in-memory-event", tab_id_event("t1")));
    EXPECT_TRUE(poll_until([&] { return requests_for("/t1") == 2; }, 20s));

    auto closed = invoke("close_browser_tab", {{"id", "t1"}});
    ASSERT_TRUE(closed);
    // The position given at creation has survived the suspension and the rebuild.
    EXPECT_EQ((*closed)["ok"], (Json{{"x", 3}, {"y", 40}}));
    auto again = invoke("close_browser_tab", {{"id", "t1"}});
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["ok"], (Json{{"x", 0}, {"y", 0}}));
    // The close reply can come before the teardown has finished, and until then the id still
    // counts as taken, so creation is retried.
    EXPECT_TRUE(poll_until([&] { return create("t1", page("t1b")) == true; }, 20s)) << "the id is free after teardown";

    auto hidden = invoke("hide_browser_tabs", {{"ids", {"t3", "nope"}}});
    ASSERT_TRUE(hidden);
    // There is one answer per requested id, in request order, and an unknown id gets one too, with
    // a null scroll point and a different status.
    ASSERT_EQ((*hidden)["ok"].size(), 2u);
    EXPECT_EQ((*hidden)["ok"][0]["id"], "t3");
    EXPECT_EQ((*hidden)["ok"][0]["scrollPoint"], (Json{{"x", 3}, {"y", 40}}));
    EXPECT_EQ((*hidden)["ok"][1]["id"], "nope");
    EXPECT_TRUE((*hidden)["ok"][1]["scrollPoint"].is_null());
    EXPECT_NE((*hidden)["ok"][0]["status"], (*hidden)["ok"][1]["status"]);

    const std::string own_page = "http://127.0.0.1:" + std::to_string(window->port) + "/";
    // One id serves every URL because a refused tab must not take it. If a URL were accepted, the
    // ones after it could be refused merely for the taken id, so the first failure is the telling
    // one.
    for (const std::string& refused : {std::string("file:///etc/passwd"), std::string("javascript:alert(1)"),
                                       std::string("data:text/html,<b>x</b>"), std::string("chrome://settings"), own_page})
        EXPECT_EQ(create("refused", refused), false) << refused;

    auto synced = invoke("sync_active_context", {{"transition", {{"previousContextId", nullptr},
                                                                 {"nextContextId", "ctx-1"},
                                                                 {"reason", "setActive"}}}});
    ASSERT_TRUE(synced);
    // The whole message is compared, so an extra key would fail too; next_id is still the id that
    // invoke just used.
    EXPECT_EQ(*synced, (Json{{"id", next_id}, {"ok", nullptr}}));

    // The engine: sandboxed, never root, the switches in order, its profile a folder of "User Data".
    auto processes = chromium_processes();
    // The main engine process is the program's direct child, which also tells it apart from
    // browsers started by other tests.
    auto browser = std::ranges::find_if(processes, [&](const EngineProcess& p) { return p.ppid == child.pid(); });
    ASSERT_NE(browser, processes.end());
    EXPECT_NE(browser->uid, 0u) << "Chromium never runs as root";
    EXPECT_FALSE(has_arg(*browser, "--no-sandbox"));
    std::vector<std::string> switches;
    // The outer loop follows argv, so the names are collected in command-line order, without their
    // values.
    for (const auto& a : browser->argv)
        for (const char* name : {"--force-light-mode", "--disable-component-update", "--lang=", "--accept-lang=",
                                 "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                                 "--disable-backgrounding-occluded-windows", "--animation-duration-scale=0",
                                 "--wm-window-animations-disabled", "--log-file="})
            if (a.starts_with(name)) switches.push_back(name);
    EXPECT_EQ(switches.size(), 10u);
    // Names are ranked by their place in the expected list: "--lang=" has rank 2 and "--log-file="
    // rank 9, so the reverse order on the command line fails.
    EXPECT_TRUE(std::ranges::is_sorted(switches, [](const std::string& a, const std::string& b) {
        static const std::vector<std::string> order = {
            "--force-light-mode", "--disable-component-update", "--lang=", "--accept-lang=",
            "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
            "--disable-backgrounding-occluded-windows", "--animation-duration-scale=0",
            "--wm-window-animations-disabled", "--log-file="};
        return std::ranges::find(order, a) < std::ranges::find(order, b);
    }));
    auto user_data_dir = std::ranges::find_if(browser->argv, [](const std::string& a) { return a.starts_with("--user-data-dir="); });
    ASSERT_NE(user_data_dir, browser->argv.end());
    // The closing slash demands a folder inside "User Data", not that folder itself.
    EXPECT_TRUE(user_data_dir->starts_with("--user-data-dir=" + (root / "data" / "User Data").string() + "/"))
        << *user_data_dir;
    // Renderers live in their own user namespace.
    const auto user_ns = [](pid_t pid) { return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/user"); };
    // Other tests' browsers run beside this one: the renderer must be this browser's descendant.
    const auto descends_from = [&](pid_t pid, pid_t ancestor) {
        // A renderer may have helper processes between it and the browser, so parents are followed
        // within the snapshot. The walk ends after eight steps, at pid 1 or at a parent that isn't
        // listed.
        for (int depth = 0; depth < 8 && pid > 1; ++depth) {
            auto p = std::ranges::find_if(processes, [&](const EngineProcess& q) { return q.pid == pid; });
            if (p == processes.end()) return false;
            if (p->ppid == ancestor) return true;
            pid = p->ppid;
        }
        return false;
    };
    auto renderer = std::ranges::find_if(processes, [&](const EngineProcess& p) {
        return p.raw.find("--type=renderer") != std::string::npos && descends_from(p.pid, browser->pid);
    });
    ASSERT_NE(renderer, processes.end());
    EXPECT_NE(user_ns(renderer->pid), user_ns(browser->pid));

    const pid_t engine_pid = browser->pid;
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(60s), 0) << child.stderr_text();
    // Signal 0 delivers nothing and only asks whether the pid exists, so a non-zero result means
    // the process is gone.
    EXPECT_TRUE(poll_until([&] { return ::kill(engine_pid, 0) != 0; }, 10s)) << "the engine is gone after exit";
}

} // namespace
} // namespace merivane::testing
