/*
 * Runs the program as a child process over its own root folder, kills it or its PostgreSQL server,
 * and checks what survives in the data, in the process table and on disk. start() launches the
 * program, connects to the window it announces, sets a thread reading its output and opens the
 * database; commands then go over ws and are matched to replies by id. stop() ends that thread
 * before it signals the child, and a test that kills the program itself has to do the same.
 * Because root outlives the child, a second start() in one test finds the data of the first.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/proc_children.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"
#include "testing/poll.hpp"

// The program's database server seen from outside: killed while the program runs, dying on every
// restart, and the folders it leaves.
namespace merivane::testing::db_server_recovery_test {
namespace {

using namespace std::chrono_literals;
using framework::testing::WsClient;
namespace fs = std::filesystem;

// The account the program runs its database server as.
uid_t server_uid() {
    // PostgreSQL refuses to run as root, so under root the "postgres" account is expected to own
    // the server's files; otherwise it is the current user. Without such an account the answer
    // falls back to 0.
    if (::geteuid() != 0) return ::geteuid();
    struct passwd* pw = ::getpwnam("postgres");
    return pw != nullptr ? pw->pw_uid : 0;
}

// Returns names and not paths, so that a test can compare the sets from before and after a
// restart.
std::set<std::string> socket_folders(const fs::path& tmp) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(tmp))
        if (entry.path().filename().string().starts_with("merivane-pg-")) out.insert(entry.path().filename().string());
    return out;
}

class DbServer : public ProgramRootTest {
protected:
    DbServer() : ProgramRootTest("mv-dbserver-") {}

    void SetUp() override {
        ProgramRootTest::SetUp();
        // The folder must exist before start(), which hands it to the program as TMPDIR. Its mode
        // is set by chmod and so does not depend on the umask; 0755 lets a server under another
        // account pass through it.
        fs::create_directories(tmp());
        ::chmod(tmp().c_str(), 0755);
    }
    fs::path tmp() const { return root / "tmp"; }
    fs::path storage() const { return root / "data" / "db"; }

    // Starts the program over the root, its temporary folder in it (or `tmpdir`), and opens the database.
    void start(std::optional<fs::path> tmpdir = std::nullopt) {
        auto environment = env();
        environment["TMPDIR"] = tmpdir.value_or(tmp()).string();
        // Assigning here destroys the ChildProcess of an earlier start(), so the thread that reads
        // from it must have ended by then.
        child = std::make_unique<ChildProcess>(MERIVANE_BINARY, std::vector<std::string>{}, environment, root.string());
        // The window line comes on the same output that the drainer reads, so it has to be taken
        // before that thread starts.
        const auto window = first_window_line(*child, 30s);
        ASSERT_TRUE(window.has_value()) << child->stderr_text();
        auto connected = WsClient::connect(window->port, "/ipc?token=" + window->token);
        ASSERT_TRUE(connected.has_value()) << connected.error().render();
        ws = std::move(*connected);
        // The program logs to its standard output: read on, or it blocks once the pipe is full.
        drainer = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                // The wait of 20 ms bounds how long a stop request goes unnoticed when the program
                // prints nothing.
                if (auto line = child->read_line(20ms)) {
                    std::lock_guard lock(output_mutex);
                    output.push_back(std::move(*line));
                    if (output.size() > 40) output.pop_front();
                }
                (void)child->stderr_text();
            }
        });
        const Json probe = call("probe_db_embedded", Json::object(), 60s);
        ASSERT_TRUE(probe.contains("ok")) << probe.dump();
    }
    void stop() {
        // Assigning an empty jthread requests a stop and joins, so nothing else is reading from
        // the child once it is signalled and waited for.
        drainer = {};
        child->signal(SIGTERM);
        // An exit status of 0 is part of each test that ends here, including the one whose
        // database server is already gone.
        EXPECT_EQ(child->wait(30s), 0);
    }

    // The reply to one command; {"err": "no reply"} when none came in time.
    Json call(const std::string& cmd, const Json& args, std::chrono::milliseconds timeout = 15s) {
        const int id = ++next_id;
        if (!ws->send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump())) return Json{{"err", "not sent"}};
        // Messages with another id, or with none, are passed over, so a late reply to an earlier
        // command that timed out is not taken for this one.
        auto reply = ws->read_until([id](const Json& m) { return m.contains("id") && m["id"] == id; }, timeout);
        return reply ? *reply : Json{{"err", "no reply"}};
    }
    Json mutate(const std::string& name, const Json& args) {
        return call("db_execute_mutation", Json{{"input", {{"name", name}, {"args", args}}}});
    }
    Json status() {
        const Json reply = call("get_db_embedded_status", Json::object());
        EXPECT_TRUE(reply.contains("ok")) << reply.dump() << "\n" << recent_output();
        // Falls back to an empty object, so callers that index the result get null and fail their
        // own check instead of throwing.
        return reply.value("ok", Json::object());
    }
    // Looks the server up afresh on each call, since its pid changes with a restart; the tests
    // read -1 as no such child.
    pid_t server() const { return child_named(child->pid(), "postgres"); }
    // The program's last lines of output, for failure messages.
    std::string recent_output() {
        std::lock_guard lock(output_mutex);
        std::string text;
        for (const auto& line : output) text += line + "\n";
        return text;
    }

    std::unique_ptr<ChildProcess> child;
    std::unique_ptr<WsClient> ws;
    int next_id = 0;
    // Guards output, which the drainer fills while a failing test reads it through
    // recent_output().
    std::mutex output_mutex;
    std::deque<std::string> output;
    std::jthread drainer; // declared after the child: stopped before it goes
};

// Pads to the twelve digits of a UUID's last group, with a 1 before the number: 1 gives
// 000000000011 and 10 gives 000000000110. The extra 1 keeps entry 1 apart from the context, whose
// id ends in 000000000001.
std::string history_id(int i) { return "00000000-0000-4000-8000-" + std::string(11 - std::to_string(i).size(), '0') + "1" + std::to_string(i); }

TEST_F(DbServer, KilledServerIsReapedAndRestartedAndKeepsEveryAcknowledgedRow) {
    start();
    const std::string context = "00000000-0000-4000-8000-000000000001";
    ASSERT_TRUE(mutate("context.create", {{"id", context}, {"title", "Kept"}, {"color", "#112233"}}).contains("ok"));
    for (int i = 1; i <= 9; ++i) {
        const Json done = mutate("searchHistory.record", {{"id", history_id(i)}, {"contextId", context}, {"query", "query " + std::to_string(i)}});
        ASSERT_TRUE(done.contains("ok")) << done.dump();
    }
    const auto folders_before = socket_folders(tmp());
    ASSERT_EQ(folders_before.size(), 1u);

    const pid_t killed = server();
    ASSERT_GT(killed, 0);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    const auto killed_at = std::chrono::steady_clock::now();
    // A killed process keeps its /proc entry as a zombie until its parent waits for it, so the
    // entry's disappearance shows that the server was reaped.
    EXPECT_TRUE(poll_until([&] { return !fs::exists("/proc/" + std::to_string(killed)); }, 5s)) << "the server stays a zombie";

    Json written;
    const bool recovered = poll_until(
        [&] {
            // Writes are refused while the server is down, so the same entry is sent again until
            // one attempt succeeds; the last reply is kept for the failure message.
            written = mutate("searchHistory.record", {{"id", history_id(10)}, {"contextId", context}, {"query", "after the kill"}});
            return written.contains("ok");
        },
        20s);
    // The time runs from the kill and so includes the wait for the reaping above.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed_at);
    ASSERT_TRUE(recovered) << written.dump() << "\n" << recent_output();
    std::cout << "[ measure  ] kill -9 of the server to the first successful mutation: " << took.count() << " ms\n";
    EXPECT_LT(took, 10s);

    const Json entries = call("db_query_last_search_history_entries", {{"contextId", context}});
    ASSERT_TRUE(entries.contains("ok")) << entries.dump();
    std::set<std::string> ids;
    for (const auto& entry : entries["ok"]) ids.insert(entry["id"].get<std::string>());
    // Entries 1 to 9 were acknowledged before the kill and 10 after it; all ten must be in the one
    // answer.
    for (int i = 1; i <= 10; ++i) EXPECT_TRUE(ids.contains(history_id(i))) << history_id(i) << " is lost";

    EXPECT_EQ(status()["workerRunning"], true);
    EXPECT_NE(server(), killed);
    const auto folders_after = socket_folders(tmp());
    EXPECT_EQ(folders_after.size(), 1u) << "the killed server's socket folder is left";
    // A count of one could also mean that the old folder was kept, so its name must be gone as
    // well.
    EXPECT_FALSE(folders_after.contains(*folders_before.begin()));
    stop();
}

TEST_F(DbServer, ServerThatDiesOnEveryRestartEndsStoppedAndTheProgramAnswers) {
    start();
    // Read only at start: the running server does not notice, and every restart fails on it.
    std::ofstream(storage() / "cluster" / "postgresql.conf", std::ios::app) << "\nshared_buffers = 'plenty'\n";
    const pid_t killed = server();
    ASSERT_GT(killed, 0);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);

    const std::string expected = "embedded DB server stopped (exit status 1) and was not restarted: ";
    Json last;
    // A restart takes time to fail, so the status is polled until it reports the final error.
    // Earlier answers, with no error or another one, just continue the wait.
    ASSERT_TRUE(poll_until(
        [&] {
            last = status();
            return last["startupError"].is_string() && last["startupError"].get<std::string>().starts_with(expected);
        },
        40s))
        << last.dump() << "\n" << recent_output();
    const std::string text = last["startupError"];
    EXPECT_TRUE(text.ends_with("postgresql.conf\" contains errors")) << text;
    EXPECT_EQ(last["workerRunning"], false);

    const Json refused = mutate("context.create", {{"id", "00000000-0000-4000-8000-000000000002"}, {"title", "x"}, {"color", "#112233"}});
    // call() has already advanced next_id, so it equals the id of the request just answered. The
    // refusal repeats the status text word for word, so a page sees the same reason in both
    // places.
    EXPECT_EQ(refused, (Json{{"id", next_id}, {"err", text}}));
    // An unknown command gets its usual error, which shows that commands are still dispatched
    // without a database.
    const Json answered = call("nosuch", Json::object());
    EXPECT_EQ(answered, (Json{{"id", next_id}, {"err", "Command nosuch not found"}}));
    EXPECT_EQ(server(), -1) << "a server of a failed restart is left unreaped";
    stop();
}

// The program killed (SIGKILL) while pages' writes are in flight: the next start over the same
// data answers, and every write it acknowledged is there whole; one in flight is whole or absent.
TEST_F(DbServer, KilledProgramLosesNoAcknowledgedWriteAndTheNextStartAnswers) {
    start();
    const std::string context = "00000000-0000-4000-8000-0000000000c1";
    ASSERT_TRUE(mutate("context.create", {{"id", context}, {"title", "Kept"}, {"color", "#112233"}}).contains("ok"));
    const auto note_id = [](int i) {
        const std::string n = std::to_string(i);
        return "00000000-0000-4000-8000-" + std::string(12 - n.size(), '0') + n;
    };
    // The length varies with the number: note 30 carries 1200 x's, note 31 none and note 32 forty.
    // A shortened row or one with another note's text therefore differs from what is expected.
    const auto content = [](int i) { return "note " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 31) * 40, 'x'); };
    // Compared by length and head, so that a failure does not print kilobytes.
    const auto whole = [&](int i, const std::string& stored) {
        const std::string want = content(i);
        return stored == want ? std::string("whole") : std::to_string(stored.size()) + " bytes of " + std::to_string(want.size()) + ", starting " + stored.substr(0, 20);
    };
    // Sixteen writes kept in flight; the kill comes right after the 300th acknowledgement.
    constexpr int kInFlight = 16, kKillAfter = 300;
    std::set<int> acknowledged;
    int sent = 0;
    const auto send_one = [&] {
        ++sent;
        const Json input = {{"name", "canvasNote.create"},
                            {"args", {{"id", note_id(sent)}, {"contextId", context}, {"positionX", sent}, {"positionY", 0}, {"content", content(sent)}}}};
        // Request ids start at 1001, well above the few that call() has used, so the reply loop
        // can tell writes apart and get the note's number back by subtracting 1000.
        ASSERT_TRUE(ws->send(Json{{"id", 1000 + sent}, {"cmd", "db_execute_mutation"}, {"args", {{"input", input}}}}.dump()));
    };
    for (int i = 0; i < kInFlight; ++i) send_one();
    while (static_cast<int>(acknowledged.size()) < kKillAfter) {
        auto reply = ws->read_until([](const Json& m) { return m.contains("id") && m["id"].get<int>() > 1000; }, 15s);
        ASSERT_TRUE(reply.has_value()) << reply.error().render() << "\n" << recent_output();
        ASSERT_EQ((*reply).value("ok", Json("missing")), nullptr) << reply->dump();
        // A set, because the replies need not come in the order of sending; the unanswered notes
        // are not necessarily the last sixteen.
        acknowledged.insert((*reply)["id"].get<int>() - 1000);
        send_one();
    }
    // The drainer uses child, which start() replaces below, so it is joined first.
    drainer = {};
    child->signal(SIGKILL);
    // A death by signal is reported as 128 plus the signal number, here 137.
    ASSERT_EQ(child->wait(10s), 128 + SIGKILL);
    ws.reset();

    const auto restarted_at = std::chrono::steady_clock::now();
    start();
    std::cout << "[ measure  ] restart after kill -9 to the probe's answer: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - restarted_at).count()
              << " ms\n";
    const Json pool = call("db_subscribe_pool_changes", {{"input", {{"name", "pool.canvasNote.byContext"}, {"contextId", context}}}});
    ASSERT_TRUE(pool.contains("ok")) << pool.dump();
    std::map<std::string, std::string> stored;
    // The reply to the subscription already carries the context's present rows, so no change
    // message has to be awaited.
    for (const auto& row : pool["ok"]["initialChanges"]) stored[row["id"].get<std::string>()] = row["content"].get<std::string>();
    for (const int i : acknowledged) {
        const auto found = stored.find(note_id(i));
        ASSERT_NE(found, stored.end()) << "acknowledged note " << i << " is lost";
        EXPECT_EQ(whole(i, found->second), "whole") << "acknowledged note " << i;
    }
    // Covers the writes without an acknowledgement too: such a note may be absent, but if it is
    // there its text must be complete.
    for (int i = 1; i <= sent; ++i) {
        if (const auto found = stored.find(note_id(i)); found != stored.end()) {
            EXPECT_EQ(whole(i, found->second), "whole") << "note " << i;
        }
    }
    EXPECT_LE(stored.size(), static_cast<std::size_t>(sent));
    // The id after the last one sent is unused, so this insert cannot collide with a write that
    // was in flight at the kill.
    const Json after = mutate("canvasNote.create", {{"id", note_id(sent + 1)}, {"contextId", context}, {"positionX", 0}, {"positionY", 0}, {"content", "after"}});
    EXPECT_EQ(after.value("ok", Json("missing")), nullptr) << after.dump();
    stop();
}

// A socket folder of ours whose server is gone is removed at the next start; any other is kept.
TEST_F(DbServer, StartRemovesOnlyTheSocketFoldersOfGoneServersAndKeepsItsFilesPrivate) {
    // Forking a child that exits at once and waiting for it yields a pid whose process is gone.
    // The child leaves by _exit, so it does not run the test program's exit handlers.
    const pid_t gone = ::fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const uid_t account = server_uid();
    // name, its server lock's text (none: no lock), owner, made an hour ago, removed
    struct Folder {
        std::string name;
        std::optional<std::string> lock;
        uid_t owner;
        bool old;
        bool removed;
    };
    // The first line holds the pid and the second the folder's own path. Passing getpid() makes a
    // lock whose process is alive, as this test is.
    const auto lock_of = [&](pid_t pid, const std::string& name) { return std::to_string(pid) + "\n" + (tmp() / name).string() + "\n"; };
    std::vector<Folder> folders = {
        {"merivane-pg-killed", lock_of(gone, "merivane-pg-killed"), account, false, true},
        {"merivane-pg-stopped", std::nullopt, account, true, true},
        {"merivane-pg-running", lock_of(::getpid(), "merivane-pg-running"), account, true, false},
        {"merivane-pg-starting", std::nullopt, account, false, false},
        // A starting server's lock, made a moment before the server writes its pid in it.
        {"merivane-pg-locking", "", account, false, false},
        {"merivane-pg-lock-never-written", "", account, true, true},
        {"other-pg-killed", lock_of(gone, "other-pg-killed"), account, true, false},
    };
    // Only root can give a folder to another account, so this case is added only then; its owner,
    // 0, differs from the server's account.
    if (::geteuid() == 0) folders.push_back({"merivane-pg-another-account", lock_of(gone, "merivane-pg-another-account"), 0, true, false});
    for (const auto& f : folders) {
        const fs::path path = tmp() / f.name;
        fs::create_directories(path);
        if (f.lock) std::ofstream(path / ".s.PGSQL.5432.lock") << *f.lock;
        // A group of -1 leaves the group unchanged.
        ASSERT_EQ(::chown(path.c_str(), f.owner, static_cast<gid_t>(-1)), 0);
        if (f.old) {
            // The folder is dated back last, because creating the lock inside it would set its
            // modification time to now again.
            const struct timespec an_hour_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), an_hour_ago, 0), 0);
        }
    }
    start();
    for (const auto& f : folders) EXPECT_EQ(fs::exists(tmp() / f.name), !f.removed) << f.name;

    for (const auto& [path, mode] : std::vector<std::pair<fs::path, mode_t>>{
             {storage(), 0700}, {storage() / "server.log", 0600}, {storage() / "initdb.log", 0600}}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        // The mask drops the file type but keeps the setuid, setgid and sticky bits, so one of
        // those set by mistake would fail too.
        EXPECT_EQ(st.st_mode & 07777, mode) << path;
        EXPECT_EQ(st.st_uid, account) << path;
    }
    stop();
}

// The server's socket is "<socket folder>/.s.PGSQL.5432", bound by a path of at most 107 bytes: a
// temporary folder of 100 leaves no room for it, and the program serves its database all the same.
TEST_F(DbServer, LongTemporaryFolderStillServesTheDatabase) {
    // Symbolic links are resolved first, so that the length computed here is that of the real
    // path.
    const fs::path base = fs::canonical(tmp());
    ASSERT_LT(base.native().size(), 90u) << base;
    // Subtracts one for the slash: a base of 40 bytes gets 59 letters, and 40 + 1 + 59 = 100. Even
    // directly in this folder the socket's path would take 100 + 1 + 13 = 114 bytes, over the 107.
    const fs::path long_tmp = base / std::string(100 - base.native().size() - 1, 't');
    ASSERT_EQ(long_tmp.native().size(), 100u);
    fs::create_directories(long_tmp);
    ::chmod(long_tmp.c_str(), 0755);
    start(long_tmp); // the probe answers ok
    const pid_t pg = server();
    ASSERT_GT(pg, 0);
    std::ifstream cmdline("/proc/" + std::to_string(pg) + "/cmdline");
    std::vector<std::string> args;
    // The kernel separates the arguments in cmdline with NUL bytes, hence the delimiter.
    for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
    // PostgreSQL takes its socket folder after -k, so the next argument is the folder the program
    // really chose.
    const auto flag = std::find(args.begin(), args.end(), "-k");
    ASSERT_TRUE(flag != args.end() && flag + 1 != args.end()) << "the server names no socket folder";
    const fs::path socket_dir = *(flag + 1);
    EXPECT_LE((socket_dir / ".s.PGSQL.5432").native().size(), 107u) << socket_dir;
    struct stat st {};
    // lstat does not follow links, so a symbolic link in place of the folder would be seen as
    // itself and fail the mode check.
    ASSERT_EQ(::lstat(socket_dir.c_str(), &st), 0) << socket_dir;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << socket_dir;
    EXPECT_EQ(st.st_uid, server_uid()) << socket_dir;
    EXPECT_TRUE(mutate("context.create", {{"id", "00000000-0000-4000-8000-0000000000d1"}, {"title", "Long"}, {"color", "#112233"}})
                    .contains("ok"));
    stop();
    // The folder may lie outside the test's root, where the fixture would not clear it, so the
    // program has to remove it itself.
    EXPECT_FALSE(fs::exists(socket_dir)) << "the program's stop leaves its socket folder";
}

} // namespace
} // namespace merivane::testing::db_server_recovery_test
