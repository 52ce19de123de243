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
        cleared("download_last", &downloads::DownloadHost::emit_download_only_tab, "emit_download_only_tab")),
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
    EXPECT_EQ((panic_of<downloads::DownloadRegistry>(&downloads::DownloadHost::app_ready)),
              "the host DownloadHost was built without its member app_ready");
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
