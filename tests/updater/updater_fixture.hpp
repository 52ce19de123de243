#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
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

// A private folder removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = "/tmp/merivane-updater-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        root_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        // Staged files are read-only; make them removable first.
        for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
    }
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

    ~UpdaterFixture() override { tasks->stop(); }

    void SetUp() override {
        env::set("SSL_CERT_FILE", feed->ca_file());
        env::unset("MERIVANE_UPDATER_ENDPOINT");
        std::filesystem::create_directories(install);
        std::filesystem::copy_file(UPDATER_FAKE_APP, exe);
    }
    void TearDown() override { env::unset("MERIVANE_UPDATER_ENDPOINT"); }

    Json settings(std::vector<std::string> endpoints = {}) const {
        if (endpoints.empty()) endpoints = {feed->base_url() + "/updates/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}"};
        return Json{{"pubkey", key.public_key_setting()}, {"endpoints", endpoints}};
    }

    UpdaterServices services(std::optional<Json> section) {
        UpdaterServices s;
        s.version = "0.7.62";
        s.identifier = identifier;
        s.settings = std::move(section);
        s.data_folder = data;
        s.current_exe = exe;
        s.app_args = {"--app-log-level=debug"};
        s.exit_idle = [this] { return !exit_started.load(); };
        s.exit_for_update = [this] { return exit_for_update.load(); };
        s.exit_was_orderly = [this] { return orderly.load(); };
        s.begin_update_exit = [this] {
            bool expected = false;
            if (!exit_started.compare_exchange_strong(expected, true)) return false;
            exit_for_update = true;
            return true;
        };
        s.active_file_operations = [this] { return static_cast<std::size_t>(file_operations.load()); };
        s.has_active_downloads = [this] { return downloads_active.load(); };
        s.dismiss_notification = [this](const std::string& k) {
            std::lock_guard lock(mutex);
            dismissed.push_back(k);
        };
        s.publish_update_available = [this](const std::string& v) {
            std::lock_guard lock(mutex);
            published.push_back(v);
        };
        s.helper_image = [] { return updater::helper_image(); };
        s.helper_ready_timeout = std::chrono::seconds(10);
        s.spawn_blocking = [t = tasks](std::move_only_function<void()> task) { t->run(std::move(task), "updater-task"); };
        return s;
    }

    std::shared_ptr<Updater> make_updater(std::optional<Json> section) {
        auto u = Updater::create(services(std::move(section)));
        u->enable();
        u->windows_updater_init();
        return u;
    }
    std::shared_ptr<Updater> make_updater() { return make_updater(settings()); }

    void register_installed() {
        ASSERT_TRUE(platform::installer::register_product(
            data, {"{A2B12DD1-40E5-44DE-B25B-F8930AA09B41}", "{11111111-2222-3333-4444-555555555555}", install.string()}));
    }

    // The feed answers a release of `version` for "windows-x86_64" whose package lies at /pkg.
    void serve_release(const std::string& version, const std::string& package, const std::string& signature,
                       std::string scheme = "https") {
        auto url = scheme == "https" ? feed->base_url() + "/pkg" : "http://127.0.0.1:1/pkg";
        Json doc{{"version", "v" + version}, {"notes", "notes of " + version}, {"pub_date", "2026-01-01T00:00:00Z"},
                 {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", signature}}}}}};
        feed->set_handler([doc, package](const merivane::testing::HttpServer::Received& r) {
            if (r.target.starts_with("/updates/")) return merivane::testing::HttpServer::Reply{200, {}, doc.dump()};
            if (r.target == "/pkg") return merivane::testing::HttpServer::Reply{200, {}, package};
            return merivane::testing::HttpServer::Reply{404, {}, ""};
        });
    }

    Json state_of(const Updater& u) const { return Json::parse(wire::to_text(u.snapshot())); }

    std::vector<std::filesystem::path> staging_folders() const {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(data / "windows-update-staging", ec)) out.push_back(e.path());
        return out;
    }
};

} // namespace merivane::updater::testing
