#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "plugins/browser/downloads/background.hpp"
#include "plugins/browser/downloads/registry.hpp"
#include "plugins/browser/plugin.hpp"
#include "commands/command_app.hpp"
#include "support/files/download_names.hpp"
#include "support/random.hpp"
#include "fake_hosts.hpp"
#include "tab_fixture.hpp"

// The browser's state of one application over a tab service of the model engine.
namespace merivane::browser::testing {
namespace {

namespace fs = std::filesystem;
using BrowserStates = TabFixture;

// Two applications in one process: what one state holds (its tab service, active context,
// downloads, environment) is absent from the other, and ending one's engine leaves the other's
// service running.
TEST_F(BrowserStates, TwoStatesKeepTheirServicesAndStateApart) {
    BrowserState a{whole_environment()};
    env.downloads = fake_download_registry();
    env.active_context = std::make_shared<ActiveContextStore>();
    BrowserState b{whole_environment()};
    EXPECT_EQ(a.environment().downloads, a.downloads()) << "the environment carries the state's own registry";
    EXPECT_EQ(a.environment().active_context, a.active_context());
    EXPECT_NE(a.downloads(), b.downloads());
    EXPECT_NE(a.active_context(), b.active_context());

    a.set_tab_service(service);
    EXPECT_EQ(a.tab_service(), service);
    EXPECT_FALSE(b.tab_service());

    a.active_context()->store({.next_context_id = std::string("ctx-a")});
    EXPECT_EQ(a.active_context()->active_context_id(), "ctx-a");
    EXPECT_FALSE(b.active_context()->active_context_id());

    a.downloads()->register_download({.id = "d-1", .internal_id = 1, .profile_id = "default", .context_id = "ctx-a"},
                                     std::nullopt);
    EXPECT_TRUE(a.downloads()->has_active_downloads());
    EXPECT_FALSE(b.downloads()->has_active_downloads());
    EXPECT_FALSE(b.downloads()->active_downloads_for_context("ctx-a"));

    end_browser_engine(b);
    EXPECT_TRUE(drain_browsers_for_exit(b, std::chrono::steady_clock::now() + std::chrono::seconds(1)))
        << "a state without a service has nothing to drain";
    EXPECT_EQ(a.tab_service(), service) << "the other's stop leaves this one running";
    EXPECT_TRUE(a.downloads()->has_active_downloads());

    end_browser_engine(a);
    EXPECT_FALSE(a.tab_service());
}

// The hidden download browsers hold their registry; the state's end releases both.
TEST_F(BrowserStates, AnEndedStateReleasesItsRegistryAndHiddenBrowsers) {
    env.downloads = fake_download_registry();
    auto state = std::make_shared<BrowserState>(whole_environment());
    env.downloads.reset();
    state->downloads()->set_hidden_download_browsers(
        downloads::background::make_background_browsers(state->downloads(), service));
    std::weak_ptr<downloads::DownloadRegistry> registry = state->downloads();
    state.reset();
    EXPECT_TRUE(registry.expired());
}

// The engine's start clears what landings an exit or a crash cut short left in the user's download
// folder and in each context's, before the engine runs; the user's own files stay.
TEST_F(BrowserStates, TheEngineStartRemovesWhatInterruptedLandingsLeft) {
    const auto top = fs::temp_directory_path() / ("mv-browser-start-" + random::hex_token(6));
    const auto users = top / "user downloads", context = top / "ctx" / "Downloads";
    const auto left = files::landing_temporary_name();
    for (const auto& folder : {users, context}) {
        fs::create_directories(folder);
        std::ofstream(folder / left) << "part";
        std::ofstream(folder / "report.bin") << "whole";
    }
    const char* old = std::getenv("XDG_DOWNLOAD_DIR");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_DOWNLOAD_DIR", users.c_str(), 1);
    commands::testing::CommandApp app([&](commands::CommandRegistry&, framework::Builder& builder) {
        builder.engine_settings({.root_cache_path = (top / "User Data").string()});
    });
    ASSERT_TRUE(app.started());
    env.context_download_folders = [context] { return std::vector<fs::path>{context}; };
    BrowserState state{whole_environment()};
    start_browser_engine(state, app.handle());
    for (const auto& folder : {users, context}) {
        SCOPED_TRACE(folder.string());
        EXPECT_FALSE(fs::exists(folder / left));
        EXPECT_EQ(fs::file_size(folder / "report.bin"), 5u);
    }
    end_browser_engine(state);
    if (saved) ::setenv("XDG_DOWNLOAD_DIR", saved->c_str(), 1);
    else ::unsetenv("XDG_DOWNLOAD_DIR");
    fs::remove_all(top);
}

} // namespace
} // namespace merivane::browser::testing
