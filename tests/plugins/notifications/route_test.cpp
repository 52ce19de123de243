#include <gtest/gtest.h>

#include "notifications_fixture.hpp"
#include "plugins/notifications/activation.hpp"
#include "plugins/notifications/route.hpp"
#include "support/json/wire.hpp"
#include "testing/log_capture.hpp"

namespace merivane::notifications::testing {
namespace {

// The link's reading as text: the route's JSON, "open <address> <context>", "exit" or "none".
std::string describe_link(const std::optional<AppLink>& link) {
    if (!link) return "none";
    if (const auto* route = std::get_if<ev::NotificationRoute>(&*link)) return wire::to_text(*route);
    if (const auto* open = std::get_if<OpenAddress>(&*link)) {
        std::string context = !open->context ? "-" : open->context->automatic ? "auto" : "id:" + open->context->context_id;
        return "open " + open->address + " " + context;
    }
    return "exit";
}

struct LinkCase {
    std::string argument;
    std::string expected;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.argument; }

class AppLinkReading : public ::testing::TestWithParam<LinkCase> {};

TEST_P(AppLinkReading, ReadsOneArgument) { EXPECT_EQ(describe_link(parse_app_link(GetParam().argument)), GetParam().expected); }

std::vector<AppLinkReading::ParamType> app_link_reading_links() {
    return {LinkCase{"merivane://notification?context=C1&target=chat&chat=K+1",
                     R"({"contextId":"C1","target":{"type":"chat","chatKey":"K 1"}})"},
            LinkCase{"merivane://notification?target=chat&chat=K", "none"},
            LinkCase{"merivane://notification?target=appUpdate", R"({"contextId":null,"target":{"type":"appUpdate"}})"},
            LinkCase{"merivane://notification?target=passwordsList&context=C", R"({"contextId":"C","target":{"type":"passwordsList"}})"},
            LinkCase{"merivane://NOTIFICATION?context=C2&target=site&tab=T&url=https%3A%2F%2FExample.TEST%2Fa+b",
                     R"({"contextId":"C2","target":{"type":"site","tabId":"T","url":"https://example.test/a%20b"}})"},
            LinkCase{"merivane://notification?context=C&target=site&tab=T&url=file%3A%2F%2F%2Fetc%2Fpasswd", "none"},
            LinkCase{"merivane://notification?context=C&target=site&tab=T&url=javascript%3Aalert(1)", "none"},
            LinkCase{"merivane://notification?context=C&target=chat&chat=&chat=K",
                     R"({"contextId":"C","target":{"type":"chat","chatKey":"K"}})"},
            LinkCase{"merivane://notification?context=C&target=agentChat&chat=A",
                     R"({"contextId":"C","target":{"type":"agentChat","chatId":"A"}})"},
            LinkCase{"merivane://notification?context=C&target=Chat&chat=K", "none"},
            LinkCase{"merivane://notification?context=C", "none"},
            LinkCase{"merivane://open?url=https%3A%2F%2FA.example%2Fx&context=auto", "open https://a.example/x auto"},
            LinkCase{"merivane://open?url=https%3A%2F%2Fa.example%2F&context=C9", "open https://a.example/ id:C9"},
            LinkCase{"merivane://open?url=https%3A%2F%2Fa.example%2F", "open https://a.example/ -"},
            LinkCase{"merivane://open?url=file%3A%2F%2F%2Fetc%2Fpasswd", "none"},
            LinkCase{"merivane://open?context=auto", "none"},
            LinkCase{"merivane://EXIT", "exit"},
            LinkCase{"merivane://elsewhere?target=appUpdate", "none"},
            LinkCase{"https://a.example/Path", "open https://a.example/Path -"},
            LinkCase{"ftp://a.example/", "none"},
            LinkCase{"--flag", "none"},
            LinkCase{"not a url", "none"}};
}
INSTANTIATE_TEST_SUITE_P(Links, AppLinkReading, ::testing::ValuesIn(app_link_reading_links()));

TEST(AppLinkChoice, ANotificationRouteReplacesAnEarlierOtherLinkButNotAnEarlierRoute) {
    EXPECT_EQ(describe_link(parse_link_args({"https://a.example/", "merivane://notification?target=appUpdate"})),
              R"({"contextId":null,"target":{"type":"appUpdate"}})");
    EXPECT_EQ(describe_link(parse_link_args({"https://a.example/", "https://b.example/"})), "open https://a.example/ -");
    EXPECT_EQ(describe_link(parse_link_args({"merivane://notification?target=appUpdate",
                                             "merivane://notification?target=passwordsList"})),
              R"({"contextId":null,"target":{"type":"appUpdate"}})");
    EXPECT_EQ(describe_link(parse_link_args({"merivane://exit", "https://b.example/"})), "exit");
    EXPECT_EQ(describe_link(parse_link_args({"x", "merivane://notification?target=chat&chat=K"})), "none");
}

TEST(AppLinkChoice, UnusableLinksOfTheOwnSchemeAreLogged) {
    merivane::testing::LogCapture log;
    EXPECT_FALSE(parse_app_link("merivane://notification?target=chat&chat=K"));
    EXPECT_TRUE(log.contains("[from_link] our scheme carries an unusable route"));
    EXPECT_FALSE(parse_app_link("merivane://open?url=mailto%3Ax%40y"));
    EXPECT_TRUE(log.contains("[open_from] our open link carries no web address"));
}

TEST(LaunchLink, ReadsBackAsTheSameRouteForEveryTarget) {
    const std::vector<ev::NotificationRoute> routes = {
        {"C 1&x=y", ev::RouteTarget{ev::RouteChat{"key+with spaces/%"}}},
        {"C2", ev::RouteTarget{ev::RouteSite{"tab=1", "https://example.test/a b?q=1&r=2#f"}}},
        {"C3", ev::RouteTarget{ev::RouteAgentChat{"agent chat ü"}}},
        {std::nullopt, ev::RouteTarget{std::in_place_index<ev::RouteTarget::AppUpdate>}},
        {"C4", ev::RouteTarget{std::in_place_index<ev::RouteTarget::PasswordsList>}},
    };
    for (const auto& route : routes) {
        auto link = notification_launch_link(route);
        ASSERT_TRUE(link.starts_with("merivane://notification?")) << link;
        auto read = parse_app_link(link);
        ASSERT_TRUE(read) << link;
        auto expected = route;
        if (auto* site = std::get_if<ev::RouteTarget::Site>(&expected.target)) site->url = url::parse(site->url)->serialize();
        EXPECT_EQ(describe_link(read), wire::to_text(expected)) << link;
    }
    EXPECT_EQ(notification_launch_link({"C 1", ev::RouteTarget{ev::RouteChat{"K&1"}}}),
              "merivane://notification?context=C+1&target=chat&chat=K%261");
}

TEST(Activation, HoldsTheLatestRouteUntilThePagesListenThenSendsAtOnce) {
    NotifyApp app;
    auto handle = app.handle();
    activation::activate(handle, {"C1", ev::RouteTarget{ev::RouteChat{"first"}}});
    activation::activate(handle, {"C1", ev::RouteTarget{ev::RouteChat{"second"}}});
    EXPECT_TRUE(app.events_named("notification-activated-event").empty());

    constexpr std::string_view handing_over = "[take_launch_notification_route] handing over the launch route";
    {
        merivane::testing::LogCapture log;
        auto first = app.app().call("take_launch_notification_route");
        ASSERT_TRUE(first);
        EXPECT_EQ(*first, Json::parse(R"({"contextId":"C1","target":{"type":"chat","chatKey":"second"}})"));
        EXPECT_TRUE(log.contains(handing_over));
    }
    {
        merivane::testing::LogCapture log;
        auto second = app.app().call("take_launch_notification_route");
        ASSERT_TRUE(second);
        EXPECT_TRUE(second->is_null());
        EXPECT_FALSE(log.contains(handing_over));
    }

    activation::activate(handle, {std::nullopt, ev::RouteTarget{std::in_place_index<ev::RouteTarget::AppUpdate>}});
    auto sent = app.events_named("notification-activated-event");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, Json::parse(R"({"contextId":null,"target":{"type":"appUpdate"}})"));
}

} // namespace
} // namespace merivane::notifications::testing
