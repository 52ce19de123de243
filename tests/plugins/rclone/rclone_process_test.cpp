/*
 * Checks the life of an rclone daemon: finding its remote control (RC) address in its stderr,
 * starting it, calling it, stopping it and cleaning up after a failure. A start succeeds only when
 * the published address is loopback and the daemon's credentials, version and PID check out over
 * that address; the caller then gets a record that owns the child and its session folder. Some
 * tests run the real program, others a shell script that announces the port of a fake RC server,
 * so each probe's answer can be chosen. The settings' launch threads must outlive the daemon,
 * because it dies with its spawner.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "plugins/rclone/client/rc_client.hpp"
#include "plugins/rclone/connection/rclone_connection.hpp"
#include "plugins/rclone/process/rclone_process.hpp"
#include "plugins/rclone/process/rclone_spawn.hpp"
#include "rclone_test_support.hpp"
#include "support/http/http.hpp"
#include "support/process.hpp"
#include "support/random.hpp"
#include "support/rclone_fake_rc.hpp"
#include "testing/http_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"
#include "testing/threads.hpp"

namespace merivane::rclone {
namespace {

using namespace test_support;
using Json = nlohmann::json;

// Reads a file of the process under /proc, so the process must still be running. The kernel
// separates arguments and environment entries with NUL bytes; turning them into blanks lets a test
// search the command line as one string and split the environment with a stream.
std::string proc_text(pid_t pid, const char* what) {
    auto text = read_whole(std::filesystem::path("/proc") / std::to_string(pid) / what);
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

struct AddressMessageCase {
    const char* name;
    const char* msg;
    const char* result;  // the address, the error text, or nullptr when the message is passed over
};
void PrintTo(const AddressMessageCase& c, std::ostream* os) { *os << c.name; }

class AddressMessage : public ::testing::TestWithParam<AddressMessageCase> {};

TEST_P(AddressMessage, PublishesOnlyTheLoopbackAddress) {
    const auto& c = GetParam();
    // The result has two layers: an empty optional means that the message does not announce an
    // address, while a filled one holds either the address or the reason it was refused.
    auto published = rc_address_from_log_message(c.msg);
    if (!c.result) {
        EXPECT_FALSE(published.has_value());
        return;
    }
    ASSERT_TRUE(published.has_value());
    // One expected text serves both outcomes. A case expecting an address still fails on an error,
    // because the error text differs from the address.
    if (published->has_value()) EXPECT_EQ(published->value().text(), c.result);
    else EXPECT_EQ(published->error().message(), c.result);
}

std::vector<AddressMessage::ParamType> address_message_cases() {
    return {AddressMessageCase{"loopback", "Serving remote control on http://127.0.0.1:53682/", "127.0.0.1:53682"},
            AddressMessageCase{"ipv6_loopback", "Serving remote control on http://[::1]:5572/",
                               "rclone published a non-loopback RC address: [::1]:5572"},
            AddressMessageCase{"lan", "Serving remote control on http://192.168.0.5:5572/",
                               "rclone published a non-loopback RC address: 192.168.0.5:5572"},
            AddressMessageCase{"port_zero", "Serving remote control on http://127.0.0.1:0/",
                               "rclone published a non-loopback RC address: 127.0.0.1:0"},
            AddressMessageCase{"host_name", "Serving remote control on http://localhost:5572/",
                               "rclone published an invalid RC address"},
            AddressMessageCase{"no_final_slash", "Serving remote control on http://127.0.0.1:5572", nullptr},
            AddressMessageCase{"prefix_only", "Serving remote control on http:///", "rclone published an invalid RC address"},
            AddressMessageCase{"other", "Config file not found", nullptr}};
}
INSTANTIATE_TEST_SUITE_P(Cases, AddressMessage, ::testing::ValuesIn(address_message_cases()),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StderrDrain, PassesOverOtherLinesAndKeepsReadingAfterTheAddress) {
    int fds[2];
    // O_CLOEXEC keeps both ends out of any program started meanwhile; an inherited write end would
    // keep the drain from seeing the end of the pipe.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto slot = std::make_shared<RcAddressSlotState>();
    RcAddressReader reader(slot);
    // The reader stays with the test and the writer goes to the drain thread; the two share the
    // slot, through which the address is handed over.
    std::thread drain([fd = fds[0], writer = RcAddressWriter(slot)]() mutable { rclone_stderr_drain(fd, std::move(writer)); });
    // Each line before the last lacks something: it is not JSON, has no msg, has an address
    // without the final slash, has a msg that is not a string, or has text after the object. Only
    // port 5555 may come out; 4242 would mean that the trailing "x" had been ignored.
    const std::string lines = "plain text\n{\"level\":\"notice\"}\n{\"msg\":\"Serving remote control on http://127.0.0.1:1\"}\n"
                              "{\"msg\":5}\n{\"msg\":\"Serving remote control on http://127.0.0.1:4242/\"} x\n"
                              "{\"msg\":\"Serving remote control on http://127.0.0.1:5555/\"}\n";
    ASSERT_EQ(::write(fds[1], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    ASSERT_EQ(reader.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(5)), RcAddressReader::Wait::value);
    EXPECT_EQ(MUST(reader.take()).port, 5555);
    // Far more than a pipe holds: the drain must keep emptying it.
    const std::string chatter(1 << 20, 'x');
    // The 1,048,576 bytes contain no newline, so the drain also has to cope with a line that does
    // not end. This blocking write returns its full count only if the other side goes on reading.
    ASSERT_EQ(::write(fds[1], chatter.data(), chatter.size()), static_cast<ssize_t>(chatter.size()));
    ::close(fds[1]);
    // Returns because closing the last write end gave the drain its end of file.
    drain.join();
}

class RcloneDaemon : public ::testing::Test {
protected:
    ScratchDir data;
    ScratchDir scripts;
    // Declared after the folders: it needs the data path when it is built, and it is destroyed
    // before they are.
    RcloneProcessSettings settings = settings_in(data.path());
};

// The settings' launch threads are the daemon's spawner and drain: stopping them joins both, the
// daemon still running gets its parent-death signal, and no daemon starts after.
TEST_F(RcloneDaemon, StoppingTheLaunchThreadsJoinsThemAndEndsTheirDaemon) {
    using ::merivane::testing::process_thread_count;
    using ::merivane::testing::threads_named;
    const auto launch_threads_gone = [] { return threads_named("rclone-spawner") == 0 && threads_named("rclone-stderr") == 0; };
    // Threads are counted by name across the whole process, so leftovers from an earlier test
    // would spoil the counts below.
    ASSERT_TRUE(testing::poll_until(launch_threads_gone)) << "an earlier daemon's launch threads are still running";
    // Taken before the start, so that any thread left behind shows up, whatever its name.
    const auto before = process_thread_count();

    auto process = start_rclone_process(settings, "user-1");
    ASSERT_TRUE(process.has_value()) << process.error().render();
    EXPECT_EQ(threads_named("rclone-spawner"), 1u);
    EXPECT_EQ(threads_named("rclone-stderr"), 1u);

    settings.launch_threads->stop();
    EXPECT_TRUE(testing::poll_until(launch_threads_gone));
    EXPECT_TRUE(testing::poll_until([&] { return process_thread_count() == before; }))
        << process_thread_count() << " threads, " << before << " before";
    // Linux sends the parent-death signal when the thread that created the child ends, not when
    // the whole process does. Stopping the spawner is therefore enough to end the daemon while
    // this test goes on.
    auto ended = (*process)->child.wait_exited_for(std::chrono::seconds(10));
    ASSERT_TRUE(ended.has_value()) << ended.error().render();
    EXPECT_TRUE(*ended) << "the daemon outlived its spawner";

    auto again = start_rclone_process(settings, "user-1");
    ASSERT_FALSE(again.has_value());
    EXPECT_NE(again.error().render().find("the rclone spawner has stopped"), std::string::npos) << again.error().render();
    // The refused second start must not leave a folder of its own behind.
    EXPECT_EQ(session_dirs_in(data.path()), 1) << "only the first daemon's folder, which its record still holds";
}

TEST_F(RcloneDaemon, RealDaemonIsReadyOnLoopbackAndStopsOnQuit) {
    testing::LogCapture logs;
    auto process = start_rclone_process(settings, "user-1");
    ASSERT_TRUE(process.has_value()) << process.error().render();
    const pid_t pid = (*process)->child.pid();
    // PID, password and session path are copied here because the stop below takes over the record,
    // and they are still needed afterwards.
    const std::string password((*process)->rc_password.view());
    EXPECT_EQ(password.size(), 64u);
    EXPECT_EQ(password.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ((*process)->rc_addr.octets, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
    // The daemon is asked for port 0 and the system picks a free one, so the real port can only
    // come from what the daemon announces.
    EXPECT_NE((*process)->rc_addr.port, 0);
    const auto session = (*process)->session_dir;
    EXPECT_TRUE(std::filesystem::is_directory(session / "cache"));
    EXPECT_TRUE(std::filesystem::is_directory(session / "tmp"));
    EXPECT_EQ(session.parent_path(), data.path() / "rclone");

    // Arguments as fixed, the environment cleared but for the credentials (and TMPDIR), the
    // password nowhere but there.
    const auto cmdline = proc_text(pid, "cmdline");
    // The search needs the arguments in exactly this order, joined by the blanks that proc_text
    // puts in place of NULs.
    EXPECT_NE(cmdline.find("rcd --rc-addr 127.0.0.1:0 --config= --cache-dir " + (session / "cache").string() +
                           " --temp-dir " + (session / "tmp").string() +
                           " --ask-password=false --log-level=NOTICE --use-json-log --no-console"),
              std::string::npos)
        << cmdline;
    EXPECT_EQ(cmdline.find(password), std::string::npos);
    // Any process of the same user can read /proc environ, but the command line is open to others
    // as well; that is why the password may stand in the first and not in the second.
    std::istringstream environ(proc_text(pid, "environ"));
    std::vector<std::string> names;
    for (std::string entry; environ >> entry;) names.push_back(entry.substr(0, entry.find('=')));
    // TMPDIR may or may not be set, so it is taken out before the exact comparison. What remains
    // must be the two credentials in this order.
    std::erase(names, "TMPDIR");
    EXPECT_EQ(names, (std::vector<std::string>{"RCLONE_RC_USER", "RCLONE_RC_PASS"}));

    // Without the password, or with another, the daemon refuses.
    const std::string url = "http://" + (*process)->rc_addr.text() + "/rc/noopauth";
    http::Request anonymous{.method = "POST", .url = url};
    // A proxy set in the test's environment must not come between this request and the loopback
    // address.
    anonymous.use_proxy = false;
    auto refused = http::send(anonymous);
    // A 401 is an answer like any other: the call itself succeeds and the status carries the
    // refusal.
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->status, 401);
    auto stranger = MUST(RcClient::create((*process)->rc_addr, SecretText(std::string(64, '0')), settings.launch_threads->requests()));
    // rc_call_with_status hands back the HTTP status, so the refusal can be told apart from a call
    // that failed to get through.
    EXPECT_EQ(MUST(rc_call_with_status(stranger, RcEndpoint::RcNoopauth, std::nullopt)).status, 401);

    // A real job through the client: a listing of a local folder with a filters file.
    std::filesystem::create_directories(data.path() / "tree" / "sub");
    std::ofstream(data.path() / "tree" / "sub" / "a.txt") << "a";
    std::ofstream(data.path() / "filters.txt") << "- *.tmp\n";
    auto client = MUST(RcClient::create((*process)->rc_addr, (*process)->rc_password, settings.launch_threads->requests()));
    auto [sender, slot] = cancel_channel();
    // The filter excludes only *.tmp, so nothing in this tree is left out.
    auto listed = rc_list_recursive(client, Json((data.path() / "tree").string()), (data.path() / "filters.txt").string(),
                                    false, slot);
    ASSERT_TRUE(listed.has_value()) << listed.error().render();
    ASSERT_TRUE(listed->has_value());
    // The folder "sub" and the file "sub/a.txt" make two entries; directories are listed as well
    // as files.
    EXPECT_EQ((*listed)->list.size(), 2u);

    // Must run before the stop, while the session folder still exists to be searched.
    EXPECT_FALSE(any_file_contains(data.path(), password));
    ASSERT_TRUE(stop_rclone_process(std::move(*process), settings).has_value());
    EXPECT_TRUE(logs.contains("info [rclone] process stopped"));
    // The daemon has to go because it was asked to quit, without being killed after the stop
    // timeout.
    EXPECT_FALSE(logs.contains("force-stop"));
    EXPECT_FALSE(logs.contains(password));
    EXPECT_FALSE(process::alive(pid));
    EXPECT_FALSE(std::filesystem::exists(session));
    // A stop removes the session's own folder but leaves the shared parent for later sessions.
    EXPECT_TRUE(std::filesystem::is_directory(data.path() / "rclone"));
}

TEST_F(RcloneDaemon, AccessTokenStaysOutOfLogsCommandLinesAndDataFiles) {
    testing::LogCapture logs;
    // The library's server: every request refused, so the jobs fail after rclone used the token.
    testing::HttpServer library([](const testing::HttpServer::Received&) {
        return testing::HttpServer::Reply{404, {}, "{}"};
    });
    auto process = MUST(start_rclone_process(settings, "user-1"));
    // Random for each run, so a match in a file or a log can only come from this run's token.
    const std::string marker = "marker-" + random::hex_token(8) + "-token";
    // Filled in directly rather than parsed from an answer, so the checks on the service URL do
    // not apply and it can name the local server.
    const RcloneConnection connection{"seafile", library.base_url() + "/", "u@example.com",
                                      MUST(wire::Uuid::parse("0f8fad5bd9cb469fa16570867728950e")), "O'Lib"};
    const auto fs = rclone_remote_config(connection, marker, "merivane/v1/contexts/x");
    auto client = MUST(RcClient::create(process->rc_addr, process->rc_password, settings.launch_threads->requests()));
    auto [sender, slot] = cancel_channel();
    auto probe = rc_probe_path(client, fs, ".merivane-sync/RCLONE_TEST", slot);
    EXPECT_FALSE(probe.has_value());
    std::ofstream(data.path() / "filters.txt") << "- *.tmp\n";
    auto listing = rc_list_recursive(client, fs, (data.path() / "filters.txt").string(), true, slot);
    EXPECT_FALSE(listing.has_value());
    // Without a request at the library the absence of the token would prove nothing, since rclone
    // might not have used it.
    EXPECT_GT(library.request_count(), 0u);

    EXPECT_EQ(proc_text(process->child.pid(), "cmdline").find(marker), std::string::npos);
    // Searched twice: here while the session folder is present, and again after the stop for
    // whatever stays in the data folder.
    EXPECT_FALSE(any_file_contains(data.path(), marker));
    ASSERT_TRUE(stop_rclone_process(std::move(process), settings).has_value());
    EXPECT_FALSE(logs.contains(marker));
    EXPECT_FALSE(any_file_contains(data.path(), marker));
}

TEST_F(RcloneDaemon, SurvivesTheEndOfTheThreadThatStartedIt) {
    std::optional<Result<std::unique_ptr<RcloneProcess>>> started;
    // The thread is joined before the daemon is looked at. Had it been the daemon's creator, its
    // end would have set off the parent-death signal; the spawner thread exists to take that role.
    std::thread([&] { started = start_rclone_process(settings, "user-1"); }).join();
    ASSERT_TRUE(started->has_value()) << started->error().render();
    auto& process = **started;
    auto client = MUST(RcClient::create(process->rc_addr, process->rc_password, settings.launch_threads->requests()));
    // A correct reply and an empty try_wait() together show that the daemon is both serving and
    // not yet exited.
    EXPECT_EQ(MUST(rc_call_with_status(client, RcEndpoint::RcNoopauth, std::nullopt)).status, 200);
    EXPECT_FALSE(MUST(process->child.try_wait()).has_value());
    ASSERT_TRUE(stop_rclone_process(std::move(process), settings).has_value());
}

TEST_F(RcloneDaemon, ReleasingARecordKillsItsDaemonAndRemovesItsFolder) {
    auto process = MUST(start_rclone_process(settings, "user-1"));
    const pid_t pid = process->child.pid();
    const auto session = process->session_dir;
    // Drops the record without a stop. The checks that follow do not poll, so the daemon must be
    // dead and its folder removed by the time reset() returns.
    process.reset();
    EXPECT_FALSE(process::alive(pid));
    EXPECT_FALSE(std::filesystem::exists(session));
}

TEST_F(RcloneDaemon, StoppingAnExitedDaemonTerminatesNothing) {
    testing::LogCapture logs;
    auto process = MUST(start_rclone_process(settings, "user-1"));
    ::kill(process->child.pid(), SIGKILL);
    // A wait of 0 ms only asks whether the child has exited. Polling until it has makes sure that
    // the stop meets a dead daemon, not one still dying.
    ASSERT_TRUE(testing::poll_until([&] { return MUST(process->child.wait_exited_for(std::chrono::milliseconds(0))); }));
    ASSERT_TRUE(stop_rclone_process(std::move(process), settings).has_value());
    EXPECT_TRUE(logs.contains("info [rclone] process stopped"));
    // A daemon that has already exited counts as stopped, so no kill may be reported.
    EXPECT_FALSE(logs.contains("force-stop"));
    EXPECT_EQ(session_dirs_in(data.path()), 0);
}

TEST_F(RcloneDaemon, ADaemonIgnoringQuitIsKilledAfterTheStopTimeout) {
    // Readiness against a fake remote control whose core/pid names the script; core/quit is
    // answered but changes nothing.
    testing::FakeRcServer fake("");
    const auto pid_file = scripts.path() / "pid";
    fake.on_json("rc/noopauth", Json::object());
    fake.on_json("core/version", {{"version", std::string(rclone_expected_version())}});
    // Reads the file at each call because the script writes it only once it runs. The PID must
    // match the child's or the start would fail.
    fake.on("core/pid", [&](const Json&, int) { return testing::FakeRcServer::json_reply({{"pid", std::stoi(read_whole(pid_file))}}); });
    fake.on_json("core/quit", Json::object());
    settings.executable = [&]() -> Result<std::filesystem::path> {
        // The shell writes its own PID, announces the fake server's port and then becomes sleep.
        // exec keeps the PID, so the number in the file is also that of the child being watched.
        // The 600 seconds far exceed the test, so it will not end by itself.
        return write_script(scripts.path(), "stubborn",
                            "echo $$ > " + pid_file.string() + "\n" + serving_line("127.0.0.1:" + std::to_string(fake.port())) +
                                "exec /bin/sleep 600\n");
    };
    settings.stop_timeout = std::chrono::milliseconds(300);
    testing::LogCapture logs;
    auto process = start_rclone_process(settings, "user-1");
    ASSERT_TRUE(process.has_value()) << process.error().render();
    const pid_t pid = (*process)->child.pid();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(stop_rclone_process(std::move(*process), settings).has_value());
    // The daemon must be given its 300 ms before it is killed; the bound is set at 250 to leave
    // room for timer and clock differences.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
    // Shows that the kill came after a request to quit and did not replace it.
    EXPECT_EQ(fake.calls_of("core/quit").size(), 1u);
    EXPECT_TRUE(logs.contains("warning [rclone] process required force-stop"));
    EXPECT_FALSE(logs.contains("failed to await graceful shutdown"));
    EXPECT_FALSE(process::alive(pid));
    EXPECT_EQ(session_dirs_in(data.path()), 0);
}

// One start that must fail, described by what the script prints and what each probe answers.
struct FailedStartCase {
    const char* name;
    // The script's body after the pid is written; PORT stands for the fake server's port.
    const char* script;
    const char* noopauth;  // "401", "503" or "ok"
    // Text the fake server reports as its version. The cases with "v" fail before it matters: were
    // it looked at, the error would be the one about an unexpected version.
    const char* version;
    bool wrong_pid;
    const char* error;  // expected message; "PID" for the mismatch text built from the pids
    // Also right: the deadline may fall while a probe is in flight.
    const char* or_error = nullptr;
};
void PrintTo(const FailedStartCase& c, std::ostream* os) { *os << c.name; }

// Joins the daemon fixture with a parameter, so that TEST_P gets the folders and settings of
// RcloneDaemon.
class FailedStart : public RcloneDaemon, public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(FailedStart, LeavesNoDaemonAndNoSessionFolder) {
    const auto& c = GetParam();
    testing::FakeRcServer fake("");
    const auto pid_file = scripts.path() / "pid";
    fake.on("rc/noopauth", [&c](const Json&, int) {
        const std::string mode = c.noopauth;
        if (mode == "ok") return testing::FakeRcServer::json_reply(Json::object());
        // Any mode other than "ok" is read as a number, so "401" becomes the status 401.
        return testing::FakeRcServer::text_reply("{}", std::stoi(mode));
    });
    // "=" stands for the version this build accepts.
    fake.on_json("core/version", {{"version", std::string(c.version) == "=" ? std::string(rclone_expected_version()) : c.version}});
    fake.on("core/pid", [&](const Json&, int) {
        const int pid = std::stoi(read_whole(pid_file));
        // Moves the PID by 100000 in the mismatch case, so it cannot equal the child's.
        return testing::FakeRcServer::json_reply({{"pid", c.wrong_pid ? pid + 100000 : pid}});
    });
    std::string body = c.script;
    if (auto at = body.find("PORT"); at != std::string::npos) body.replace(at, 4, std::to_string(fake.port()));
    settings.executable = [&]() -> Result<std::filesystem::path> {
        // The PID is written ahead of the case's own commands, so the file exists even when the
        // script exits at once; the checks at the end rely on that.
        return write_script(scripts.path(), "stand-in", "echo $$ > " + pid_file.string() + "\n" + body);
    };
    // Bounds how long a start keeps trying. The 503 case uses all of it, because that status is
    // retried until the deadline.
    settings.ready_timeout = std::chrono::milliseconds(700);
    auto process = start_rclone_process(settings, "user-1");
    ASSERT_FALSE(process.has_value());
    std::string expected = c.error;
    // The PIDs are known only after the script has run, so this message is put together here. For
    // a child 4321 it reads "child=4321, rc=104321".
    if (expected == "PID") {
        const int pid = std::stoi(read_whole(pid_file));
        expected = "rclone PID mismatch: child=" + std::to_string(pid) + ", rc=" + std::to_string(pid + 100000);
    }
    // Switches to the second text only if that is what came back, so any other message is still
    // compared with the first.
    if (c.or_error && process.error().message() == c.or_error) expected = c.or_error;
    EXPECT_EQ(process.error().message(), expected) << process.error().render();
    EXPECT_FALSE(process::alive(std::stoi(read_whole(pid_file))));
    EXPECT_EQ(session_dirs_in(data.path()), 0);
}

std::vector<FailedStart::ParamType> failed_start_cases() {
    // Each case gets past the checks that come before its own: other_pid, for one, needs accepted
    // credentials and the accepted version to reach the PID comparison. The script that exits with
    // 3 is reported as a closed stderr, not by its exit code. A 401 is final, whereas a 503 is
    // tried again, so it ends either with the last status or with the timeout, depending on where
    // the deadline falls.
    return {FailedStartCase{"non_loopback_address", "echo '{\"msg\":\"Serving remote control on http://192.168.0.5:5572/\"}' >&2\nexec /bin/sleep 600\n",
                            "ok", "=", false, "rclone published a non-loopback RC address: 192.168.0.5:5572"},
            FailedStartCase{"exits_before_address", "echo 'not json' >&2\nexit 3\n", "ok", "v", false,
                            "rclone stderr closed before publishing the RC address"},
            FailedStartCase{"rejected_credentials",
                            "echo '{\"msg\":\"Serving remote control on http://127.0.0.1:PORT/\"}' >&2\nexec /bin/sleep 600\n", "401",
                            "v", false, "rclone RC rejected its generated credentials"},
            FailedStartCase{"unavailable_until_the_deadline",
                            "echo '{\"msg\":\"Serving remote control on http://127.0.0.1:PORT/\"}' >&2\nexec /bin/sleep 600\n", "503",
                            "v", false, "rclone RC returned HTTP 503 Service Unavailable", "rclone startup timed out"},
            FailedStartCase{"other_version",
                            "echo '{\"msg\":\"Serving remote control on http://127.0.0.1:PORT/\"}' >&2\nexec /bin/sleep 600\n", "ok",
                            "v1.75.0", false, "unexpected rclone runtime version: v1.75.0"},
            FailedStartCase{"version_in_other_case",
                            "echo '{\"msg\":\"Serving remote control on http://127.0.0.1:PORT/\"}' >&2\nexec /bin/sleep 600\n", "ok",
                            "V1.60.1-dev", false, "unexpected rclone runtime version: V1.60.1-dev"},
            FailedStartCase{"other_pid",
                            "echo '{\"msg\":\"Serving remote control on http://127.0.0.1:PORT/\"}' >&2\nexec /bin/sleep 600\n", "ok",
                            "=", true, "PID"}};
}
INSTANTIATE_TEST_SUITE_P(Cases, FailedStart, ::testing::ValuesIn(failed_start_cases()),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RcloneDaemon, MissingProgramIsNamed) {
    // The path lies in a folder that exists, but nothing is written there, so only the program
    // itself is missing.
    settings.executable = [&]() -> Result<std::filesystem::path> { return scripts.path() / "absent"; };
    auto process = start_rclone_process(settings, "user-1");
    ASSERT_FALSE(process.has_value());
    EXPECT_EQ(process.error().message(), "packaged binary is missing: " + (scripts.path() / "absent").string());
}

// The program killed outright: its daemon must die with it (parent-death signal).
TEST(RcloneDaemonDeathTest, NoDaemonOutlivesAKilledProgram) {
    // In this style GoogleTest runs the test binary anew for the death test instead of only
    // forking, which suits a process that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child re-runs this test from the start: it takes the parent's folder from the environment.
    constexpr const char* kDirVariable = "MERIVANE_RCLONE_DEATH_TEST_DIR";
    // Filled only in the parent, so the folder has a single owner; the child borrows the path and
    // must not remove it.
    std::optional<ScratchDir> own;
    std::filesystem::path dir;
    if (const char* given = std::getenv(kDirVariable)) {
        dir = given;
    } else {
        own.emplace();
        dir = own->path();
        ::setenv(kDirVariable, dir.c_str(), 1);
    }
    // Both processes work out the same path, which is how the daemon's PID gets from the child to
    // the parent.
    const auto pid_file = dir / "daemon.pid";
    // The child starts a daemon, notes its PID and kills itself. The flush is needed because
    // SIGKILL runs no destructors and would lose buffered text; for the same reason no cleanup
    // code can end the daemon, only the kernel's signal. A failed start leaves with code 2, which
    // does not match the expected signal and fails the test.
    EXPECT_EXIT(
        {
            auto process = start_rclone_process(settings_in(dir), "user-1");
            if (!process) std::_Exit(2);
            std::ofstream(pid_file) << (*process)->child.pid() << std::flush;
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    ::unsetenv(kDirVariable);
    const pid_t pid = std::stoi(read_whole(pid_file));
    // Polled because the daemon dies on its own a moment after its parent, and this process cannot
    // wait for it as for a child.
    EXPECT_TRUE(testing::poll_until([&] { return !process::alive(pid); }));
}

TEST(ChildExitText, NamesCodeOrSignal) {
    // The first field chooses the wording and the second is the number: {false, 3} is an exit
    // code, {true, 9} a signal.
    EXPECT_EQ((ChildExit{false, 3}).text(), "exit code: 3");
    EXPECT_EQ((ChildExit{true, 9}).text(), "signal: 9");
}

} // namespace
} // namespace merivane::rclone
