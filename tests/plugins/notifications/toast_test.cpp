#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "notifications_fixture.hpp"
#include "plugins/notifications/center.hpp"
#include "plugins/notifications/kinds/app_kinds.hpp"
#include "plugins/notifications/system_toast.hpp"
#include "plugins/notifications/withdraw.hpp"
#include "testing/log_capture.hpp"

namespace merivane::notifications::testing {
namespace {

using merivane::testing::poll_until;

std::size_t scalar_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

struct TruncateCase {
    std::string name;
    std::string input;
    std::string expected;
};
void PrintTo(const TruncateCase& c, std::ostream* os) { *os << c.name; }

class ToastTruncation : public ::testing::TestWithParam<TruncateCase> {};

TEST_P(ToastTruncation, Shortens) { EXPECT_EQ(truncate_toast_text(GetParam().input), GetParam().expected); }

std::vector<ToastTruncation::ParamType> toast_truncation_cases() {
    return {TruncateCase{"Exactly90Unchanged", std::string(90, 'x'), std::string(90, 'x')},
            TruncateCase{"NinetyOneCutAt87", std::string(91, 'x'), std::string(87, 'x') + "..."},
            TruncateCase{"CutAtLastSpaceInSecondHalf", std::string(60, 'a') + " " + std::string(40, 'b'), std::string(60, 'a') + "..."},
            TruncateCase{"SpaceInFirstHalfIgnored", std::string(10, 'a') + " " + std::string(90, 'b'),
                         std::string(10, 'a') + " " + std::string(76, 'b') + "..."},
            TruncateCase{"TrailingWhiteSpaceTrimmed", std::string(85, 'a') + "   " + std::string(10, 'b'), std::string(85, 'a') + "..."},
            TruncateCase{"AllWhiteSpace", std::string(100, ' '), "..."},
            TruncateCase{"NoBreakSpaceCounts", std::string(60, 'a') + "\u00a0" + std::string(40, 'b'), std::string(60, 'a') + "..."},
            TruncateCase{"EmptyUnchanged", std::string(), std::string()},
            // A last character of several bytes is one character, not one a byte.
            TruncateCase{"NinetyEndingInTwoByteCharUnchanged", std::string(89, 'x') + "\u00fc", std::string(89, 'x') + "\u00fc"},
            // A stray byte is not the no-break space its value would be as a character.
            TruncateCase{"StrayA0ByteIsNoBreak", std::string(60, 'a') + "\xA0" + std::string(40, 'b'),
                         std::string(60, 'a') + "\xA0" + std::string(26, 'b') + "..."}};
}
INSTANTIATE_TEST_SUITE_P(Cases, ToastTruncation, ::testing::ValuesIn(toast_truncation_cases()),
    [](const auto& info) { return info.param.name; });

TEST(ToastTruncation, CountsScalarValues) {
    std::string umlauts;
    for (int i = 0; i < 90; ++i) umlauts += "\u00fc";
    EXPECT_EQ(truncate_toast_text(umlauts), umlauts);
    umlauts += "\u00fc";
    auto cut = truncate_toast_text(umlauts);
    EXPECT_EQ(scalar_count(cut), 90u);
    EXPECT_TRUE(cut.ends_with("\u00fc..."));
}

TEST(ToastTags, AreFixedLengthDigestsAndUnaddressedHasNone) {
    EXPECT_EQ(toast_tag("abc"), "ba7816bf8f01cfea414140de5dae2223");
    ev::NotificationId id{"m1"};
    auto ctx = toast_tag_and_group(id, ev::Audience{ev::AudienceContext{std::string(500, 'c')}});
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->first, toast_tag("m1"));
    EXPECT_EQ(ctx->second.size(), 32u);
    auto everyone = toast_tag_and_group(id, ev::Audience{std::in_place_index<ev::Audience::Everyone>});
    ASSERT_TRUE(everyone);
    EXPECT_EQ(everyone->second, "everyone");
    EXPECT_FALSE(toast_tag_and_group(id, ev::Audience{std::in_place_index<ev::Audience::Unaddressed>}));
}

TEST(ToastXml, EscapesEveryTextAndAttribute) {
    auto e = make_envelope("m", "C<1>");
    e.content.title = "<b>\"Hi\" & 'you'</b>";
    e.content.body = "</text><text>injected";
    e.content.source.name = "A&B";
    e.route = ev::NotificationRoute{"C\"1", ev::RouteTarget{ev::RouteChat{"k&<>"}}};
    auto xml = toast_xml(e, std::nullopt);
    EXPECT_EQ(xml,
              "<toast activationType=\"protocol\" launch=\"merivane://notification?context=C%221&amp;target=chat&amp;chat=k%26%3C%3E\">"
              "<visual><binding template=\"ToastGeneric\">"
              "<text hint-maxLines=\"1\">&lt;b&gt;&quot;Hi&quot; &amp; &apos;you&apos;&lt;/b&gt;</text>"
              "<text>&lt;/text&gt;&lt;text&gt;injected</text>"
              "<text placement=\"attribution\">A&amp;B</text></binding></visual></toast>");
    e.route.reset();
    e.content.title.reset();
    e.content.source.name = "";
    EXPECT_EQ(toast_xml(e, std::nullopt), "<toast><visual><binding template=\"ToastGeneric\"><text hint-maxLines=\"1\"></text>"
                                          "<text>&lt;/text&gt;&lt;text&gt;injected</text></binding></visual></toast>");
    e.content.title = "Same";
    e.content.source.name = "Same";
    EXPECT_EQ(toast_xml(e, std::nullopt).find("attribution"), std::string::npos);
}

TEST(SystemToasts, FollowTheActiveContextAndEveryoneOutlivesTheEnd) {
    NotifyApp app;
    app.set_context("C1");
    auto h = app.handle();
    center::publish(h, make_envelope("a", "C1"));
    center::publish(h, make_envelope("b", "C1"));
    center::publish(h, make_envelope("all", "*"));
    ASSERT_TRUE(app.wait_toasts(3));
    for (const auto& t : app.toasts()) {
        EXPECT_EQ(t.group, t.tag == toast_tag("all") ? "everyone" : toast_tag("C1"));
    }
    app.set_context("C2");
    retain_active_context(h);
    ASSERT_EQ(app.toasts().size(), 1u);
    EXPECT_EQ(app.toasts()[0].tag, toast_tag("all"));
    app.set_context("C1");
    retain_active_context(h);
    EXPECT_EQ(app.toasts().size(), 1u);
    retain_groups(h, {"everyone"});
    EXPECT_EQ(app.toasts().size(), 1u);
}

TEST(SystemToasts, UnknownContextKeepsEverything) {
    NotifyApp app;
    auto h = app.handle();
    center::publish(h, make_envelope("a", "C1"));
    center::publish(h, make_envelope("b", "C2"));
    ASSERT_TRUE(app.wait_toasts(2));
    retain_active_context(h);
    EXPECT_EQ(app.toasts().size(), 2u);
}

struct CloseCase {
    std::string name;
    std::optional<int> reason;
    bool dismissed;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }
class ToastClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(ToastClose, OnlyTheUsersCloseDismisses) {
    NotifyApp app;
    app.set_context("C1");
    center::publish(app.handle(), make_envelope("m"));
    ASSERT_TRUE(app.wait_toasts(1));
    auto id = app.toasts()[0].id;
    auto answered = app.hub().toasts()->dismiss(id, {GetParam().reason, std::nullopt});
    EXPECT_TRUE(answered);
    EXPECT_EQ(list_notifications(app.handle()).empty(), GetParam().dismissed);
    EXPECT_EQ(app.events_named("notification-removed-event").size(), GetParam().dismissed ? 1u : 0u);
}
std::vector<ToastClose::ParamType> toast_close_reasons() {
    return {CloseCase{"UserCanceled", 0, true}, CloseCase{"ApplicationHidden", 1, false},
            CloseCase{"TimedOut", 2, false}};
}
INSTANTIATE_TEST_SUITE_P(Reasons, ToastClose, ::testing::ValuesIn(toast_close_reasons()),
                         [](const auto& info) { return info.param.name; });

TEST(ToastClose, WithoutArgumentsAnswersAPointerError) {
    NotifyApp app;
    auto answered = close_handler(app.handle(), "m", {std::nullopt, std::nullopt});
    ASSERT_FALSE(answered);
    EXPECT_NE(answered.error().message().find("0x80004003"), std::string::npos);
    EXPECT_FALSE(close_handler(app.handle(), "m", {std::nullopt, "reason unreadable"}));
}

// Two applications in one process: a failure injected in one's center and the dismiss handlers
// of one's toasts are not the other's.
TEST(SystemToasts, TwoApplicationsHaveTheirOwnCenterStandIns) {
    NotifyApp first;
    NotifyApp second;
    first.set_context("C1");
    center::publish(first.handle(), make_envelope("m"));
    ASSERT_TRUE(first.wait_toasts(1));
    const auto id = first.toasts()[0].id;
    auto foreign = second.hub().toasts()->dismiss(id, {0, std::nullopt});
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().message(), "no handler for toast " + id);
    EXPECT_EQ(list_notifications(first.handle()).size(), 1u) << "the other application's close dismissed nothing";
    second.hub().toasts()->fail_calls(1, "down");
    EXPECT_TRUE(first.hub().toasts()->history(kAumid));
    EXPECT_FALSE(second.hub().toasts()->history(kAumid));
    EXPECT_TRUE(first.hub().toasts()->dismiss(id, {0, std::nullopt}));
    EXPECT_TRUE(list_notifications(first.handle()).empty());
}

TEST(SystemToasts, FailuresAreLoggedAndTheCenterKeepsItsState) {
    merivane::testing::LogCapture log;
    NotifyApp app;
    app.set_context("C1");
    app.hub().toasts()->fail_calls(1, "toast service down");
    center::publish(app.handle(), make_envelope("m"));
    EXPECT_TRUE(poll_until([&] { return log.contains("[show_toast] failed to show toast: toast service down"); }));
    EXPECT_EQ(list_notifications(app.handle()).size(), 1u);
    app.hub().toasts()->fail_calls(1, "history gone");
    retain_groups(app.handle(), {"everyone"});
    EXPECT_TRUE(log.contains("[retain_groups] failed to clear toasts: history gone"));
    app.hub().toasts()->fail_calls(0, "");
}

const Json kTemplates = Json::parse(R"({
  "messenger": {"reactionGeneric": "reacted"},
  "agent": {"replied": "replied", "ask": {"fileSearch": "s", "fileRead": "r", "fileWrite": "w", "fileCopy": "c",
            "fileMove": "m", "fileDelete": "d", "telegramChat": "t"}},
  "update": {"title": "Update <ready>", "version": "{version} & {version} {Version}"},
  "passwordsImport": {"succeeded": "{imported} ok {failed}", "partial": "{imported} of {failed}", "failed": "failed",
                      "body": "Passwords"}
})");

struct TemplateRefusal {
    std::string name;
    std::function<void(Json&)> spoil;
    std::string error;
};
void PrintTo(const TemplateRefusal& c, std::ostream* os) { *os << c.name; }
class Templates : public ::testing::TestWithParam<TemplateRefusal> {};

// A refused set answers the reader's text and leaves the set taken before in place.
TEST_P(Templates, RefusalsKeepThePreviousSet) {
    NotifyApp app;
    auto h = app.handle();
    auto set = [&](const Json& templates) { return app.app().call("set_notification_templates", Json{{"templates", templates}}); };
    auto published_title = [&](const std::string& version) -> Json {
        app.clear_events();
        update_templates(h, version);
        auto published = app.events_named("notification-published-event");
        return published.size() == 1 ? published[0].payload["envelope"]["content"]["title"] : Json();
    };
    auto spoiled = kTemplates;
    GetParam().spoil(spoiled);
    auto refused = set(spoiled);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Json(GetParam().error));
    EXPECT_TRUE(published_title("1.0.0").is_null()); // nothing taken yet: no announcement

    auto first = kTemplates;
    first["update"]["title"] = "First";
    ASSERT_TRUE(set(first));
    refused = set(spoiled);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Json(GetParam().error));
    EXPECT_EQ(published_title("2.0.0"), "First");

    ASSERT_TRUE(set(kTemplates));
    EXPECT_EQ(published_title("3.0.0"), "Update <ready>");
}

const std::string kTemplatesArgument = "invalid args `templates` for command `set_notification_templates`: ";
std::vector<Templates::ParamType> templates_sets() {
    return {TemplateRefusal{"MissingField", [](Json& t) { t["agent"]["ask"].erase("telegramChat"); },
                            kTemplatesArgument + "missing field `telegramChat`"},
            TemplateRefusal{"NumberForText", [](Json& t) { t["update"]["title"] = 5; },
                            kTemplatesArgument + "invalid type: integer `5`, expected a string"},
            TemplateRefusal{"NumberForStructAndMissingKind",
                            [](Json& t) {
                                t["update"] = 5;
                                t.erase("messenger");
                            },
                            kTemplatesArgument + "invalid type: integer `5`, expected struct UpdateTemplates"}};
}
INSTANTIATE_TEST_SUITE_P(Sets, Templates, ::testing::ValuesIn(templates_sets()),
    [](const auto& info) { return info.param.name; });

TEST(UpdateKind, PublishesOnceWithItsToastAndDismissalRemovesIt) {
    NotifyApp app;
    app.set_context("C1");
    auto h = app.handle();
    app.set_now(1234);
    ASSERT_TRUE(app.app().call("set_notification_templates", Json{{"templates", kTemplates}}));
    update_templates(h, "9.9.9");
    update_templates(h, "9.9.9");
    auto published = app.events_named("notification-published-event");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].payload.dump(),
              R"({"envelope":{"id":"update:available:9.9.9","kind":"appUpdate","audience":{"type":"everyone"},"receivedAt":1234,)"
              R"("content":{"source":{"key":"com.merivane.merivane","name":"Merivane"},"title":"Update <ready>",)"
              R"("body":"9.9.9 & 9.9.9 {Version}","icon":null},"payload":null,"route":{"contextId":null,"target":{"type":"appUpdate"}},)"
              R"("origin":"app","dedup":"once","deferral":"discard"},"systemDelivery":"forwarded"})");
    ASSERT_TRUE(app.wait_toasts(1));
    auto toast = app.toasts()[0];
    EXPECT_EQ(toast.tag, toast_tag("update:available:9.9.9"));
    EXPECT_EQ(toast.group, "everyone");
    EXPECT_NE(toast.xml.find("Update &lt;ready&gt;"), std::string::npos);
    EXPECT_EQ(platform::toasts::stand_in::launch_argument(toast), "merivane://notification?target=appUpdate");

    app.clear_events();
    ASSERT_TRUE(app.app().call("dismiss_notifications", Json{{"ids", {"x", "update:available:9.9.9", "update:available:9.9.9"}}}));
    auto removed = app.events_named("notification-removed-event");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].payload, Json::parse(R"(["update:available:9.9.9"])"));
    EXPECT_TRUE(app.wait_toasts(0));
    app.clear_events();
    ASSERT_TRUE(app.app().call("dismiss_notifications", Json{{"ids", {"update:available:9.9.9"}}}));
    update_templates(h, "9.9.9");
    EXPECT_TRUE(app.events().empty());
}

struct ImportCase {
    std::string name;
    PasswordsImportSummary summary;
    std::string title;
};
void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.name; }
class PasswordsImportKind : public ::testing::TestWithParam<ImportCase> {};

TEST_P(PasswordsImportKind, ChoosesAndFillsTheTitle) {
    NotifyApp app;
    ASSERT_TRUE(app.app().call("set_notification_templates", Json{{"templates", kTemplates}}));
    app.set_now(77);
    passwords_import_publish(app.handle(), GetParam().summary);
    auto published = app.events_named("notification-published-event");
    ASSERT_EQ(published.size(), 1u);
    const auto& e = published[0].payload["envelope"];
    EXPECT_EQ(e["id"], "passwords:import:77");
    EXPECT_EQ(e["content"]["title"], GetParam().title);
    EXPECT_EQ(e["content"]["body"], "Passwords");
    EXPECT_EQ(e["route"]["target"]["type"], "passwordsList");
    passwords_import_publish(app.handle(), GetParam().summary);
    EXPECT_EQ(app.events_named("notification-published-event").size(), 1u);
}
std::vector<PasswordsImportKind::ParamType> passwords_import_kind_outcomes() {
    return {ImportCase{"NothingImported", {false, 0, 0}, "failed"},
            ImportCase{"FailedAsAWhole", {true, 5, 0}, "failed"},
            ImportCase{"Succeeded", {false, 5, 0}, "5 ok {failed}"},
            ImportCase{"Partial", {false, 5, 2}, "5 of 2"}};
}
INSTANTIATE_TEST_SUITE_P(Outcomes, PasswordsImportKind, ::testing::ValuesIn(passwords_import_kind_outcomes()),
                         [](const auto& info) { return info.param.name; });

struct KeyCase {
    std::string key;
    std::optional<std::uint32_t> id;
};
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.key; }
class OsKeys : public ::testing::TestWithParam<KeyCase> {};
TEST_P(OsKeys, ReadTheWindowsId) { EXPECT_EQ(os_notification_id_from_key(GetParam().key), GetParam().id); }
std::vector<OsKeys::ParamType> os_keys_keys() {
    return {KeyCase{"os:Example.App:42", 42u}, KeyCase{"os:A:B:7", 7u}, KeyCase{"os:App:+7", 7u},
            KeyCase{"os:App:007", 7u}, KeyCase{"os:App:4294967295", 4294967295u},
            KeyCase{"os:App:-7", std::nullopt}, KeyCase{"os:App:", std::nullopt},
            KeyCase{"os:App:+", std::nullopt}, KeyCase{"os:App:4294967296", std::nullopt},
            KeyCase{"OS:App:1", std::nullopt}, KeyCase{"os:7", std::nullopt}};
}
INSTANTIATE_TEST_SUITE_P(Keys, OsKeys, ::testing::ValuesIn(os_keys_keys()));

TEST(OsWithdrawal, DismissingACapturedNotificationRemovesItFromTheSystemCenter) {
    NotifyApp app;
    auto file = *platform::toasts::stand_in::folder() / "notification-center.json";
    {
        std::ofstream out(file);
        out << R"({"access":"allowed","notifications":[{"id":42,"creationTime":1,"aumid":"Example.App","displayName":"Example","texts":["a"]},)"
               R"({"id":43,"creationTime":1,"aumid":"Example.App","displayName":"Example","texts":["b"]}]})";
    }
    auto captured = make_envelope("os:Example.App:42", "*");
    captured.kind = ev::NotificationKind::Os;
    captured.origin = ev::Origin::System;
    center::publish(app.handle(), captured);
    center::publish(app.handle(), make_envelope("os:Example.App:43", "*")); // not of kind os: stays in the file
    notification_center_dismiss(app.handle(), {"os:Example.App:42", "os:Example.App:43"});
    EXPECT_TRUE(poll_until([&] {
        auto listed = app.hub().toasts()->notifications();
        if (!listed) return false;
        for (const auto& n : *listed)
            if (n.id == 42) return false;
        return true;
    }));
    auto listed = app.hub().toasts()->notifications();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(std::any_of(listed->begin(), listed->end(), [](const auto& n) { return n.id == 43; }));
}

} // namespace
} // namespace merivane::notifications::testing
