#include "updater/release.hpp"

#include <gtest/gtest.h>

namespace merivane::updater {
namespace {

TEST(ReleaseFeed, EndpointPlaceholdersAreFilledInBothSpellings) {
    EXPECT_EQ(request_url("https://h/updates/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}", "1.0.0+build.5",
                          "windows", "x86_64", "msi"),
              "https://h/updates/windows/x86_64/1.0.0%2Bbuild.5?kind=msi");
    EXPECT_EQ(request_url("https://h/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D", "1.0.0", "windows", "x86_64", "msi"),
              "https://h/windows/1.0.0");
    EXPECT_EQ(bundle_type_from_marker("X_MSI"), "msi");
    EXPECT_EQ(bundle_type_from_marker("X_APP"), "appimage");
    EXPECT_EQ(bundle_type_from_marker("X_ZIP"), "unknown");
    EXPECT_EQ(bundle_type(), "msi");
}

TEST(ReleaseFeed, PlatformEntryAndVersionRules) {
    auto doc = read_release_document(Json::parse(R"({"version":"v1.4.0","platforms":{
        "windows-x86_64":{"url":"https://a","signature":"s1"},
        "windows-x86_64-nsis":{"url":"https://b","signature":"s2"}}})"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->version.text(), "1.4.0");
    auto entry = choose_platform(*doc, "windows", "x86_64", "msi");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->url, "https://a");
    EXPECT_EQ(choose_platform(*doc, "windows", "x86_64", "nsis")->url, "https://b");
    EXPECT_FALSE(choose_platform(*doc, "linux", "x86_64", "msi"));

    auto flat = read_release_document(Json::parse(R"({"name":"2.0.0","url":"https://c","signature":"s"})"));
    ASSERT_TRUE(flat);
    EXPECT_EQ(choose_platform(*flat, "anything", "x", "unknown")->url, "https://c");
    EXPECT_EQ(read_release_document(Json::parse(R"({"version":"2.0.0","signature":"s"})")).error().render(),
              "the `url` field was not set on the updater response");
    EXPECT_EQ(read_release_document(Json::parse(R"({"version":"2.0.0","url":"https://c"})")).error().render(),
              "the `signature` field was not set on the updater response");
    // A date that does not parse names the field, then the reader's reason.
    const auto undated = read_release_document(Json::parse(R"({"version":"2.0.0","url":"https://c","signature":"s","pub_date":"soon"})"));
    ASSERT_FALSE(undated);
    const std::string prefix = "invalid value for `pub_date`: ";
    EXPECT_TRUE(undated.error().render().starts_with(prefix)) << undated.error().render();
    EXPECT_GT(undated.error().render().size(), prefix.size()) << "the reader's reason follows";
}

TEST(ReleaseFeed, SemanticVersionOrder) {
    std::vector<const char*> ascending = {"0.7.62", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-beta", "1.0.0-beta.2",
                                          "1.0.0-beta.11", "1.0.0", "1.0.0+build.1", "1.0.1", "1.10.0"};
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        auto a = SemVer::parse(ascending[i]), b = SemVer::parse(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i];
        EXPECT_LT(compare_semver(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_GT(compare_semver(*b, *a), 0);
    }
    for (auto bad : {"1.0", "01.0.0", "1.0.0-", "1.0.0-01", "a.b.c"}) EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

} // namespace
} // namespace merivane::updater
