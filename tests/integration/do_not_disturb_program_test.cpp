/*
 * Runs the built program as a child process and checks that full screen turns GNOME's notification
 * banners off and that leaving it, folding, exiting or the start after a kill gives them back.
 * Each test writes the saved window state first, launches the child, connects to the websocket its
 * first window line names, and sends display commands. The setting is then read from outside the
 * program, in its store, next to the record file, the log and the exit code. A change may land
 * after the command's reply, so the tests poll for it instead of reading once.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/page_server.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"
#include "support/json.hpp"
#include "support/process.hpp"
#include "testing/desktop_bus_peers.hpp"
#include "testing/poll.hpp"

// Do-not-disturb with the real setting: GNOME's show-banners through GSettings' key-file back end
// in a private configuration folder, the record in the program's local data folder, and the main
// window's saved state beside the setting.
namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
using framework::testing::WsClient;
namespace fs = std::filesystem;

class DoNotDisturbProgramTest : public ProgramRootTest {
protected:
    DoNotDisturbProgramTest() : ProgramRootTest("mv-dnd-") {}

    // Points both XDG folders into root, so the program writes where keyfile(), record() and
    // state_file() look. The two tests that need another back end start from this map and override
    // it.
    std::map<std::string, std::string> dnd_env() const {
        auto e = env();
        e["GSETTINGS_BACKEND"] = "keyfile";
        e["XDG_CONFIG_HOME"] = (root / "config").string();
        e["XDG_DATA_HOME"] = (root / "share").string();
        return e;
    }
    fs::path keyfile() const { return root / "config" / "glib-2.0" / "settings" / "keyfile"; }
    fs::path record() const { return root / "share" / "com.merivane.merivane" / "do-not-disturb-original-state"; }
    fs::path state_file() const { return root / "config" / "com.merivane.merivane" / ".window-state.json"; }

    // A missing file reads as an empty string, so a poll for "0" in the record stays false until
    // the file is there.
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // Looks for the explicit entry. While the key has never been written, both banners(true) and
    // banners(false) are false, so neither can pass on the setting's default.
    bool banners(bool shown) const {
        return read(keyfile()).find(shown ? "show-banners=true" : "show-banners=false") != std::string::npos;
    }
    // Replaces the whole file. The temporary stream closes at the end of its statement, so a
    // launch that follows finds the complete text.
    void save_state(const std::string& json) const {
        fs::create_directories(state_file().parent_path());
        std::ofstream(state_file()) << json;
    }

    // One launched program and its connection. ws stays null when the launch or the connection
    // failed, and call() dereferences it, so assert ws before the first call. Members are
    // destroyed in reverse order, the connection before the child.
    struct Running {
        std::unique_ptr<ChildProcess> child;
        std::unique_ptr<WsClient> ws;
        int next_id = 0;
        // Ids count up from 1 in each run, and the reply is the message with the same id; events
        // read on the way are dropped. A failed send or 15 s without a reply gives a null Json and
        // no test failure, so check the command's effect.
        Json call(const std::string& cmd, const Json& args) {
            const int id = ++next_id;
            if (!ws->send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump())) return Json();
            auto reply = ws->read_until([&](const Json& m) { return m.contains("id") && m["id"] == id; }, 15s);
            return reply ? *reply : Json();
        }
    };

    Running launch() const { return launch_with(dnd_env()); }
    // Uses EXPECT because a fatal assertion can only return from a void function. On failure the
    // caller still gets the child, with ws null.
    Running launch_with(const std::map<std::string, std::string>& environment) const {
        Running r;
        r.child = std::make_unique<ChildProcess>(MERIVANE_BINARY, std::vector<std::string>{}, environment, root.string());
        auto window = first_window_line(*r.child, 30s);
        EXPECT_TRUE(window.has_value()) << r.child->stderr_text();
        if (!window) return r;
        auto ws = WsClient::connect(window->port, "/ipc?token=" + window->token);
        EXPECT_TRUE(ws.has_value());
        if (ws) r.ws = std::move(*ws);
        return r;
    }
};

TEST_F(DoNotDisturbProgramTest, FullScreenSilencesFoldsAndCrashesGiveTheBannersBack) {
    save_state(R"({"main":{"fullscreen":true}})");
    auto first = launch();
    ASSERT_TRUE(first.ws);
    // The setting and the record are separate files, so one poll waits until both hold.
    ASSERT_TRUE(poll_until([&] { return banners(false) && read(record()) == "0"; }, 20s))
        << read(keyfile()) << " / " << read(record());

    first.call("set_display_mode", Json{{"mode", "windowed"}});
    ASSERT_TRUE(poll_until([&] { return banners(true) && !fs::exists(record()); }, 20s));

    first.call("set_display_mode", Json{{"mode", "fullscreen"}});
    ASSERT_TRUE(poll_until([&] { return banners(false); }, 20s));
    first.call("fold_main_window", Json::object());
    ASSERT_TRUE(poll_until([&] { return banners(true); }, 20s)) << "folding gives the banners back";
    first.call("reveal_main_window", Json::object());
    // Both must hold before the kill below; otherwise it could land between the two writes, and
    // the checks after it would depend on timing.
    ASSERT_TRUE(poll_until([&] { return banners(false) && read(record()) == "0"; }, 20s)) << "unfolding silences again";

    // SIGKILL cannot be caught, so no shutdown step runs and the banners stay off, as a crash
    // would leave them.
    first.child->signal(SIGKILL);
    first.child->wait(30s);
    EXPECT_TRUE(banners(false));
    EXPECT_EQ(read(record()), "0") << "the record survives the kill";

    // With fullscreen false this run does not start silenced, so the banners come back through the
    // record left behind. The position 33, 44 is asked for below to show that the saved state was
    // applied.
    save_state(R"({"main":{"width":700,"height":500,"x":33,"y":44,"fullscreen":false}})");
    auto second = launch();
    ASSERT_TRUE(second.ws);
    ASSERT_TRUE(poll_until([&] { return banners(true) && !fs::exists(record()); }, 20s))
        << "the next start restores the earlier run's setting";
    EXPECT_EQ(second.call("plugin:window|inner_position", Json{{"label", "main"}})["ok"], (Json{{"x", 33}, {"y", 44}}));
    // The default Json(1) tells a reply whose "ok" is null from one with no "ok" at all, which
    // would give 1 and fail.
    EXPECT_EQ(second.call("plugin:window|set_position", Json{{"label", "main"}, {"value", {{"x", 55}, {"y", 66}}}})
                  .value("ok", Json(1)),
              Json());
    second.child->signal(SIGTERM);
    EXPECT_EQ(second.child->wait(30s), 0);

    auto saved = parse_json(read(state_file()));
    ASSERT_TRUE(saved) << read(state_file());
    ASSERT_TRUE(saved->contains("main"));
    // Comparing vectors covers the order as well as the names, so a member added, dropped or moved
    // in the saved state fails here.
    std::vector<std::string> keys;
    for (auto& [key, value] : (*saved)["main"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible",
                                              "decorated", "fullscreen"}));
    // 55 and 66 come from set_position, not from the 33 and 44 the run started with, while the
    // width of 700 comes through from the state file unchanged.
    EXPECT_EQ((*saved)["main"]["x"], 55);
    EXPECT_EQ((*saved)["main"]["y"], 66);
    EXPECT_EQ((*saved)["main"]["maximized"], false);
    EXPECT_EQ((*saved)["main"]["width"], 700);
}

// The program's log lines holding `needle`.
std::size_t log_lines_with(const fs::path& data, std::string_view needle) {
    const auto lines = program_log_lines(data, {needle});
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
}

// Without a session bus the setting is the stand-in's, as the other desktop services are: GSettings'
// key-file store in the configuration folder, written at once and never through dconf, and said
// once in the log.
TEST_F(DoNotDisturbProgramTest, WithoutASessionBusTheStandInTakesTheWriteAtOnce) {
    auto e = dnd_env();
    e["GSETTINGS_BACKEND"] = "";        // unset: GLib's default, dconf
    e["DBUS_SESSION_BUS_ADDRESS"] = ""; // unset: no session
    save_state(R"({"main":{"fullscreen":true}})");
    auto running = launch_with(e);
    ASSERT_TRUE(running.ws);
    // This polls the same key file as the first test although the environment names no key-file
    // back end, so it passes only if the program chose that store itself.
    ASSERT_TRUE(poll_until([&] { return banners(false) && read(record()) == "0"; }, 20s))
        << read(keyfile()) << " / " << read(record()) << program_log_lines(root / "data", {"[do_not_disturb]", "settle"});
    running.call("set_display_mode", Json{{"mode", "windowed"}});
    ASSERT_TRUE(poll_until([&] { return banners(true) && !fs::exists(record()); }, 20s));
    running.call("set_display_mode", Json{{"mode", "fullscreen"}});
    ASSERT_TRUE(poll_until([&] { return banners(false); }, 20s));
    // Sent while full screen is on, so the restore has to happen during the shutdown. Once wait()
    // returns the file is final and needs no poll.
    running.child->signal(SIGTERM);
    EXPECT_EQ(running.child->wait(30s), 0);
    EXPECT_TRUE(banners(true)) << "the exit gives the banners back";

    const auto data = root / "data";
    // The start, two display changes and the exit all changed the setting, so a count of exactly 1
    // shows that the notice is not repeated for each write.
    EXPECT_EQ(log_lines_with(data, "[do_not_disturb] no session bus"), 1u)
        << program_log_lines(data, {"[do_not_disturb]"});
    EXPECT_EQ(log_lines_with(data, "do-not-disturb is the desktop's"), 0u);
    EXPECT_EQ(log_lines_with(data, "[settle]"), 0u) << program_log_lines(data, {"[settle]"});
    EXPECT_EQ(log_lines_with(data, "failed to apply"), 0u) << program_log_lines(data, {"failed to apply"});
    const auto stderr_text = running.child->stderr_text();
    EXPECT_EQ(stderr_text.find("dconf"), std::string::npos) << stderr_text;
    EXPECT_EQ(stderr_text.find("autolaunch"), std::string::npos) << stderr_text;
}

// With a session bus (a private one, whose dconf service keeps its database in the test's
// folder) the write goes through GSettings to dconf, as on a desktop. A session that hangs later
// (its bus stopped) holds neither a display change's write nor the exit's restore past their
// bounds, and the exit keeps its deadline; the record stays for the next start.
TEST_F(DoNotDisturbProgramTest, WithASessionBusTheWriteGoesToTheDesktopsStoreAndAHungOneHoldsNoExit) {
    fs::create_directories(root / "run");
    // The XDG convention wants a runtime folder open to its owner alone; this sets mode 0700
    // whatever the umask left.
    fs::permissions(root / "run", fs::perms::owner_all);
    // Shared by the bus and the gsettings tool, and naming the same folders as the program's
    // environment, so all of them work on one dconf database.
    const std::vector<std::string> session = {"XDG_CONFIG_HOME=" + (root / "config").string(),
                                              "XDG_RUNTIME_DIR=" + (root / "run").string(), "HOME=" + root.string()};
    auto bus = PrivateSessionBus::start(session);
    ASSERT_TRUE(bus) << bus.error().render();
    auto e = dnd_env();
    e["GSETTINGS_BACKEND"] = "";
    e["DBUS_SESSION_BUS_ADDRESS"] = (*bus)->address();
    e["XDG_RUNTIME_DIR"] = (root / "run").string();
    // What the desktop's own settings tool reads on that session.
    const auto desktop_banners = [&] {
        const auto out = root / "gsettings.out";
        std::vector<std::string> env = session;
        env.push_back("PATH=/usr/bin:/bin");
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + (*bus)->address());
        auto ran = process::run({.program = "/usr/bin/gsettings",
                                 .args = {"get", "org.gnome.desktop.notifications", "show-banners"},
                                 .env = env,
                                 .output = out},
                                20s);
        // The fallback is neither "true" nor "false", so a failed run of the tool can never pass
        // for a value of the setting.
        return ran ? process::last_line(out) : std::string("gsettings failed");
    };
    ASSERT_EQ(desktop_banners(), "true");
    save_state(R"({"main":{"fullscreen":true}})");
    auto running = launch_with(e);
    ASSERT_TRUE(running.ws);
    EXPECT_TRUE(poll_until([&] { return desktop_banners() == "false"; }, 20s))
        << program_log_lines(root / "data", {"[do_not_disturb]", "settle", "apply"});
    running.call("set_display_mode", Json{{"mode", "windowed"}});
    EXPECT_TRUE(poll_until([&] { return desktop_banners() == "true"; }, 20s));
    EXPECT_TRUE(fs::exists(root / "config" / "dconf" / "user"));
    EXPECT_FALSE(fs::exists(keyfile())) << "the stand-in's store was written";

    running.call("set_display_mode", Json{{"mode", "fullscreen"}});
    ASSERT_TRUE(poll_until([&] { return desktop_banners() == "false" && read(record()) == "0"; }, 20s));
    const auto restored = [&] { return log_lines_with(root / "data", "[restore_do_not_disturb] restored DND"); };
    // The log line may trail the change of the setting, so the count is settled at 1 before the
    // bus stops. Finding 1 again at the end then means that no restore was logged during the hang.
    ASSERT_TRUE(poll_until([&] { return restored() == 1u; }, 20s)) << "the windowed step's restore";
    (*bus)->stop_answering();
    // A display change whose write the hung session holds, then the exit's own.
    running.call("set_display_mode", Json{{"mode", "windowed"}});
    // The clock starts after the call has returned and stops before the bus answers again, so it
    // measures the shutdown alone. The 30 s wait is longer than the 6 s bound, so a late exit is
    // still timed and reported.
    const auto asked = std::chrono::steady_clock::now();
    running.child->signal(SIGTERM);
    const auto code = running.child->wait(30s);
    const auto took = std::chrono::steady_clock::now() - asked;
    (*bus)->answer_again();
    EXPECT_EQ(code, 0);
    EXPECT_LT(took, 6s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(read(record()), "0") << "the record the restore did not clear";
    const auto data = root / "data";
    // Whichever of the two writes came first, one failed at its bound and none passed for done.
    EXPECT_GE(log_lines_with(data, "the settings store did not take the write within"), 1u)
        << program_log_lines(data, {"[apply_do_not_disturb]", "[write_state]"});
    EXPECT_EQ(restored(), 1u) << program_log_lines(data, {"DND"});
    EXPECT_EQ(log_lines_with(data, "do-not-disturb is the desktop's"), 1u) << program_log_lines(data, {"[do_not_disturb]"});
    EXPECT_EQ(log_lines_with(data, "[do_not_disturb] no session bus"), 0u);
}

} // namespace
} // namespace merivane::testing
