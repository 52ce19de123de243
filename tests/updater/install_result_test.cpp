#include "updater/install_result.hpp"

#include <gtest/gtest.h>

#include "updater/updater_fixture.hpp"

namespace merivane::updater::testing {
namespace {

TEST(InstallResultFile, WritesCompactKeysInOrderAndReadsItBack) {
    TempFolder tmp;
    auto path = tmp.root() / "nested" / "update-result-windows.json";
    InstallResult r{"2.4.1", UpdateError::RebootRequired, 3010, 7};
    ASSERT_TRUE(write_install_result(path, r));
    EXPECT_EQ(files::read_text(path).value(), R"({"version":"2.4.1","error":"reboot_required","exit_code":3010,"boot_id":7})");
    auto back = read_install_result(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(install_result_text(*back), install_result_text(r));
    // Only the result remains in the folder: the temporary sibling was moved into place.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(InstallResultFile, ReaderAcceptsTheFormsOfTheFileAndRefusesTheRest) {
    struct Case {
        const char* text;
        std::optional<std::string> written; // the result as written back; none: unreadable
    };
    std::vector<Case> cases = {
        {R"({"boot_id":null,"version":"1.0.0","extra":[1]})", R"({"version":"1.0.0","error":null,"exit_code":null,"boot_id":null})"},
        {R"(["1.0.0","shutdown",null,5])", R"({"version":"1.0.0","error":"shutdown","exit_code":null,"boot_id":5})"},
        {R"({"version":"1.0.0","error":{"installation_cancelled":null}})",
         R"({"version":"1.0.0","error":"installation_cancelled","exit_code":null,"boot_id":null})"},
        {R"({"version":"1.0.0","error":"reboot-required"})", std::nullopt},
        {R"({"version":"1.0.0","error":"Network"})", std::nullopt},
        {R"({"version":"1.0.0","error":"exploded"})", std::nullopt},
        {R"({"version":"1.0.0","version":"2.0.0"})", std::nullopt},
        {R"({"error":null})", std::nullopt},
        {R"({"version":"1.0.0","error":7})", std::nullopt},
        {"{\"version\":\"1.0.0\"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_install_result(c.text);
        EXPECT_EQ(parsed ? std::optional<std::string>(install_result_text(*parsed)) : std::nullopt, c.written);
    }
}

TEST(UpdateErrorNames, AllFourteenNamesRoundTripExactly) {
    for (int i = 0; i <= static_cast<int>(UpdateError::RebootUnconfirmed); ++i) {
        auto e = static_cast<UpdateError>(i);
        auto text = wire::to_text(e);
        EXPECT_EQ(text, "\"" + std::string(update_error_name(e)) + "\"");
        auto back = wire::read_text<UpdateError>(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, e);
    }
    EXPECT_EQ(update_error_name(UpdateError::InstallationCancelled).size(), 22u);
}

// A call's failure carries its kind as a mark, found again through context that wraps it; its
// text is the wire name a page receives, and the text alone is no kind.
TEST(UpdateErrorNames, EachKindIsItsOwnMarkWithItsNameAsText) {
    for (int i = 0; i <= static_cast<int>(UpdateError::RebootUnconfirmed); ++i) {
        const auto kind = static_cast<UpdateError>(i);
        const Error error = update_error(kind);
        EXPECT_EQ(error.render(), update_error_name(kind));
        EXPECT_FALSE(error.code()) << error.render();
        EXPECT_EQ(update_error_kind(error), kind);
        EXPECT_EQ(update_error_kind(Error::wrap("check", error)), kind);
        EXPECT_TRUE(error.has_mark(update_error_mark(kind)));
        for (int j = 0; j < i; ++j) EXPECT_FALSE(error.has_mark(update_error_mark(static_cast<UpdateError>(j)))) << i << " " << j;
        EXPECT_EQ(update_error_kind(Error(std::string(update_error_name(kind)))), std::nullopt);
    }
}

} // namespace
} // namespace merivane::updater::testing
