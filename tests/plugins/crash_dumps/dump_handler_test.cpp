/*
 * Crashes a real child process in several ways and inspects the minidump it leaves behind. A test
 * flips the switch through the application, which changes the registry file; the child is given
 * that same file, arms itself or not, and crashes. The dump is then found by the child's pid and
 * its raw bytes are parsed by small helpers. The last test carries such a dump on through the
 * upload to a test collector.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "crash_dumps_fixture.hpp"
#include "monitoring/collector.hpp"
#include "monitoring/dump_upload.hpp"
#include "platform/crash/minidump_layout.hpp"
#include "monitoring/minidump.hpp"
#include "support/process.hpp"

namespace merivane::crash_dumps {
namespace {

namespace fs = std::filesystem;

struct ChildRun {
    pid_t pid = 0;
    int status = 0;
    std::string output;
};

class DumpHandler : public ::testing::Test, protected testing::CrashDumpsFixture {
protected:
    // Passing the child's path as the executable makes the application's switch change the
    // LocalDumps key named after the child program.
    DumpHandler() : CrashDumpsFixture(CRASH_CHILD_PATH) {}

    // Runs the child to its end and returns its pid, raw wait status and log. The three arguments
    // follow the order the child expects. If spawning or waiting fails, the status stays 0, which
    // WIFSIGNALED reads as a normal exit, so the caller's own assertion fails too.
    ChildRun crash(const std::string& mode) {
        process::Launch launch{.program = CRASH_CHILD_PATH,
                               .args = {(root / "machine-registry.json").string(), (root / "local").string(), mode},
                               .env = {"PATH=/usr/bin:/bin"},
                               .output = root / ("child-" + mode + ".log")};
        auto pid = process::spawn(launch);
        EXPECT_TRUE(pid.has_value());
        if (!pid) return {};
        auto status = process::wait_exit(*pid, std::chrono::seconds(20));
        EXPECT_TRUE(status.has_value());
        // The whole log: a panic's backtrace alone can pass the default tail's 2,000 bytes.
        return {*pid, status.value_or(0), process::file_tail(*launch.output, 1 << 20)};
    }

    // The pid keeps runs apart: pid 4242 gives local/wer-dumps/merivane.4242.dmp.
    fs::path dump_of(pid_t pid) const { return root / "local" / "wer-dumps" / ("merivane." + std::to_string(pid) + ".dmp"); }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Copies with memcpy because the offset need not be aligned, and reads in the host's byte
    // order. The caller must keep at + 4 within the data.
    static std::uint32_t get32(const std::string& d, std::size_t at) {
        std::uint32_t v = 0;
        std::memcpy(&v, d.data() + at, 4);
        return v;
    }
    // The data offset of the stream of that type.
    static std::optional<std::uint32_t> stream(const std::string& d, std::uint32_t type) {
        // The header holds the stream count at byte 8 and the directory's offset at byte 12. Each
        // directory entry takes 12 bytes: type, size, data offset. With a directory at 32, entry 2
        // starts at 56 and its data offset is read from 64.
        for (std::uint32_t i = 0; i < get32(d, 8); ++i) {
            auto entry = get32(d, 12) + i * 12;
            if (get32(d, entry) == type) return get32(d, entry + 8);
        }
        return std::nullopt;
    }
};

TEST_F(DumpHandler, SwitchedOnAFatalSignalLeavesADumpOfThisVersionAndTheSignalStillEndsTheChild) {
    auto on = app->call("set_crash_dumps_enabled", Json{{"enabled", true}});
    ASSERT_TRUE(on) << on.error().dump();
    EXPECT_EQ(*on, true);

    // A panic is expected to end in SIGABRT because the child does not catch it, so it terminates
    // and then aborts.
    struct Case {
        std::string mode;
        int signal;
    } cases[] = {{"segv", SIGSEGV}, {"fpe", SIGFPE}, {"abort", SIGABRT}, {"panic", SIGABRT}};
    for (const auto& c : cases) {
        auto started = std::chrono::system_clock::now();
        auto run = crash(c.mode);
        // The handler must not swallow the signal: a child that exited by itself, for instance
        // with its fallback code 3, fails here.
        ASSERT_TRUE(WIFSIGNALED(run.status)) << c.mode << ": " << process::describe_wait_status(run.status) << "\n" << run.output;
        EXPECT_EQ(WTERMSIG(run.status), c.signal) << c.mode;
        EXPECT_NE(run.output.find("armed"), std::string::npos) << run.output;

        auto path = dump_of(run.pid);
        ASSERT_TRUE(fs::exists(path)) << c.mode << ": no " << path;
        // Exactly 0600 is required, so any permission for group or others fails the check.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        std::string dump = read(path);
        auto version = monitoring::read_exe_version(dump);
        ASSERT_TRUE(version.has_value()) << c.mode << ": " << version.error().render();
        EXPECT_EQ(*version, (monitoring::ExeVersion{0, 7, 62, 0}));
        EXPECT_EQ(monitoring::release_for(*version), "merivane@0.7.62");

        auto stamp = monitoring::dump_time_stamp(dump);
        ASSERT_TRUE(stamp.has_value());
        auto started_s = std::chrono::duration_cast<std::chrono::seconds>(started.time_since_epoch()).count();
        // The stamp counts whole seconds, so one second of slack is left below. The upper bound of
        // 30 lies beyond the 20 seconds the child is given to end.
        EXPECT_GE(static_cast<long long>(*stamp), started_s - 1);
        EXPECT_LE(static_cast<long long>(*stamp), started_s + 30);

        // The first module is the executable, named in UTF-16.
        auto modules = stream(dump, platform::crash::minidump::kModuleListStream);
        ASSERT_TRUE(modules.has_value());
        // The module list opens with a 4-byte count, so the first record starts at + 4. Its name
        // field holds the offset of a string stored elsewhere in the dump: a 4-byte length, then
        // the characters.
        auto name = get32(dump, *modules + 4 + platform::crash::minidump::kModuleNameOffset);
        std::string child = CRASH_CHILD_PATH, utf16;
        // Adding a zero byte after each character gives little-endian UTF-16, which is right only
        // while the path is plain ASCII.
        for (char ch : child) utf16 += std::string{ch, '\0'};
        // The length counts bytes, not characters: a path of 10 characters gives 20.
        EXPECT_EQ(get32(dump, name), utf16.size());
        EXPECT_EQ(dump.substr(name + 4, utf16.size()), utf16);

        auto exception = stream(dump, platform::crash::minidump::kExceptionStream);
        ASSERT_TRUE(exception.has_value());
        // The exception record follows 8 bytes of thread id and padding and begins with the code,
        // which here carries the signal number.
        EXPECT_EQ(get32(dump, *exception + 8), static_cast<std::uint32_t>(c.signal)) << c.mode;
        auto frames = stream(dump, platform::crash::minidump::kReturnAddressStream);
        ASSERT_TRUE(frames.has_value());
        EXPECT_GT(get32(dump, *frames), 0u) << c.mode << ": no return addresses";
    }
    // Four runs leave four entries, so no run overwrote another's dump or left an extra file
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "local" / "wer-dumps"), fs::directory_iterator()), 4);
}

// Nothing flips the switch in this fixture's fresh hive, so the child must crash just as before
// but without a dump.
TEST_F(DumpHandler, SwitchedOffNoDumpIsWritten) {
    auto run = crash("segv");
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    EXPECT_NE(run.output.find("disarmed"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(dump_of(run.pid)));
}

class CrashToCollector : public DumpHandler, protected merivane::testing::CollectorFixture {};

TEST_F(CrashToCollector, ADumpOfACrashedChildReachesTheCollectorAndIsThenDeleted) {
    ASSERT_EQ(app->call("set_crash_dumps_enabled", Json{{"enabled", true}}).value(), true);
    auto run = crash("segv");
    auto path = dump_of(run.pid);
    ASSERT_TRUE(fs::exists(path));

    auto folder = root / "local" / "wer-dumps";
    // Young at first; eligible once a minute has passed.
    auto delay = monitoring::upload_pending_dumps(client, folder, folder / "rejected", monitoring::DumpSource::wer);
    // A value here is the time to wait before trying again. The request count of 0 shows that the
    // young dump was held back, not sent.
    ASSERT_TRUE(delay.has_value());
    EXPECT_LE(*delay, std::chrono::seconds(60));
    EXPECT_EQ(server.request_count(), 0u);

    // Passing a later time makes the dump old enough without sleeping. The nullopt then says that
    // nothing is left to wait for.
    auto later = std::chrono::system_clock::now() + std::chrono::minutes(2);
    EXPECT_EQ(monitoring::upload_pending_dumps(client, folder, folder / "rejected", monitoring::DumpSource::wer, later), std::nullopt);
    EXPECT_FALSE(fs::exists(path));
    ASSERT_EQ(server.request_count(), 1u);
    auto envelope = merivane::testing::parse_envelope(server.received()[0].body);
    ASSERT_TRUE(envelope.has_value());
    // The first item is the event, whose release comes from the version inside the dump; the
    // second is the dump itself as an attachment under its own file name.
    ASSERT_EQ(envelope->items.size(), 2u);
    EXPECT_EQ(Json::parse(envelope->items[0].payload)["release"], "merivane@0.7.62");
    EXPECT_EQ(envelope->items[1].header["filename"], path.filename().string());
    EXPECT_EQ(envelope->items[1].header["attachment_type"], "event.minidump");
}

} // namespace
} // namespace merivane::crash_dumps
