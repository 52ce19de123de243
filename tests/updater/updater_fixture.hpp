#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/installer/installer.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/random.hpp"
#include "support/task_threads.hpp"
#include "testing/http_server.hpp"
#include "testing/poll.hpp"
#include "updater/helper_image.hpp"
#include "updater/msi_builder.hpp"
#include "updater/test_keys.hpp"
#include "updater/updater.hpp"

namespace merivane::updater::testing {

// The kind an update call's failure carries; none for a success or a failure without a kind.
inline std::optional<UpdateError> failure_kind(const UpdateResult<>& r) {
    return r ? std::nullopt : update_error_kind(r.error());
}

// A private folder removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// An updater over a private data folder, a test key and an HTTPS feed. The running program is
// a copy of the fake application in "install" (registered as the installed product on demand),
// and the update-in-progress event and start-up mutex carry an identifier of their own.
class UpdaterFixture : public ::testing::Test {
protected:
    TempFolder tmp;
    TestKey key;
    std::unique_ptr<merivane::testing::HttpServer> feed = merivane::testing::HttpServer::https();
    std::string identifier = "com.merivane.test-" + random::hex_token(4);
    std::filesystem::path data = tmp.root() / "data";
    std::filesystem::path install = tmp.root() / "install";
    std::filesystem::path exe = install / "merivane";
    std::mutex mutex;
    std::vector<std::string> dismissed, published;
    std::atomic<bool> exit_started{false};
    std::atomic<bool> exit_for_update{false};
    std::atomic<int> file_operations{0};
    std::atomic<bool> downloads_active{false};
    std::atomic<bool> orderly{true};
    // The updater's blocking work; outlives every updater of the case. A task may hold the last
    // reference to its updater, whose services hold the group: the fixture joins the tasks before
    // its members go, so neither the group nor what the services name ends on a task's thread.
    std::shared_ptr<TaskThreads> tasks = std::make_shared<TaskThreads>();

    UpdaterFixture();
    ~UpdaterFixture() override;

    void SetUp() override;
    void TearDown() override;

    Json settings(std::vector<std::string> endpoints = {}) const;
    UpdaterServices services(std::optional<Json> section);
    std::shared_ptr<Updater> make_updater(std::optional<Json> section);
    std::shared_ptr<Updater> make_updater();
    void register_installed();

    // The feed answers a release of `version` for "windows-x86_64" whose package lies at /pkg.
    void serve_release(const std::string& version, const std::string& package, const std::string& signature,
                       std::string scheme = "https");

    Json state_of(const Updater& u) const;
    std::vector<std::filesystem::path> staging_folders() const;
};

} // namespace merivane::updater::testing
