#include <gtest/gtest.h>

#include <chrono>

#include "plugins/browser/downloads/background.hpp"
#include "plugins/browser/downloads/registry.hpp"
#include "plugins/browser/plugin.hpp"
#include "fake_hosts.hpp"
#include "tab_fixture.hpp"

// The browser's state of one application over a tab service of the model engine.
namespace merivane::browser::testing {
namespace {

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

} // namespace
} // namespace merivane::browser::testing
