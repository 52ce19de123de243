/*
 * Checks the model engine that the extension tests also build on: managers that can be taken away,
 * answers that can be held back, and request contexts that keep site settings apart. A held answer
 * ends in one of three ways: it is released, dropped, or failed when the queue shuts down. Misuse
 * is noted in the engine's violations, which several tests read last. The site permission tests
 * run over model browsers, so their fixture has to pump the queue after a request before it uses
 * the result.
 */
#include <gtest/gtest.h>

#include "../fake_hosts.hpp"
#include "../off_thread.hpp"
#include "platform/engine/model/model_engine.hpp"
#include "platform/engine/model/model_services.hpp"
#include "plugins/browser/site_permissions/site_permissions.hpp"

namespace merivane::browser {
namespace {

namespace engine = platform::engine;
namespace model = platform::engine::model;
using model::Manager;

// The model engine's global managers: each answers until a test takes it away, and only that one goes.
class ModelManagers : public ::testing::TestWithParam<Manager> {};

// Slot order has to match the numeric values of Manager, because the test below clears expected by
// casting its parameter. Removing Password must turn slot 1 false and leave the other four true.
std::array<bool, 5> present(model::ModelEngine& e) {
    return {static_cast<bool>(e.global_preference_manager()), static_cast<bool>(e.global_password_manager()),
            static_cast<bool>(e.global_extension_manager()), static_cast<bool>(e.global_notification_manager()),
            static_cast<bool>(e.global_profile_manager())};
}

// The text becomes the test name suffix, so it must be unique and free of spaces. The index isn't
// checked: a new Manager value needs its entry here and in present.
std::string manager_name(Manager m) {
    static constexpr std::array<const char*, 5> names = {"Preference", "Password", "Extension", "Notification",
                                                         "Profile"};
    return names[static_cast<std::size_t>(m)];
}

TEST_P(ModelManagers, ARemovedManagerIsAbsentAndTheOthersStay) {
    model::ModelEngine e;
    EXPECT_EQ(present(e), (std::array<bool, 5>{true, true, true, true, true}));
    e.remove_manager(GetParam());
    auto expected = std::array<bool, 5>{true, true, true, true, true};
    expected[static_cast<std::size_t>(GetParam())] = false;
    EXPECT_EQ(present(e), expected);
    EXPECT_TRUE(e.violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Engine, ModelManagers,
                         ::testing::Values(Manager::Preference, Manager::Password, Manager::Extension,
                                           Manager::Notification, Manager::Profile),
                         [](const auto& info) { return manager_name(info.param); });

TEST(ModelManagerScripts, AManagerOffTheMainThreadIsRemovedButRecordedAsMisuse) {
    model::ModelEngine e;
    // The lambda captures locals by reference and the result is read right after, so the helper
    // has to finish the thread before it returns.
    browser::testing::on_own_thread([&] { e.remove_manager(Manager::Password); });
    EXPECT_FALSE(e.global_password_manager());
    EXPECT_EQ(e.violations(), std::vector<std::string>{"remove_manager called off the main thread"});
}

// The outcome depends on the settings at each step. /p/a succeeds and /p/b fails at once; /p/c and
// /p/d are held, which leaves two answers. answer_held(true) then decides their result, so both
// report deleted although succeed is still false. /p/e is dropped and gets no answer.
TEST(ModelManagerScripts, ProfileDeletionsAnswerOnceAtOnceOrWhenReleased) {
    model::ModelEngine e;
    auto& profiles = e.profile_manager();
    std::vector<std::string> answers;
    auto done = [&](std::string path, bool ok) { answers.push_back(path + (ok ? " deleted" : " failed")); };
    e.global_profile_manager()->delete_profile("/p/a", done);
    profiles.succeed = false;
    e.global_profile_manager()->delete_profile("/p/b", done);
    profiles.hold = true;
    e.global_profile_manager()->delete_profile("/p/c", done);
    e.global_profile_manager()->delete_profile("/p/d", done);
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_EQ(profiles.answer_held(true), 2);
    EXPECT_EQ(profiles.answer_held(true), 0); // each answered once
    e.global_profile_manager()->delete_profile("/p/e", done);
    profiles.drop_held();
    EXPECT_EQ(answers, (std::vector<std::string>{"/p/a deleted", "/p/b failed", "/p/c deleted", "/p/d deleted"}));
    // The list records requests, not successes: the failed /p/b and the dropped /p/e are in it
    // too.
    EXPECT_EQ(profiles.deleted, (std::vector<std::string>{"/p/a", "/p/b", "/p/c", "/p/d", "/p/e"}));
}

// The model ends as the Chromium engine does: whatever it still holds is answered as failed, once.
TEST(ModelManagerScripts, AShutDownAnswersTheHeldRegistrationsCapturesAndDeletionsAsFailed) {
    model::ModelEngine e;
    std::vector<std::string> answers;
    e.hold_script_answers = true;
    e.hold_captures = true;
    e.profile_manager().hold = true;
    e.add_document_start_script({}, "script", "hook", [&](bool ok) { answers.push_back(ok ? "script ok" : "script failed"); });
    ASSERT_TRUE(e.capture_frame({}, [&](bool ok) { answers.push_back(ok ? "capture ok" : "capture failed"); }));
    e.global_profile_manager()->delete_profile("/p/a", [&](std::string path, bool ok) {
        answers.push_back(path + (ok ? " deleted" : " failed"));
    });
    EXPECT_TRUE(answers.empty()) << "held until answered or ended";
    e.shut_down_queue();
    EXPECT_EQ(answers, (std::vector<std::string>{"script failed", "capture failed", "/p/a failed"}));
    // Shutting down has used up the callbacks, so releasing afterwards finds nothing and the count
    // stays at 3.
    e.answer_scripts();
    e.answer_captures();
    EXPECT_EQ(e.profile_manager().answer_held(true), 0);
    EXPECT_EQ(answers.size(), 3u) << "each answered once";
    EXPECT_TRUE(e.violations().empty());
}

class RecordingObserver final : public engine::NotificationObserver {
public:
    std::vector<std::string> seen;
    void on_notification_received(engine::Ref<engine::Browser> browser, const engine::WebNotificationData& n) override {
        seen.push_back(n.id + (browser ? " from browser " + std::to_string(browser->identifier()) : " from a worker"));
    }
};

TEST(ModelManagerScripts, NotificationsReachEveryRegisteredObserverUnlessRegistrationIsRefused) {
    model::ModelEngine e;
    auto first = engine::make_ref<RecordingObserver>();
    auto second = engine::make_ref<RecordingObserver>();
    EXPECT_TRUE(e.global_notification_manager()->add_observer(first));
    // Refusing affects later registrations; first was added before and still receives n1.
    e.notification_manager().refuse_observers = true;
    EXPECT_FALSE(e.global_notification_manager()->add_observer(second));
    e.notification_manager().show({}, {.id = "n1", .origin = "https://a.example"});
    EXPECT_EQ(first->seen, std::vector<std::string>{"n1 from a worker"});
    EXPECT_TRUE(second->seen.empty());
}

// Site permissions through model browsers: each profile's request context keeps its own settings,
// and a browser made without a context has none to change.
class ModelSitePermissions : public ::testing::Test {
protected:
    class Reporter final : public engine::Client {
    public:
        void on_after_created(engine::Ref<engine::Browser>) override {}
        void on_before_close(engine::Ref<engine::Browser>) override {}
    };
    // The context arrives through a callback into a local variable, so the queue has to run before
    // the view is made. Without a profile the context stays null. The second run lets pending
    // creation work finish before the browser is read from the view.
    engine::Ref<engine::Browser> open(std::string url, std::optional<std::string> profile) {
        engine::Ref<engine::RequestContext> context;
        if (profile)
            e.create_request_context({.profile_id = *profile}, [&](engine::Ref<engine::RequestContext> c) { context = c; });
        e.run_until_idle();
        auto view = e.create_browser_view(engine::make_ref<Reporter>(), url, {}, context);
        e.run_until_idle();
        views.push_back(view);
        return view->browser();
    }
    // Browsers are closed first, then the references go, and the queue runs so that closing can
    // finish before it shuts down. Violations are read last so that misuse during teardown fails
    // the test as well.
    void TearDown() override {
        for (auto& [id, browser] : tabs) browser->host()->close_browser(true);
        tabs.clear();
        views.clear();
        e.run_until_idle();
        e.shut_down_queue();
        EXPECT_TRUE(e.violations().empty());
    }
    site_permissions::SitePermissionHost host() {
        // tabs.at throws for an unknown id, so a test has to fill tabs before it calls an
        // operation.
        return browser::testing::with_fakes(site_permissions::SitePermissionHost{
            .tab_browser = [this](std::string_view id) { return tabs.at(std::string(id)); },
            .on_main = [] { return true; }});
    }

    model::ModelEngine e;
    std::map<std::string, engine::Ref<engine::Browser>> tabs;
    std::vector<engine::Ref<engine::BrowserView>> views;
};

// The three tabs show the same URL, so nothing but the context can keep their settings apart.
TEST_F(ModelSitePermissions, EachProfilesContextKeepsItsOwnSettings) {
    tabs["a"] = open("https://maps.example/", "work");
    tabs["b"] = open("https://maps.example/", "home");
    tabs["bare"] = open("https://maps.example/", std::nullopt);
    const auto h = host();
    EXPECT_TRUE(site_permissions::set_site_permission(h, "a", "geolocation", types::SitePermissionValue::Block));
    EXPECT_FALSE(site_permissions::set_site_permission(h, "bare", "geolocation", types::SitePermissionValue::Block));
    const auto listed = site_permissions::list_site_permissions(h, "a");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].key, "geolocation");
    EXPECT_EQ(listed[0].value, types::SitePermissionValue::Block);
    EXPECT_TRUE(site_permissions::list_site_permissions(h, "b").empty());
    // The log is compared whole: one set and one list for work, and nothing from the refused call
    // on bare.
    EXPECT_EQ(e.site_settings("work").calls,
              (std::vector<std::string>{"set https://maps.example/ https://maps.example/ 4 2", "list https://maps.example/"}));
    EXPECT_TRUE(site_permissions::reset_site_permissions(h, "a"));
    EXPECT_TRUE(site_permissions::list_site_permissions(h, "a").empty());
    e.site_settings("home").unlisted = {"https://maps.example/"};
    EXPECT_TRUE(site_permissions::list_site_permissions(h, "b").empty());
}

} // namespace
} // namespace merivane::browser
