/*
 * Starts the built program with different switches, folders and second instances, and checks what
 * can be seen from outside: exit codes, output, socket replies, mapped libraries and open
 * descriptors. Most tests start the child, wait for its window line, connect with the port and
 * token from that line, send numbered commands and end the child with SIGTERM. The window line has
 * to come first, because the token is known only from it. What the process holds is read from
 * /proc while the child is still running.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "integration/child_process.hpp"
#include "framework/test_support.hpp"
#include "integration/proc_children.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"
#include "support/random.hpp"

namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
using framework::testing::http_get;
using framework::testing::WsClient;

// Sends {"id":id,"cmd":cmd,"args":args} and waits for the reply with that id (events skipped).
std::optional<Json> call(WsClient& ws, int id, const std::string& cmd, const Json& args,
                         std::chrono::milliseconds timeout = 10s) {
    // An empty result stands for a failed send as well as for a missing reply. The caller picks
    // the id and uses a new one for each command on a connection, since the first message with
    // that id ends the wait.
    if (!ws.send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump())) return std::nullopt;
    auto reply = ws.read_until([id](const Json& m) { return m.contains("id") && m["id"] == id; }, timeout);
    if (!reply) return std::nullopt;
    return *reply;
}

class ProgramTest : public merivane::testing::ProgramRootTest {
protected:
    ProgramTest() : ProgramRootTest("mv-program-") {}
    // The first "window ..." line; log lines share standard output.
    static std::optional<WindowLine> window_line(ChildProcess& child) {
        // One deadline covers all lines: each read gets only the time that is left, so a program
        // that keeps logging cannot stretch the wait past 30 seconds.
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto line = child.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!line) return std::nullopt;
            // The first line with this prefix ends the search, and later window lines stay unread.
            if (line->starts_with("window ")) return parse_window_line(*line);
        }
        return std::nullopt;
    }
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& args = {}) {
        return std::make_unique<ChildProcess>(MERIVANE_BINARY, args, env(), root.string());
    }

};

TEST_F(ProgramTest, EngineSubprocessSwitchEndsAtOnceWithZero) {
    auto child = start({"--lang=en", "--type=renderer"});
    EXPECT_EQ(child->wait(10s), 0);
    // Read after the exit, so this covers everything the process printed to standard output.
    EXPECT_FALSE(child->read_line(100ms).has_value());
}

TEST_F(ProgramTest, FailedParentWaitEndsTheStartWithItsText) {
    auto child = start({"--updater-wait-for-parent"});
    EXPECT_EQ(child->wait(10s), 1) << "a failed start ends with a failure code";
    // Compares the whole of standard error, so one extra log line there would fail the test.
    EXPECT_EQ(child->stderr_text(), "[updater] could not wait for recovery parent: Missing recovery parent handle\n");
}

TEST_F(ProgramTest, GateErrorEndsTheStartWithItsText) {
    // The runtime folder cannot be created: a file stands where it should be.
    std::ofstream(root / "run" / "merivane") << "not a folder";
    // The blocking file is already written and closed here, as the temporary stream ended with its
    // statement.
    auto child = start();
    EXPECT_EQ(child->wait(10s), 1) << "a failed start ends with a failure code";
    auto err = child->stderr_text();
    EXPECT_TRUE(err.starts_with("[startup] ")) << err;
    EXPECT_FALSE(child->read_line(100ms).has_value());
}

TEST_F(ProgramTest, MainWindowAnswersOverItsTokenAndExitsOnTerminate) {
    auto child = start();
    auto window = window_line(*child);
    ASSERT_TRUE(window.has_value()) << child->stderr_text();
    EXPECT_EQ(window->label, "main");
    EXPECT_EQ(window->page, "index.html");

    // Neither a missing token nor a random one of the same kind may open the socket; only the
    // token from the window line does, below.
    EXPECT_FALSE(WsClient::connect(window->port, "/ipc").has_value());
    EXPECT_FALSE(WsClient::connect(window->port, "/ipc?token=" + random::hex_token(16)).has_value());

    auto ws = WsClient::connect(window->port, "/ipc?token=" + window->token);
    ASSERT_TRUE(ws.has_value()) << ws.error().render();
    auto unknown = call(**ws, 1, "nosuch", Json::object());
    ASSERT_TRUE(unknown.has_value());
    // The whole reply is compared, so an additional key would fail as well.
    EXPECT_EQ(*unknown, (Json{{"id", 1}, {"err", "Command nosuch not found"}}));

    // "main" belongs to the full window set, which has no grant for this key.
    auto refused = call(**ws, 2, "plugin:window|start_dragging", Json::object());
    ASSERT_TRUE(refused.has_value());
    ASSERT_TRUE(refused->contains("err")) << refused->dump();
    // The error is searched in its dumped form, which works whether it is a string or an object.
    EXPECT_NE((*refused)["err"].dump().find("start_dragging"), std::string::npos);

    // A malformed message gets an error and the connection keeps working.
    ASSERT_TRUE((*ws)->send(Json{{"nonsense", true}}.dump()).has_value());
    // Whatever the malformed message drew is read past here, because only a message with id 3 ends
    // the wait.
    auto again = call(**ws, 3, "nosuch", Json::object());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ((*again)["err"], "Command nosuch not found");

    child->signal(SIGTERM);
    auto code = child->wait(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
}

TEST_F(ProgramTest, DatabaseProbeAndExitWithStoredCode) {
    auto child = start();
    auto window = window_line(*child);
    ASSERT_TRUE(window.has_value()) << child->stderr_text();
    auto ws = WsClient::connect(window->port, "/ipc?token=" + window->token);
    ASSERT_TRUE(ws.has_value()) << ws.error().render();

    // Gets 60 seconds instead of the default 10, being the first command here that needs the
    // embedded database.
    auto probe = call(**ws, 1, "probe_db_embedded", Json::object(), 60s);
    ASSERT_TRUE(probe.has_value());
    ASSERT_TRUE(probe->contains("ok")) << probe->dump();
    EXPECT_EQ((*probe)["ok"]["tableCount"].get<std::int64_t>() > 0, true) << probe->dump();
    EXPECT_TRUE((*probe)["ok"]["version"].get<std::string>().starts_with("PostgreSQL 15")) << probe->dump();

    // Without its arguments the command must fail and leave the program running; the next call
    // over the same connection depends on that.
    auto missing = call(**ws, 2, "request_app_exit", Json::object());
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(missing->contains("err")) << missing->dump();

    // The reply has to arrive before the process ends. Code 3 differs from the 0 of a normal end
    // and the 1 of a failed start, so neither can pass for the requested code.
    auto exit = call(**ws, 3, "request_app_exit", Json{{"confirm", false}, {"exitCode", 3}});
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(*exit, (Json{{"id", 3}, {"ok", nullptr}}));
    auto code = child->wait(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 3);
}

// The file names of the shared libraries mapped into process `pid`.
std::set<std::string> mapped_libraries(pid_t pid) {
    std::set<std::string> out;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    // Takes the part after the last slash when it contains ".so": a line ending in
    // "/usr/lib/libpq.so.5" gives "libpq.so.5". Anonymous mappings have no slash and are skipped,
    // and a library mapped in several segments appears once in the set. If the maps cannot be
    // opened, the set is empty.
    for (std::string line; std::getline(maps, line);)
        if (auto slash = line.rfind('/'); slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            out.insert(line.substr(slash + 1));
    return out;
}

// Matches by prefix, so "libpq.so" finds "libpq.so.5" whatever the version. Keeping ".so" in the
// stem matters: "libc.so" does not match "libcurl.so.4", while a bare "libc" would.
bool maps_library(const std::set<std::string>& mapped, std::string_view stem) {
    return std::ranges::any_of(mapped, [&](const std::string& name) { return name.starts_with(stem); });
}

TEST_F(ProgramTest, StartsWithoutTheLibrariesItOpensOnFirstUse) {
    auto child = start();
    auto window = window_line(*child);
    ASSERT_TRUE(window.has_value()) << child->stderr_text();
    const auto at_start = mapped_libraries(child->pid());
    // Guards the checks below: with an empty set, each "not mapped" check would pass without
    // proving anything.
    ASSERT_TRUE(maps_library(at_start, "libc.so")) << "the maps were read";
    for (const char* stem : {"libcurl.so", "libpq.so", "libcrypto.so", "libssl.so", "libmsi.so", "libgnutls.so"})
        EXPECT_FALSE(maps_library(at_start, stem)) << stem << " is mapped at start";

    auto ws = WsClient::connect(window->port, "/ipc?token=" + window->token);
    ASSERT_TRUE(ws.has_value()) << ws.error().render();

    // Storing a secret encrypts it through libcrypto, opened by the program's own functions.
    auto stored = call(**ws, 1, "keychain_set_secret", Json{{"key", "provider:test"}, {"secret", Json({1, 2, 3})}});
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, (Json{{"id", 1}, {"ok", nullptr}}));
    // A new snapshot is needed, since the set does not follow the process. It is taken after the
    // reply, when the encryption has been done.
    const auto after_secret = mapped_libraries(child->pid());
    EXPECT_TRUE(maps_library(after_secret, "libcrypto.so"));
    EXPECT_FALSE(maps_library(after_secret, "libpq.so"));

    // The first database command opens libpq and works through it.
    auto probe = call(**ws, 2, "probe_db_embedded", Json::object(), 60s);
    ASSERT_TRUE(probe.has_value());
    ASSERT_TRUE(probe->contains("ok")) << probe->dump();
    // Together with the check after the secret, this ties the loading of libpq to the database
    // command.
    EXPECT_TRUE(maps_library(mapped_libraries(child->pid()), "libpq.so"));

    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(30s), 0);
}

// The first instance must have printed its window line before the second starts, or the second
// might itself become the running one. Both get the same environment and root. No signal is sent
// to the first, so its exit can only come from the forwarded link.
TEST_F(ProgramTest, SecondStartForwardsAnExitLinkToTheRunningInstance) {
    auto first = start();
    auto window = window_line(*first);
    ASSERT_TRUE(window.has_value()) << first->stderr_text();

    auto second = start({"merivane://exit"});
    auto second_code = second->wait(30s);
    ASSERT_TRUE(second_code.has_value());
    EXPECT_EQ(*second_code, 0);
    EXPECT_FALSE(window_line(*second).has_value());

    auto first_code = first->wait(30s);
    ASSERT_TRUE(first_code.has_value()) << "the running instance did not act on the forwarded link";
    EXPECT_EQ(*first_code, 0);
}

TEST_F(ProgramTest, PagesSeeTheLogLevelAndThePolicy) {
    auto child = start({"--app-log-level=debug"});
    auto window = window_line(*child);
    ASSERT_TRUE(window.has_value()) << child->stderr_text();
    // The page is fetched with the same token that opens the socket, and its name comes from the
    // window line.
    auto page = http_get(window->port, "/" + window->page + "?token=" + window->token);
    ASSERT_TRUE(page.has_value()) << page.error().render();
    EXPECT_EQ(page->status, 200u);
    EXPECT_NE(page->body.find("window.__MERIVANE_LOG_LEVEL__ = \"debug\";"), std::string::npos);
    EXPECT_NE(page->headers["Content-Security-Policy"].find("style-src 'self' 'unsafe-inline'"), std::string::npos);
    child->signal(SIGTERM);
    EXPECT_TRUE(child->wait(20s).has_value());
}

// Targets of a process's descriptors: paths of files and "socket:[inode]" of sockets.
std::set<std::string> descriptor_targets(pid_t pid) {
    std::set<std::string> targets;
    std::error_code ec;
    // With the error code overload, a folder that cannot be opened gives no entries instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        // read_symlink returns the link's text as it is. That is needed for sockets, whose
        // "socket:[inode]" names no path that could be resolved; equal text in two processes means
        // the same socket.
        auto target = std::filesystem::read_symlink(entry.path(), link_ec);
        // A descriptor may be closed between the listing and this read, and is then left out.
        if (!link_ec) targets.insert(target.string());
    }
    return targets;
}

TEST_F(ProgramTest, DatabaseServerHoldsNoneOfTheProgramsFilesOrSockets) {
    auto child = start();
    auto window = window_line(*child);
    ASSERT_TRUE(window.has_value()) << child->stderr_text();
    auto ws = WsClient::connect(window->port, "/ipc?token=" + window->token);
    ASSERT_TRUE(ws.has_value()) << ws.error().render();
    // The server process looked up below is expected to be running once this command has been
    // answered.
    auto probe = call(**ws, 1, "probe_db_embedded", Json::object(), 60s);
    ASSERT_TRUE(probe.has_value() && probe->contains("ok")) << (probe ? probe->dump() : "no reply");

    const pid_t server = child_named(child->pid(), "postgres");
    ASSERT_GT(server, 0);
    const auto program = descriptor_targets(child->pid());
    const auto held = descriptor_targets(server);
    // An empty set would let the loop below pass without checking a single descriptor.
    ASSERT_FALSE(held.empty());
    const std::string logs = (root / "data" / "logs").string();
    bool program_has_log_file = false;
    // Shows that the program does hold a file under the logs folder, so its absence from the
    // server's descriptors means something.
    for (const auto& target : program) program_has_log_file |= target.starts_with(logs);
    EXPECT_TRUE(program_has_log_file) << "the program's own log file is open";
    for (const auto& target : held) {
        // Both processes may open /dev/null on their own, so sharing that path does not show an
        // inherited descriptor.
        if (target == "/dev/null") continue;
        EXPECT_FALSE(program.contains(target)) << "the server holds the program's " << target;
        EXPECT_FALSE(target.starts_with(logs)) << target;
    }
    child->signal(SIGTERM);
    EXPECT_TRUE(child->wait(30s).has_value());
}

// A data folder where the log file cannot be made (read-only, full) must not stop the start.
TEST_F(ProgramTest, UnwritableLogFolderStillStartsTheProgram) {
    // Both places are blocked by regular files rather than by permissions: no folder can be made
    // below a file, even when the tests run as root.
    std::ofstream(root / "data" / "logs") << "a file where the logs folder belongs";
    std::ofstream(root / "no-data-home") << "nor here";
    auto environment = env();
    environment["XDG_DATA_HOME"] = (root / "no-data-home" / "share").string();
    // Built directly, because start() passes env() unchanged and the changed XDG_DATA_HOME would
    // not reach the program.
    ChildProcess child(MERIVANE_BINARY, {}, environment, root.string());
    auto window = window_line(child);
    ASSERT_TRUE(window.has_value()) << child.stderr_text();
    EXPECT_NE(child.stderr_text().find("logging to standard output only"), std::string::npos) << child.stderr_text();
    auto ws = WsClient::connect(window->port, "/ipc?token=" + window->token);
    ASSERT_TRUE(ws.has_value()) << ws.error().render();
    auto answered = call(**ws, 1, "nosuch", Json::object());
    ASSERT_TRUE(answered.has_value()) << "the running program answers";
    child.signal(SIGTERM);
    auto code = child.wait(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
}

} // namespace
} // namespace merivane::testing
