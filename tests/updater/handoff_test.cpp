#include <unistd.h>

#include "platform/updater/named_objects.hpp"
#include "testing/log_capture.hpp"
#include "platform/updater/processes.hpp"
#include "updater/updater_fixture.hpp"

namespace merivane::updater::testing {
namespace {

namespace pu = platform::updater;
using namespace std::chrono_literals;

// The whole journey in process: the test stands in for the ending application through a child
// that lives until the test closes its input, so that the helper has a parent to wait for.
class Handoff : public UpdaterFixture {
protected:
    int parent_input = -1;
    std::optional<pu::ProcessHandle> parent;
    std::shared_ptr<Updater> u;

    void SetUp() override {
        UpdaterFixture::SetUp();
        // Cleared here and again in TearDown, so that an exit code set by one test can't reach the
        // helper of another.
        env::unset("MERIVANE_MSIEXEC_EXIT_CODE");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        // With no arguments `cat` reads its input until end of file, so it lives exactly as long
        // as the test wants. Our copy of the read end is closed right after, since only the child
        // needs it.
        auto cat = pu::spawn_process({"/bin/cat", {}, std::nullopt, fds[0], -1});
        ::close(fds[0]);
        ASSERT_TRUE(cat);
        parent = std::move(*cat);
        parent_input = fds[1];

        auto package = build_msi(tmp.root() / "msi", {.version = "9.9.9"});
        ASSERT_TRUE(package);
        serve_release("9.9.9", *package, key.sign(*package));
        register_installed();
        auto s = services(settings());
        // The helper waits for this process to end. It can't be the test's own process, which has
        // to outlive the installation to check it.
        s.app_pid = parent->pid();
        u = Updater::create(std::move(s));
        u->enable();
        u->windows_updater_init();
        ASSERT_TRUE(u->run_update_check(false));
        ASSERT_TRUE(u->download_update());
        ASSERT_TRUE(merivane::testing::poll_until([&] { return state_of(*u)["status"] == "ready"; }, 10s))
            << state_of(*u).dump();
    }
    void TearDown() override {
        // Skipped after `end_parent`, which leaves -1 here; closing the same number twice could
        // hit an unrelated descriptor.
        if (parent_input >= 0) ::close(parent_input);
        if (parent) parent->terminate_and_reap();
        env::unset("MERIVANE_MSIEXEC_EXIT_CODE");
        UpdaterFixture::TearDown();
    }
    // Another updater over the same feed and package, made ready with changed services.
    std::shared_ptr<Updater> ready_updater(const std::function<void(UpdaterServices&)>& change) {
        auto s = services(settings());
        s.app_pid = parent->pid();
        // Applied after the process id is filled in, so that a case can replace that too.
        change(s);
        auto other = Updater::create(std::move(s));
        other->enable();
        other->windows_updater_init();
        // EXPECT is used because ASSERT can't return from a function that yields a value.
        EXPECT_TRUE(other->run_update_check(false));
        EXPECT_TRUE(other->download_update());
        EXPECT_TRUE(merivane::testing::poll_until([&] { return state_of(*other)["status"] == "ready"; }, 10s));
        return other;
    }
    void end_parent() {
        ::close(parent_input);
        parent_input = -1;
    }
    std::filesystem::path result_file() const { return std::filesystem::canonical(data) / "update-result-windows.json"; }
    // Empty when there is no file yet. Parsing has exceptions turned off, so polling while the
    // file is incomplete gives a discarded value and does not throw.
    std::optional<Json> result() const {
        auto text = files::read_text(result_file());
        if (!text) return std::nullopt;
        return Json::parse(*text, nullptr, false);
    }
    // A missing file gives an empty list, which lets callers poll for the first line without
    // checking that the file exists.
    std::vector<std::string> lines(const std::filesystem::path& p) const {
        std::vector<std::string> out;
        std::ifstream in(p);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
};

TEST_F(Handoff, HelperInstallsAfterTheCommitAndStartsTheProgramAgain) {
    // Noted before the hand-off, because the paths inside it are checked after the helper has
    // begun to work.
    auto folder = staging_folders().at(0);
    ASSERT_TRUE(u->apply_update_and_restart());
    EXPECT_TRUE(exit_started) << "the exit for the update began";
    EXPECT_EQ(state_of(*u)["status"], "installing");
    EXPECT_TRUE(pu::is_update_in_progress(identifier).value());

    u->install_prepared_update_on_exit();
    // The commit has two parts: the marker file, which permits the helper to install, and a
    // provisional result whose `exit_code` and `boot_id` are still null.
    EXPECT_EQ(files::read_text(folder / ".commit").value(), "install");
    EXPECT_EQ(result()->dump(), R"({"version":"9.9.9","error":null,"exit_code":null,"boot_id":null})");
    // Only now can the helper proceed, as it waits for the parent to end; by this time the commit
    // is already in place.
    end_parent();

    ASSERT_TRUE(merivane::testing::poll_until([&] { return !lines(install / "started.txt").empty(); }, 20s));
    EXPECT_EQ(lines(install / "started.txt"), std::vector<std::string>{"--app-log-level=debug"});
    auto written = result();
    ASSERT_TRUE(written);
    // The helper has replaced the provisional result: the exit code went from null to 0 and the
    // current boot id was filled in.
    EXPECT_EQ((*written)["error"], nullptr);
    EXPECT_EQ((*written)["exit_code"], 0);
    EXPECT_EQ((*written)["boot_id"], pu::read_boot_id().value());

    auto msi_log = lines(std::filesystem::canonical(data) / "logs" / "windows-updater-msi.log");
    // The log holds the command line with one argument per line, so order and quoting are compared
    // as well. The last line reports the exit code.
    std::vector<std::string> expected = {"msiexec",
                                         "/i",
                                         (folder / "update.msi").string(),
                                         "/passive",
                                         "/norestart",
                                         "MSIRESTARTMANAGERCONTROL=Disable",
                                         "AUTOLAUNCHAPP=\"\"",
                                         "INSTALLDIR=\"" + std::filesystem::canonical(install).string() + "\"",
                                         "/L*v",
                                         (std::filesystem::canonical(data) / "logs" / "windows-updater-msi.log").string(),
                                         "MainEngineThread is returning 0"};
    EXPECT_EQ(msi_log, expected);
    ASSERT_TRUE(merivane::testing::poll_until([&] { return !pu::is_update_in_progress(identifier).value(); }, 10s));
    // The helper is another process: it removes the package and logs the start on its own time.
    const auto updater_log = std::filesystem::canonical(data) / "logs" / "windows-updater.log";
    EXPECT_TRUE(merivane::testing::poll_until([&] { return !std::filesystem::exists(folder / "update.msi"); }, 10s));
    // The outcome is ignored on purpose: if time runs out, the checks below fail and print the
    // whole log.
    merivane::testing::poll_until([&] {
        auto text = files::read_text(updater_log);
        return text && text->find("version=9.9.9: application started, awaiting frontend confirmation\n") != std::string::npos;
    }, 10s);

    auto log = files::read_text(updater_log).value();
    EXPECT_NE(log.find("version=9.9.9: previous process exited\n"), std::string::npos) << log;
    EXPECT_NE(log.find("version=9.9.9: MSI exit=0\n"), std::string::npos) << log;
    EXPECT_NE(log.find("version=9.9.9: application started, awaiting frontend confirmation\n"), std::string::npos) << log;

    // The started program is still the old version: nothing was installed.
    auto next = make_updater();
    EXPECT_EQ(state_of(*next)["error"], "installation");
    EXPECT_TRUE(merivane::testing::poll_until([&] { return !std::filesystem::exists(folder); }))
        << "the next start cleans the unowned staging folder";
}

TEST_F(Handoff, RebootRequiredIsRecordedAndTheProgramIsNotStarted) {
    // 3010 is the Windows Installer code for success with a reboot required. It is set before the
    // helper starts, because a process gets its environment at launch.
    env::set("MERIVANE_MSIEXEC_EXIT_CODE", "3010");
    ASSERT_TRUE(u->apply_update_and_restart());
    u->install_prepared_update_on_exit();
    end_parent();
    ASSERT_TRUE(merivane::testing::poll_until(
        [&] {
            auto r = result();
            // Waits for the helper to finish as well as for the code; otherwise the absence of
            // "started.txt" could merely mean that it had not been written yet.
            return r && (*r)["exit_code"] == 3010 && !pu::is_update_in_progress(identifier).value();
        },
        20s))
        << (result() ? result()->dump() : "no result") << "\n"
        << files::read_text(std::filesystem::canonical(data) / "logs" / "windows-updater.log").value_or("");
    EXPECT_EQ((*result())["error"], "reboot_required");
    EXPECT_FALSE(std::filesystem::exists(install / "started.txt"));
}

TEST_F(Handoff, AnExitThatDidNotEndInOrderRestoresTheProgramWithoutInstalling) {
    auto folder = staging_folders().at(0);
    ASSERT_TRUE(u->apply_update_and_restart());
    // Changed between the two calls, so the helper is already waiting when the exit turns out
    // badly. No marker is written, and the result records "shutdown".
    orderly = false;
    u->install_prepared_update_on_exit();
    EXPECT_FALSE(std::filesystem::exists(folder / ".commit"));
    EXPECT_EQ(result()->dump(), R"({"version":"9.9.9","error":"shutdown","exit_code":null,"boot_id":null})");
    end_parent();
    // Without the marker the helper still starts the program once the parent has ended, so the
    // user is not left without it, but it never runs the installer.
    ASSERT_TRUE(merivane::testing::poll_until([&] { return !lines(install / "started.txt").empty(); }, 20s));
    EXPECT_EQ((*result())["error"], "shutdown") << "the helper keeps the recorded result";
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::canonical(data) / "logs" / "windows-updater-msi.log"));
    auto log = files::read_text(std::filesystem::canonical(data) / "logs" / "windows-updater.log").value();
    EXPECT_NE(log.find("version=9.9.9: no shutdown commit; restoring previous app without MSI\n"), std::string::npos) << log;
}

TEST_F(Handoff, ACommitWhoseHelperEndedRelaunchesTheProgramToWaitForThisOne) {
    auto folder = staging_folders().at(0);
    ASSERT_TRUE(u->apply_update_and_restart());
    // The helper dies before the commit; its end is awaited through its handle.
    auto helpers = pu::processes_in_folder(std::filesystem::canonical(folder), ::getpid());
    ASSERT_EQ(helpers.size(), 1u);
    // Opened before the kill so that the handle surely refers to this process. Waiting on it makes
    // the helper's end certain by the time the commit is tried.
    auto helper = pu::open_process(helpers[0]);
    ASSERT_TRUE(helper);
    ::kill(helpers[0], SIGKILL);
    ASSERT_TRUE(helper->wait(10s).value());
    u->install_prepared_update_on_exit();
    ASSERT_TRUE(merivane::testing::poll_until([&] { return !lines(install / "started.txt").empty(); }, 10s))
        << files::read_text(std::filesystem::canonical(data) / "logs" / "windows-updater.log").value_or("no recovery log");
    // One list element, as each start is recorded on one line with its arguments joined by spaces.
    // The extra argument makes the new program wait, because the current one has not ended yet.
    EXPECT_EQ(lines(install / "started.txt"), std::vector<std::string>{"--updater-wait-for-parent --app-log-level=debug"});
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(result()) << "a failed commit writes no result";
}

TEST_F(Handoff, AnExitThatIsNotForTheUpdateDropsThePreparedInstallation) {
    auto folder = staging_folders().at(0);
    // Set without `apply_update_and_restart`, so the exit is under way but not for the update. The
    // installation is then dropped together with its folder, and nothing is started.
    exit_started = true; // an ordinary exit
    u->install_prepared_update_on_exit();
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(u->has_prepared_install());
    EXPECT_FALSE(std::filesystem::exists(install / "started.txt"));
}

TEST_F(Handoff, AFailedHandOffKeepsThePreparedInstallationWithoutAHelper) {
    // `change` breaks one service before the updater is created, and `logged` is the text expected
    // after the common log prefix.
    struct Case {
        const char* name;
        std::function<void(UpdaterServices&)> change;
        const char* logged;
    };
    // The process id 0x3FFFFFFF is 1073741823, above the highest that Linux assigns. The timeout
    // of 2^33 is 8589934592 milliseconds, about 99 days and more than 32 bits can hold.
    std::vector<Case> cases = {
        // The helper cannot open a parent that does not exist and ends before it is ready.
        {"helper ends early", [](UpdaterServices& s) { s.app_pid = 0x3FFFFFFF; }, "helper exited before handoff: 1"},
        {"limit too large", [](UpdaterServices& s) { s.helper_ready_timeout = std::chrono::milliseconds(1ll << 33); },
         "Helper wait timeout is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto other = ready_updater(c.change);
        // Capturing starts once the updater is ready, so only messages from the hand-off are
        // searched.
        merivane::testing::LogCapture log;
        EXPECT_EQ(failure_kind(other->apply_update_and_restart()), UpdateError::Preparation);
        EXPECT_TRUE(log.contains(std::string("[updater] helper preflight failed: ") + c.logged));
        auto state = state_of(*other);
        EXPECT_EQ(state["status"], "ready");
        // The failure is reported beside a status that stays "ready": the package is kept, no exit
        // has begun and the user can try again.
        EXPECT_EQ(state["error"], "preparation");
        EXPECT_TRUE(other->has_prepared_install());
        EXPECT_FALSE(exit_started);
        // The cases share one identifier, so the next must not begin while this one still counts
        // as an update in progress.
        EXPECT_TRUE(merivane::testing::poll_until([&] { return !pu::is_update_in_progress(identifier).value(); }));
    }
}

TEST_F(Handoff, BlockingWorkKeepsTheInstallationReady) {
    // One running file operation is enough to refuse the restart. It is reset below so that the
    // second half tests the browser download alone.
    file_operations = 1;
    EXPECT_EQ(failure_kind(u->apply_update_and_restart()), UpdateError::Busy);
    EXPECT_EQ(state_of(*u)["status"], "ready");
    file_operations = 0;

    // A browser download lets the helper start, then sends it away again.
    downloads_active = true;
    EXPECT_EQ(failure_kind(u->apply_update_and_restart()), UpdateError::Busy);
    auto state = state_of(*u);
    EXPECT_EQ(state["status"], "ready");
    EXPECT_EQ(state["error"], "busy");
    EXPECT_FALSE(exit_started);
    // Polled because the dismissed helper takes its own time to end; the prepared installation
    // must survive that.
    ASSERT_TRUE(merivane::testing::poll_until([&] { return !pu::is_update_in_progress(identifier).value(); }));
    EXPECT_TRUE(u->has_prepared_install());
}

} // namespace
} // namespace merivane::updater::testing
