#include <gtest/gtest.h>

#include "plugins/browser/web_notifications.hpp"
#include "tab_fixture.hpp"

namespace merivane::browser {
namespace {

class WebNotificationRouting : public testing::TabFixture {
protected:
    void SetUp() override { make_service(20); }
    void create_at(std::string id, std::string url, std::optional<std::string> context, std::string profile = "default") {
        auto args = tab(id, std::move(url));
        args.context_id = std::move(context);
        args.profile_id = std::move(profile);
        ASSERT_TRUE(service->create_tab(std::move(args)));
        pump();
        engine.finish_loads();
        pump();
    }
    std::int32_t browser_of(const std::string& id) { return service->tab_browser(id)->identifier(); }
    WebNotificationRoute route(ShownWebNotification shown, std::optional<std::string> active = std::nullopt) {
        return route_web_notification(*service, shown, active);
    }
};

TEST_F(WebNotificationRouting, ByTheBrowserThatShowedIt) {
    create_at("t1", "https://mail.example/inbox", "ctx-1");
    create_at("telegram", "https://web.telegram.org/k/", std::nullopt, "messenger-user");
    create_at("loose", "https://other.example/", std::nullopt);
    EXPECT_EQ(route({.origin = "https://mail.example", .browser_id = browser_of("t1")}),
              (WebNotificationRoute{"ctx-1", "t1"}));
    EXPECT_EQ(route({.origin = "https://web.telegram.org", .browser_id = browser_of("telegram")}),
              (WebNotificationRoute{std::nullopt, "telegram"}));
    EXPECT_EQ(route({.origin = "https://other.example", .browser_id = browser_of("loose")}), WebNotificationRoute{});
}

TEST_F(WebNotificationRouting, ServiceWorkersByScopeWithTheActiveContextBreakingTies) {
    create_at("a", "https://chat.example/room/1", "ctx-1");
    create_at("b", "https://chat.example/room/2", "ctx-2");
    create_at("n1", "https://news.example/a", std::nullopt);
    create_at("n2", "https://news.example/b", std::nullopt);
    create_at("solo", "https://solo.example/x", std::nullopt);
    const ShownWebNotification chat{.origin = "https://chat.example", .scope = "https://chat.example/room/"};
    EXPECT_EQ(route(chat, "ctx-2"), (WebNotificationRoute{"ctx-2", std::nullopt}));
    EXPECT_EQ(route(chat, "ctx-9"), WebNotificationRoute{});
    EXPECT_EQ(route({.origin = "https://chat.example", .scope = "https://chat.example/room/1"}),
              (WebNotificationRoute{"ctx-1", std::nullopt}));
    // Two tabs without a context: nobody's; one: that tab's.
    EXPECT_EQ(route({.origin = "https://news.example", .scope = "https://news.example/"}), WebNotificationRoute{});
    // A blank scope matches by the origin.
    EXPECT_EQ(route({.origin = "https://solo.example", .scope = "  \t"}), (WebNotificationRoute{std::nullopt, "solo"}));
    EXPECT_EQ(route({.origin = "", .scope = ""}), WebNotificationRoute{});
    // An unknown browser falls back to the scope.
    EXPECT_EQ(route({.origin = "https://solo.example", .browser_id = 9999}), (WebNotificationRoute{std::nullopt, "solo"}));
}

} // namespace
} // namespace merivane::browser
