#include <fcntl.h>

#include "platform/updater/log_files.hpp"
#include "updater/updater_fixture.hpp"
#include "updater/windows_update_error.hpp"

namespace merivane::updater::testing {
namespace {

namespace pu = platform::updater;

class Staging : public ::testing::Test {
protected:
    TempFolder tmp;
};

TEST_F(Staging, PackageChecksAgainstReleaseUpgradeCodeAndArchitecture) {
    struct Case {
        const char* name;
        MsiOptions options;
        const char* release;
        std::optional<std::string> error;
    };
    std::vector<Case> cases = {
        {"matching", {}, "9.9.9", std::nullopt},
        {"other version", {.version = "9.9.8"}, "9.9.9", "MSI version differs from release"},
        {"other product", {.upgrade_code = "00000000-1111-2222-3333-444444444444"}, "9.9.9",
         "MSI UpgradeCode differs from installation"},
        {"32-bit", {.arch = "x86"}, "9.9.9", "MSI architecture differs from installation"},
    };
    auto upgrade = parse_upgrade_code(kUpgradeCode);
    ASSERT_TRUE(upgrade);
    EXPECT_EQ(*upgrade, "{a2b12dd1-40e5-44de-b25b-f8930aa09b41}");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = tmp.root() / std::to_string(n++);
        ASSERT_TRUE(build_msi(folder, c.options));
        auto checked = verify_msi_package(folder / "product.msi", c.release, *upgrade);
        EXPECT_EQ(checked ? std::nullopt : std::optional<std::string>(checked.error().render()), c.error);
    }
    auto missing = verify_msi_package(tmp.root() / "none.msi", "9.9.9", *upgrade);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().render().starts_with("Windows Installer error ")) << missing.error().render();
}

TEST_F(Staging, NonPackagesAndCancellationsLeaveNoFolderBehind) {
    auto result_path = tmp.root() / "update-result-windows.json";
    CancelSender sender;
    auto expect_refused = [&](std::string_view bytes, const char* text, std::string_view version = "9.9.9") {
        StagingInput input{bytes, version, tmp.root() / "install/merivane", result_path, "image", sender.subscribe()};
        auto staged = prepare_msi_staging(input);
        ASSERT_FALSE(staged);
        EXPECT_EQ(staged.error().render(), text);
        std::error_code ec;
        EXPECT_TRUE(std::filesystem::is_empty(tmp.root() / "windows-update-staging", ec) || ec);
    };
    expect_refused("\xD0\xCF\x11\xE0\xA1\xB1\x1A", "expected MSI");
    expect_refused("PK\x03\x04 not a package", "expected MSI");
    auto package = build_msi(tmp.root() / "msi");
    ASSERT_TRUE(package);
    expect_refused(*package, "MSI version differs from release", "1.0.0");
    sender.raise();
    expect_refused(*package, "preparation cancelled");
}

TEST_F(Staging, CleanupRemovesOnlyFoldersNoApplicationOwns) {
    auto root = tmp.root() / "windows-update-staging";
    for (auto name : {"update-owned", "update-free", "update-noowner", "other-free"}) std::filesystem::create_directories(root / name);
    for (auto name : {"update-owned", "update-free", "other-free"}) std::ofstream(root / name / ".owner");
    pu::UniqueFd owner(::open((root / "update-owned" / ".owner").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(pu::lock_file_exclusive(owner.get()));
    ASSERT_TRUE(cleanup_update_staging(root));
    EXPECT_TRUE(std::filesystem::exists(root / "update-owned"));
    EXPECT_FALSE(std::filesystem::exists(root / "update-free"));
    EXPECT_TRUE(std::filesystem::exists(root / "update-noowner"));
    EXPECT_TRUE(std::filesystem::exists(root / "other-free"));
    EXPECT_TRUE(cleanup_update_staging(tmp.root() / "missing"));
}

} // namespace
} // namespace merivane::updater::testing

namespace merivane::updater::testing {
namespace {

TEST_F(Staging, TheInstalledProductIsTheOneWhoseLocationHoldsTheRunningProgram) {
    auto data = tmp.root() / "data";
    auto exe = tmp.root() / "b" / "merivane";
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::create_directories(tmp.root() / "a");
    std::ofstream(exe) << "program";
    std::ofstream(tmp.root() / "a" / "merivane") << "another copy";
    auto refused = locate_installed_product(data, exe);
    ASSERT_FALSE(refused) << "no registry: not installed";
    EXPECT_EQ(refused.error().render(), "not an executable registered by this MSI product");

    const std::string code = "{A2B12DD1-40E5-44DE-B25B-F8930AA09B41}";
    ASSERT_TRUE(platform::installer::register_product(data, {code, "{1}", ""}));
    ASSERT_TRUE(platform::installer::register_product(data, {code, "{2}", (tmp.root() / "missing").string()}));
    ASSERT_TRUE(platform::installer::register_product(data, {code, "{3}", (tmp.root() / "a").string()}));
    ASSERT_TRUE(platform::installer::register_product(data, {"{00000000-0000-0000-0000-000000000000}", "{4}", (tmp.root() / "b").string()}));
    EXPECT_FALSE(locate_installed_product(data, exe)) << "only products of our UpgradeCode count";
    ASSERT_TRUE(platform::installer::register_product(data, {code, "{5}", (tmp.root() / "b").string()}));
    auto found = locate_installed_product(data, exe);
    ASSERT_TRUE(found) << found.error().render();
    EXPECT_EQ(*found, tmp.root() / "b" / "merivane");
}

// The texts the preparation and hand-off logs show: the installer's detail follows its code only
// when it gave one.
TEST(UpdateStepFailures, ReadAsTheLogsShowThem) {
    struct Case {
        Error error;
        const char* text;
    } cases[] = {
        {platform::installer::installer_error(1603), "Windows Installer error 1603"},
        {platform::installer::installer_error(1603, "fatal error during installation"), "Windows Installer error 1603 (fatal error during installation)"},
        {platform::installer::installer_error(1610, Error("read failed")), "Windows Installer error 1610: read failed"},
        {helper_exited_error(1), "helper exited before handoff: 1"},
        {persist_error("No space left on device"), "failed to persist temporary file: No space left on device"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.render(), c.text);
        EXPECT_FALSE(c.error.code()) << c.text;
    }
}

} // namespace
} // namespace merivane::updater::testing
