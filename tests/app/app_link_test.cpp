/*
 * Checks how a program's arguments reduce to at most one launch link, and which registry values
 * tie a URL scheme to an executable. The parsing rules sit in one table whose rows each become a
 * named test, so a new rule needs only a new row. The registration test calls one function several
 * times on a registry object that counts its writes and can be told to fail.
 */
#include "app/app_link.hpp"

#include <gtest/gtest.h>

#include "platform/registry/registry.hpp"

namespace merivane::app {
namespace {

// Each row's first argument stands for the program path, so a link is expected only from the
// second on. An empty link means no argument was usable.
struct LinkCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<LaunchLink> link;
};

// gtest finds this by argument-dependent lookup, so it must stay in LinkCase's namespace. Without
// it a failing row would be printed as raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class ParseLinkArgs : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ParseLinkArgs, ReducesArgumentsToOneLink) { EXPECT_EQ(parse_link_args(GetParam().args), GetParam().link); }

INSTANTIATE_TEST_SUITE_P(
    Table, ParseLinkArgs,
    ::testing::Values(
        LinkCase{"program_path_only", {"/usr/bin/merivane"}, std::nullopt},
        LinkCase{"web_address_whole", {"prog", "HTTPS://Example.org/x?y#z"},
                 OpenAddressLink{"HTTPS://Example.org/x?y#z", std::nullopt}},
        LinkCase{"exit_any_case", {"prog", "Merivane://EXIT/"}, ExitLink{}},
        LinkCase{"exit_needs_a_host", {"prog", "merivane:exit"}, std::nullopt},
        LinkCase{"exit_host_must_match", {"prog", "merivane://exits"}, std::nullopt},
        LinkCase{"open_with_context_id", {"prog", "merivane://open?url=http%3A%2F%2Fa.b%2F&context=c-1"},
                 OpenAddressLink{"http://a.b/", LinkContext{LinkContext::Kind::Id, "c-1"}}},
        LinkCase{"open_auto_context", {"prog", "merivane://open?context=auto&url=https://a.b"},
                 OpenAddressLink{"https://a.b/", LinkContext{LinkContext::Kind::Auto, ""}}},
        LinkCase{"open_refuses_other_schemes", {"prog", "merivane://open?url=file%3A%2F%2F%2Fetc%2Fpasswd"},
                 std::nullopt},
        LinkCase{"open_bad_escape", {"prog", "merivane://open?url=https%3"}, std::nullopt},
        LinkCase{"notification_route", {"prog", "merivane://notification?context=C&target=chat&chat=K"},
                 NotificationRouteLink{{"C", types::events::RouteTarget{types::events::RouteChat{"K"}}}}},
        LinkCase{"unusable_route_is_no_link", {"prog", "merivane://notification/abc"}, std::nullopt},
        LinkCase{"later_route_replaces_an_address",
                 {"prog", "https://a.example/", "merivane://notification?target=appUpdate"},
                 NotificationRouteLink{{std::nullopt, types::events::RouteTarget{std::in_place_index<types::events::RouteTarget::AppUpdate>}}}},
        LinkCase{"skips_unparsable_then_first", {"prog", "--flag", "mailto:x", "https://a", "merivane://exit"},
                 OpenAddressLink{"https://a", std::nullopt}},
        LinkCase{"other_scheme", {"prog", "ftp://a"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UrlScheme, RegistersTheExecutableForTheSchemeAndReportsFailures) {
    platform::registry::Registry hive;
    register_url_scheme(hive, "merivane", "/opt/Merivane/merivane");
    EXPECT_EQ(hive.value("Software\\Classes\\merivane", ""), "URL:merivane");
    EXPECT_EQ(hive.value("Software\\Classes\\merivane", "URL Protocol"), "");
    // The path is quoted so that one with spaces stays a single argument, and so is %1, which the
    // shell replaces with the opened address.
    EXPECT_EQ(hive.value("Software\\Classes\\merivane\\shell\\open\\command", ""),
              "\"/opt/Merivane/merivane\" \"%1\"");
    EXPECT_EQ(hive.writes().size(), 3u);

    // Rewritten at every start.
    register_url_scheme(hive, "merivane", "/other/merivane");
    EXPECT_EQ(hive.value("Software\\Classes\\merivane\\shell\\open\\command", ""), "\"/other/merivane\" \"%1\"");

    // A registration makes three writes, so the count goes from 3 to 6 and stays there once writes
    // fail. The failing call has to return normally for the checks after it to run.
    hive.fail_with("access denied");
    register_url_scheme(hive, "merivane", "/third");
    EXPECT_EQ(hive.writes().size(), 6u);
    // Another application's registry saw none of it.
    platform::registry::Registry other;
    register_url_scheme(other, "merivane", "/fourth");
    EXPECT_EQ(other.writes().size(), 3u);
    EXPECT_EQ(hive.value("Software\\Classes\\merivane\\shell\\open\\command", ""), "\"/other/merivane\" \"%1\"");
}

} // namespace
} // namespace merivane::app
