/*
 * Drives the updater's download step against a local HTTP feed. A test serves a signed release,
 * runs a check to make it available, starts the download and polls the state until it has settled.
 * Refusals known at once are returned by `download_update`, while later failures show up as
 * `error` in the state, with the status back at "available". Success leaves a staging folder that
 * lives as long as the updater's prepared installation.
 */
#include "updater/updater_fixture.hpp"

namespace merivane::updater::testing {
namespace {

using Reply = merivane::testing::HttpServer::Reply;
using Received = merivane::testing::HttpServer::Received;
using namespace std::chrono_literals;

// Keeps a feed's reply waiting until opened; `OpenOnExit` opens it before the feed is stopped.
struct StallingFeedHold {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;

    // Returns once opened or when the limit passes, so a feed thread can't hang forever. The
    // predicate covers a release that came before the wait as well as spurious wake-ups.
    void wait(std::chrono::seconds limit) {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, limit, [&] { return open; });
    }
    void release() {
        {
            // The flag changes under the lock; otherwise a waiter that had just seen it false
            // could miss the notification and sleep until its limit.
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
    // As a destructor it also runs when a failed ASSERT returns early. Declare it after the hold
    // it refers to, so that it is destroyed first.
    struct OpenOnExit {
        StallingFeedHold& hold;
        ~OpenOnExit() { hold.release(); }
    };
};

class UpdateDownload : public UpdaterFixture {
protected:
    // The package's bytes, not its path: they are signed, served and compared with the staged
    // file.
    std::string package;

    void SetUp() override {
        UpdaterFixture::SetUp();
        auto built = build_msi(tmp.root() / "msi", {.version = "9.9.9"});
        ASSERT_TRUE(built) << built.error().render();
        package = *built;
    }

    // Any status other than these two counts as settled, including the one before a download
    // starts, so call this only after `download_update` has succeeded. It gives false if polling
    // runs out of time.
    bool settled(const Updater& u) {
        return merivane::testing::poll_until([&] {
            auto s = state_of(u)["status"];
            return s != "downloading" && s != "preparing";
        });
    }
};

TEST_F(UpdateDownload, RunningProgramThatIsNotTheInstalledProductIsRefused) {
    serve_release("9.9.9", package, key.sign(package));
    auto u = make_updater();
    ASSERT_TRUE(u->run_update_check(false));
    // Nothing was registered as installed, which is the only thing this setup lacks. The refusal
    // comes straight from the call and the release stays available.
    EXPECT_EQ(failure_kind(u->download_update()), UpdateError::NotInstalled);
    EXPECT_EQ(state_of(*u)["status"], "available");
}

TEST_F(UpdateDownload, PackageSignedByAnotherKeyUnderTheConfiguredKeyIdIsDroppedUnstaged) {
    // The impostor shares the key id, so looking up the key by id can't expose it; only checking
    // the signature itself can.
    TestKey impostor(key.key_id());
    serve_release("9.9.9", package, impostor.sign(package));
    register_installed();
    auto u = make_updater();
    ASSERT_TRUE(u->run_update_check(false));
    ASSERT_TRUE(u->download_update());
    ASSERT_TRUE(settled(*u));
    auto size = static_cast<std::uint64_t>(package.size());
    auto state = state_of(*u);
    EXPECT_EQ(state["status"], "available");
    EXPECT_EQ(state["error"], "invalid_artifact");
    // The whole body was received before the package was refused, so the counters show the full
    // size although nothing was staged.
    EXPECT_EQ(state["downloaded"], size);
    EXPECT_EQ(state["total"], size);
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_FALSE(u->has_prepared_install());
}

TEST_F(UpdateDownload, VerifiedPackageIsStagedWithTheHelperAndTheOwnerLock) {
    for (bool prehashed : {true, false}) {
        SCOPED_TRACE(prehashed ? "pre-hashed" : "legacy");
        serve_release("9.9.9", package, key.sign(package, prehashed));
        std::error_code ec;
        // Clears the registration left by the first round before `register_installed` runs again;
        // the error code keeps a failed removal from throwing.
        std::filesystem::remove(platform::installer::products_file(data), ec);
        register_installed();
        auto u = make_updater();
        ASSERT_TRUE(u->run_update_check(false));
        ASSERT_TRUE(u->download_update());
        ASSERT_TRUE(settled(*u));
        auto state = state_of(*u);
        EXPECT_EQ(state["status"], "ready") << state.dump();
        EXPECT_EQ(state["error"], nullptr);
        ASSERT_TRUE(u->has_prepared_install());
        auto folders = staging_folders();
        // Must stop the test on a mismatch, since the next line indexes the first folder.
        ASSERT_EQ(folders.size(), 1u);
        auto folder = folders[0];
        EXPECT_TRUE(folder.filename().string().starts_with("update-"));
        EXPECT_EQ(files::read_text(folder / "update.msi").value(), package);
        EXPECT_EQ(files::read_text(folder / "merivane_updater").value(), std::string(helper_image()));
        // The staging folder is owned: a clean-up leaves it alone.
        ASSERT_TRUE(cleanup_update_staging(data / "windows-update-staging"));
        EXPECT_TRUE(std::filesystem::exists(folder));
        u.reset(); // dropping the prepared installation removes the folder
        EXPECT_FALSE(std::filesystem::exists(folder));
    }
}

TEST_F(UpdateDownload, BodyBeyondTheCapWithoutALengthIsANetworkFailure) {
    serve_release("9.9.9", package, key.sign(package));
    register_installed();
    auto s = services(settings());
    // The cap has to be set before `create` takes the services, and it must be smaller than the
    // package for the test to mean anything.
    s.max_download = 1000;
    auto u = Updater::create(std::move(s));
    u->enable();
    u->windows_updater_init();
    ASSERT_TRUE(u->run_update_check(false));
    // Replaced only after the check, which still needs the feed to answer with the release.
    feed->set_handler([this](const Received&) {
        Reply r; // no Content-Length: the body ends with the connection
        r.stream = [this](const std::function<bool(std::string_view)>& write) { write(package); };
        return r;
    });
    ASSERT_TRUE(u->download_update());
    ASSERT_TRUE(settled(*u));
    auto state = state_of(*u);
    EXPECT_EQ(state["error"], "network");
    EXPECT_EQ(state["total"], nullptr);
    // An upper bound and not an exact number, because how much was counted when the cap was hit
    // depends on how the body was split into reads.
    EXPECT_LE(state["downloaded"].get<std::uint64_t>(), 1000u);
    EXPECT_TRUE(staging_folders().empty());
}

TEST_F(UpdateDownload, CancellationDuringTheDownloadLeavesTheReleaseAvailable) {
    serve_release("9.9.9", package, key.sign(package));
    register_installed();
    auto u = make_updater();
    ASSERT_TRUE(u->run_update_check(false));
    std::mutex gate_mutex;
    std::condition_variable gate_cv;
    bool go = false;
    // Sends 100 bytes and then holds the rest, so that the cancellation lands in the middle of a
    // transfer whose full length was announced.
    feed->set_handler([&](const Received&) {
        Reply r;
        r.declared_length = static_cast<long long>(package.size());
        r.stream = [&](const std::function<bool(std::string_view)>& write) {
            write(std::string_view(package).substr(0, 100));
            std::unique_lock lock(gate_mutex);
            // The limit frees the feed's thread even if the test returns before opening the gate.
            gate_cv.wait_for(lock, 5s, [&] { return go; });
            write(std::string_view(package).substr(100));
        };
        return r;
    });
    ASSERT_TRUE(u->download_update());
    // Waiting for exactly 100 bytes proves that the transfer is running and paused at the gate
    // before it is cancelled.
    ASSERT_TRUE(merivane::testing::poll_until([&] { return state_of(*u)["downloaded"] == 100; }));
    EXPECT_TRUE(u->cancel_update_download().has_value());
    {
        std::lock_guard lock(gate_mutex);
        go = true;
    }
    gate_cv.notify_all();
    ASSERT_TRUE(settled(*u));
    auto state = state_of(*u);
    EXPECT_EQ(state["status"], "available");
    EXPECT_EQ(state["error"], nullptr);
    // The count stays at 100 although the gate was opened afterwards: bytes following the
    // cancellation are not counted.
    EXPECT_EQ(state["downloaded"], 100);
    EXPECT_TRUE(staging_folders().empty());
    // With no download left to cancel, the call is refused as busy.
    EXPECT_EQ(failure_kind(u->cancel_update_download()), UpdateError::Busy);
}

// A feed that promises a megabyte, sends a kilobyte and goes quiet: the transfer fails as a
// network error once nothing has moved for the stall limit, and the release is available again.
TEST_F(UpdateDownload, StalledTransferFailsAsANetworkErrorAndFreesTheUpdater) {
    serve_release("9.9.9", package, key.sign(package));
    register_installed();
    auto s = services(settings());
    // Far shorter than the feed's 60 second hold, so it is the updater's own limit that ends the
    // transfer.
    s.download_stall_timeout = 300ms;
    auto u = Updater::create(std::move(s));
    u->enable();
    u->windows_updater_init();
    ASSERT_TRUE(u->run_update_check(false));
    StallingFeedHold hold;
    StallingFeedHold::OpenOnExit open_on_exit{hold};
    feed->set_handler([&](const Received&) {
        Reply r;
        r.declared_length = 1'000'000;
        r.stream = [&](const std::function<bool(std::string_view)>& write) {
            write(std::string(1000, 'x'));
            hold.wait(60s);
        };
        return r;
    });
    ASSERT_TRUE(u->download_update());
    ASSERT_TRUE(settled(*u)) << "still " << state_of(*u).dump();
    auto state = state_of(*u);
    EXPECT_EQ(state["status"], "available");
    EXPECT_EQ(state["error"], "network");
    EXPECT_EQ(state["downloaded"], 1000);
    EXPECT_EQ(state["total"], 1'000'000);
    EXPECT_TRUE(staging_folders().empty());
    // Lets the waiting handler finish before the feed is used again. The release is then served
    // anew because the stalling handler had taken over the replies.
    hold.release();
    serve_release("9.9.9", package, key.sign(package));
    EXPECT_TRUE(u->run_update_check(false).has_value()) << "a later check is not busy";
    EXPECT_EQ(state_of(*u)["status"], "available");
}

TEST_F(UpdateDownload, DownloadNeedsAnAvailableRelease) {
    register_installed();
    auto u = make_updater();
    // Installed but never checked: without an available release the download is refused as busy.
    EXPECT_EQ(failure_kind(u->download_update()), UpdateError::Busy) << "idle";
}

} // namespace
} // namespace merivane::updater::testing
