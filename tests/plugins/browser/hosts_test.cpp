// The browser's hosts are checked whole where they are built: one built without a member stops the
// assembly naming the area, the host and the member; a service given one panics naming them.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "commands/command_registry.hpp"
#include "commands/install.hpp"
#include "fake_hosts.hpp"
#include "platform/engine/model/model_engine.hpp"
#include "plugins/browser/initialization.hpp"
#include "plugins/browser/tab_service.hpp"

namespace merivane::browser {
namespace {

// One member of one host cleared: what the assembly reports.
struct UnsetHostCase {
    std::string name;
    std::function<bool(commands::Install&)> build; // checks a host with one member cleared
    std::string refusal;
};

class HostBuiltWithoutAMember : public ::testing::TestWithParam<UnsetHostCase> {};

TEST_P(HostBuiltWithoutAMember, StopsTheAssemblyNamingTheHostAndTheMember) {
    commands::CommandRegistry registry;
    commands::Install in{registry};
    in.begin_area("browser");
    EXPECT_FALSE(GetParam().build(in));
    auto done = in.complete();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().render(), GetParam().refusal);
}

// `member` of `Host` cleared in a host otherwise whole.
template <class Host, class F>
UnsetHostCase cleared(std::string name, F Host::*member, std::string member_name) {
    return {std::move(name),
            [member](commands::Install& in) {
                auto host = testing::with_fakes(Host{});
                host.*member = nullptr;
                return in.whole(host);
            },
            "browser builds the host " + std::string(Host::host_name) + " without its member " + member_name};
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, HostBuiltWithoutAMember,
    ::testing::Values(
        cleared("site_first", &site_permissions::SitePermissionHost::tab_browser, "tab_browser"),
        cleared("site_last", &site_permissions::SitePermissionHost::run_on_main, "run_on_main"),
        cleared("favicon_first", &favicon::FaviconHost::favicons_path, "favicons_path"),
        cleared("favicon_last", &favicon::FaviconHost::emit_popup_header, "emit_popup_header"),
        cleared("password_first", &passwords::PasswordHost::run_on_main, "run_on_main"),
        cleared("password_middle", &passwords::PasswordHost::capture_change, "capture_change"),
        cleared("password_last", &passwords::PasswordHost::pick_csv_file, "pick_csv_file"),
        cleared("extension_first", &extensions::ExtensionHost::tab_browser, "tab_browser"),
        cleared("extension_middle", &extensions::ExtensionHost::allow_asset_file, "allow_asset_file"),
        cleared("extension_last", &extensions::ExtensionHost::emit_audio_state, "emit_audio_state"),
        cleared("download_first", &downloads::DownloadHost::shutting_down, "shutting_down"),
        cleared("download_middle", &downloads::DownloadHost::remove_tab_download, "remove_tab_download"),
        cleared("download_last", &downloads::DownloadHost::emit_download_only_tab, "emit_download_only_tab"),
        cleared("environment_first", &BrowserEnvironment::shutting_down, "shutting_down"),
        cleared("environment_window_call", &BrowserEnvironment::reassert_window_order, "reassert_window_order"),
        cleared("environment_shared_part", &BrowserEnvironment::downloads, "downloads"),
        cleared("environment_last", &BrowserEnvironment::favicons, "favicons"),
        UnsetHostCase{"environment_placement_call",
                      [](commands::Install& in) {
                          auto host = testing::with_fakes(BrowserEnvironment{});
                          host.placement.client_origin = nullptr;
                          return in.whole(host);
                      },
                      "browser builds the host BrowserEnvironment without its member placement"},
        cleared("placement_first", &PlacementSystem::window_for_label, "window_for_label"),
        cleared("placement_last", &PlacementSystem::screen_point_from_pixels, "screen_point_from_pixels"),
        cleared("engine_settings_first", &EngineSettingsSource::user_data_path, "user_data_path"),
        cleared("engine_settings_last", &EngineSettingsSource::launch_stamp, "launch_stamp")),
    [](const auto& info) { return info.param.name; });

// A service given a host with a member unset: a panic naming the host and the member.
template <class Service, class Host, class F>
std::string panic_of(F Host::*member) {
    auto host = testing::with_fakes(Host{});
    host.*member = nullptr;
    try {
        (void)std::make_shared<Service>(std::move(host));
    } catch (const Panic& p) {
        return p.what();
    }
    return "no panic";
}

TEST(HostsGivenToServices, AMemberUnsetIsAPanicNamingIt) {
    EXPECT_EQ((panic_of<favicon::Favicons>(&favicon::FaviconHost::spawn)),
              "the host FaviconHost was built without its member spawn");
    EXPECT_EQ((panic_of<passwords::Passwords>(&passwords::PasswordHost::emit_complete)),
              "the host PasswordHost was built without its member emit_complete");
    EXPECT_EQ((panic_of<extensions::Extensions>(&extensions::ExtensionHost::manager)),
              "the host ExtensionHost was built without its member manager");
    EXPECT_EQ((panic_of<downloads::DownloadRegistry>(&downloads::DownloadHost::emit_status)),
              "the host DownloadHost was built without its member emit_status");
}

// The tab service and the engine's settings refuse what they are given with a member unset.
TEST(HostsGivenToServices, TheTabServiceAndTheEngineSettingsNameTheMemberUnset) {
    platform::engine::model::ModelEngine engine;
    const auto service_panic = [&engine](BrowserEnvironment env) -> std::string {
        try {
            (void)std::make_shared<TabService>(engine, std::move(env), nullptr, 2);
        } catch (const Panic& p) {
            return p.what();
        }
        return "no panic";
    };
    auto env = testing::with_fakes(BrowserEnvironment{});
    env.present_url = nullptr;
    EXPECT_EQ(service_panic(env), "the host BrowserEnvironment was built without its member present_url");
    env = testing::with_fakes(BrowserEnvironment{});
    env.placement.dpi_for_window = nullptr;
    EXPECT_EQ(service_panic(env), "the host BrowserEnvironment was built without its member placement");
    env = testing::with_fakes(BrowserEnvironment{});
    env.file_chooser.reset();
    EXPECT_EQ(service_panic(env), "the host BrowserEnvironment was built without its member file_chooser");
    engine.shut_down_queue();

    auto source = testing::with_fakes(EngineSettingsSource{});
    source.logs_path = nullptr;
    try {
        (void)build_engine_settings(std::move(source), "info");
        ADD_FAILURE() << "the engine settings were built without their logs folder";
    } catch (const Panic& p) {
        EXPECT_STREQ(p.what(), "the host EngineSettingsSource was built without its member logs_path");
    }
}

TEST(FakeHosts, WholeHostsPassAndAFakeCalledFailsTheTestNamingItsMember) {
    commands::CommandRegistry registry;
    commands::Install in{registry};
    in.begin_area("browser");
    auto site = testing::with_fakes(site_permissions::SitePermissionHost{.on_main = [] { return true; }});
    EXPECT_TRUE(in.whole(site));
    EXPECT_TRUE(in.complete());
    EXPECT_TRUE(site.on_main()); // the test's own member is kept
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(site.run_on_main([] {})), "SitePermissionHost.run_on_main was called");
}

} // namespace
} // namespace merivane::browser
