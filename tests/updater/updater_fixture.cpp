#include "updater/updater_fixture.hpp"

#include <cstdlib>

namespace merivane::updater::testing {

TempFolder::TempFolder() {
    std::string pattern = "/tmp/merivane-updater-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // Staged files are read-only; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
}

UpdaterFixture::UpdaterFixture() = default;

UpdaterFixture::~UpdaterFixture() { tasks->stop(); }

void UpdaterFixture::SetUp() {
    env::set("SSL_CERT_FILE", feed->ca_file());
    env::unset("MERIVANE_UPDATER_ENDPOINT");
    std::filesystem::create_directories(install);
    std::filesystem::copy_file(UPDATER_FAKE_APP, exe);
}

void UpdaterFixture::TearDown() { env::unset("MERIVANE_UPDATER_ENDPOINT"); }

Json UpdaterFixture::settings(std::vector<std::string> endpoints) const {
    if (endpoints.empty()) endpoints = {feed->base_url() + "/updates/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}"};
    return Json{{"pubkey", key.public_key_setting()}, {"endpoints", endpoints}};
}

UpdaterServices UpdaterFixture::services(std::optional<Json> section) {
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
    s.agent_requests = [] { return std::size_t{0}; };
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

std::shared_ptr<Updater> UpdaterFixture::make_updater(std::optional<Json> section) {
    auto u = Updater::create(services(std::move(section)));
    u->enable();
    u->windows_updater_init();
    return u;
}

std::shared_ptr<Updater> UpdaterFixture::make_updater() { return make_updater(settings()); }

void UpdaterFixture::register_installed() {
    ASSERT_TRUE(platform::installer::register_product(
        data, {"{A2B12DD1-40E5-44DE-B25B-F8930AA09B41}", "{11111111-2222-3333-4444-555555555555}", install.string()}));
}

void UpdaterFixture::serve_release(const std::string& version, const std::string& package, const std::string& signature,
                                   std::string scheme) {
    auto url = scheme == "https" ? feed->base_url() + "/pkg" : "http://127.0.0.1:1/pkg";
    Json doc{{"version", "v" + version}, {"notes", "notes of " + version}, {"pub_date", "2026-01-01T00:00:00Z"},
             {"platforms", {{"windows-x86_64", {{"url", url}, {"signature", signature}}}}}};
    feed->set_handler([doc, package](const merivane::testing::HttpServer::Received& r) {
        if (r.target.starts_with("/updates/")) return merivane::testing::HttpServer::Reply{200, {}, doc.dump()};
        if (r.target == "/pkg") return merivane::testing::HttpServer::Reply{200, {}, package};
        return merivane::testing::HttpServer::Reply{404, {}, ""};
    });
}

Json UpdaterFixture::state_of(const Updater& u) const { return Json::parse(wire::to_text(u.snapshot())); }

std::vector<std::filesystem::path> UpdaterFixture::staging_folders() const {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data / "windows-update-staging", ec)) out.push_back(e.path());
    return out;
}

} // namespace merivane::updater::testing
