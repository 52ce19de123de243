/*
 * Runs the set, list and reset commands for site permissions against a model page and checks the
 * calls that reach the engine's content settings. A command looks up the tab's browser through the
 * host, has a step run on the main thread and waits for its answer, so most tests start it on
 * another thread and pump the queue meanwhile. The fixture's page serves as tab-1; its address,
 * host and settings object are changed to provoke the failure paths. A last test checks the
 * permission key table itself.
 */
#include <gtest/gtest.h>

#include <set>

#include "../off_thread.hpp"
#include "page_doubles.hpp"
#include "platform/engine/model/model_engine.hpp"
#include "plugins/browser/site_permissions.hpp"
#include "plugins/browser/site_permissions/site_permissions.hpp"
#include "support/json/wire.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"

namespace merivane::browser::site_permissions {
namespace {

namespace engine = platform::engine;
using browser::testing::PageBrowser;
using types::SitePermissionValue;

// Hands the commands a host made of callbacks into the fixture. Whether the caller counts as being
// on the main thread is decided by a plain flag and not by the dispatcher, so a test can choose
// either path from its own thread.
class SitePermissionsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        page->frame->address = "https://maps.example/here";
        host = SitePermissionHost{
            .tab_browser = [this](std::string_view id) -> engine::Ref<engine::Browser> {
                ++lookups;
                // Any id but tab-1 gives no browser, which lets a command fail before it posts
                // anything.
                return id == "tab-1" ? engine::Ref<engine::Browser>(page) : nullptr;
            },
            .on_main = [this] { return on_main_thread; },
            .run_on_main = [this](MainTask task) { return dispatch.run_on_main(std::move(task)); },
        };
    }
    void TearDown() override { engine_model.shut_down_queue(); }

    // Runs a command on its own thread while the test pumps the main thread.
    template <class F>
    auto pumped(F f) -> decltype(f()) {
        // A command called directly on the test thread would wait for a task that only this same
        // thread can run, and never return.
        return browser::testing::while_pumping(std::move(f), [this] { engine_model.run_until_idle(); });
    }
    // The log of the model's settings object, reached through the page's host and request context.
    // A set is noted as two addresses, the engine type and the value; a clear as one address.
    std::vector<std::string>& calls() { return page->page_host->context->settings.calls; }

    engine::model::ModelEngine engine_model;
    MainDispatch dispatch{engine_model};
    engine::Ref<PageBrowser> page = engine::make_ref<PageBrowser>();
    SitePermissionHost host;
    bool on_main_thread = false;
    int lookups = 0;
};

// Geolocation has engine type 4 and Allow is 1, hence the ending "4 1"; javascript has type 2 and
// Ask is 3, hence "2 3".
TEST_F(SitePermissionsFixture, SetHandsTheValueToTheEngineForTheMainFrameUrl) {
    EXPECT_TRUE(pumped([&] { return set_site_permission(host, "tab-1", "geolocation", SitePermissionValue::Allow); }));
    // Restricted values are not checked when setting.
    EXPECT_TRUE(pumped([&] { return set_site_permission(host, "tab-1", "javascript", SitePermissionValue::Ask); }));
    EXPECT_EQ(calls(), (std::vector<std::string>{"set https://maps.example/here https://maps.example/here 4 1",
                                                 "set https://maps.example/here https://maps.example/here 2 3"}));
}

TEST_F(SitePermissionsFixture, UnknownKeysTabsAndPagesAnswerFalseOrEmpty) {
    merivane::testing::LogCapture log;
    // Called without pumping: an unknown key, and below an unknown tab, must be answered before
    // any wait for the main thread, otherwise the test would hang here. The key differs from a
    // real one only in its capital letter.
    EXPECT_FALSE(set_site_permission(host, "tab-1", "Geolocation", SitePermissionValue::Allow));
    EXPECT_TRUE(log.contains("site_permissions::set: unknown permission key 'Geolocation'"));
    EXPECT_FALSE(set_site_permission(host, "tab-9", "geolocation", SitePermissionValue::Allow));
    EXPECT_TRUE(list_site_permissions(host, "tab-9").empty());
    EXPECT_FALSE(reset_site_permissions(host, "tab-9"));
    // Runs whatever might have been queued after all, so that the empty call list also rules out a
    // late write.
    engine_model.run_until_idle();
    EXPECT_TRUE(calls().empty());

    // From here on the tab exists but its page lacks something: first the address, then the
    // browser host. Both end in the same message, which names the command and no cause.
    page->frame->address.clear();
    EXPECT_TRUE(pumped([&] { return list_site_permissions(host, "tab-1"); }).empty());
    EXPECT_TRUE(log.contains("site_permissions::list: no url or request context for browser"));
    EXPECT_FALSE(pumped([&] { return reset_site_permissions(host, "tab-1"); }));
    EXPECT_TRUE(log.contains("site_permissions::reset: no url or request context for browser"));
    page->frame->address = "https://maps.example/";
    page->has_host = false;
    EXPECT_FALSE(pumped([&] { return set_site_permission(host, "tab-1", "sound", SitePermissionValue::Block); }));
    EXPECT_TRUE(log.contains("site_permissions::set: no url or request context for browser"));
}

TEST_F(SitePermissionsFixture, AKeyTheEngineKeepsNoSettingForIsUnknown) {
    merivane::testing::LogCapture log;
    // Type 106 is taken out of the settings the model keeps. The pointerLock key then fails with
    // the message of an unknown key, while its neighbour with type 105 is still written.
    page->page_host->context->settings.unkept = {106};
    EXPECT_FALSE(pumped([&] { return set_site_permission(host, "tab-1", "pointerLock", SitePermissionValue::Block); }));
    EXPECT_TRUE(log.contains("site_permissions::set: unknown permission key 'pointerLock'"));
    EXPECT_TRUE(pumped([&] { return set_site_permission(host, "tab-1", "keyboardLock", SitePermissionValue::Block); }));
    EXPECT_EQ(calls(), (std::vector<std::string>{"set https://maps.example/here https://maps.example/here 105 2"}));
}

TEST_F(SitePermissionsFixture, AChangeAnswersOnceTheEngineHasIt) {
    auto& settings = page->page_host->context->settings;
    // With hold set, the model collects the completion callbacks in held instead of running them,
    // which opens a gap between the request and its completion.
    settings.hold = true;
    // Pumps until the command's request has arrived, sees that the command is still waiting 50 ms
    // later, then completes the request and returns the answer. Nothing is pumped after the
    // release, so the completion callback alone must be enough to wake the command.
    const auto awaited = [&](auto& call) {
        EXPECT_TRUE(merivane::testing::poll_until([&] {
            engine_model.run_until_idle();
            return !settings.held.empty();
        }, std::chrono::seconds(10)));
        EXPECT_EQ(call.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "answered before the engine had it";
        // Moved out before the callbacks run, so that one that led to a new held request could not
        // disturb the loop. The clear gives the moved-from vector a defined empty state for the
        // next use.
        auto release = std::move(settings.held);
        settings.held.clear();
        for (auto& done : release) done();
        return call.get();
    };
    auto set = browser::testing::StartedCall(
        [&] { return set_site_permission(host, "tab-1", "geolocation", SitePermissionValue::Block); });
    EXPECT_TRUE(awaited(set));
    auto reset = browser::testing::StartedCall([&] { return reset_site_permissions(host, "tab-1"); });
    EXPECT_TRUE(awaited(reset));
    EXPECT_EQ(calls(), (std::vector<std::string>{"set https://maps.example/here https://maps.example/here 4 2",
                                                 "clear https://maps.example/here"}));
}

TEST_F(SitePermissionsFixture, ARefusedPostAnswersAtOnce) {
    // From a command thread: the engine refuses the posts, nothing waits.
    engine_model.refuse_posts(3);
    EXPECT_TRUE(browser::testing::on_own_thread([&] { return list_site_permissions(host, "tab-1"); }).empty());
    EXPECT_FALSE(browser::testing::on_own_thread([&] {
        return set_site_permission(host, "tab-1", "geolocation", SitePermissionValue::Allow);
    }));
    EXPECT_FALSE(browser::testing::on_own_thread([&] { return reset_site_permissions(host, "tab-1"); }));
    EXPECT_TRUE(calls().empty());
}

TEST_F(SitePermissionsFixture, OnTheMainThreadTheStepRunsInPlace) {
    // With the flag set no pumping is needed: posting and then waiting on this very thread would
    // block it for good.
    on_main_thread = true;
    EXPECT_TRUE(reset_site_permissions(host, "tab-1"));
    EXPECT_EQ(calls(), std::vector<std::string>{"clear https://maps.example/here"});
}

// Eight entries go in and four come out, in order. Type 999 has no key, the values 0 and 4 are no
// permission value, and the empty entry holds nothing. The two javascript entries both stay, as
// repeated types are not merged.
TEST_F(SitePermissionsFixture, ListingKeepsKnownTypesAndOffersTheAllowedValues) {
    auto record = [](int type, int value, bool is_default = false) {
        return std::optional<engine::ContentSettingRecord>(
            engine::ContentSettingRecord{type, value, is_default, false, type == 35});
    };
    page->page_host->context->settings.listing = std::vector<std::optional<engine::ContentSettingRecord>>{
        record(4, 1, true), record(2, 3), record(2, 1), record(35, 2), record(999, 1), record(5, 0), std::nullopt,
        record(9, 4)};
    const auto list = pumped([&] { return list_site_permissions(host, "tab-1"); });
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(wire::to_text(list[0]),
              R"({"key":"geolocation","value":"allow","values":["allow","block","ask"],"isDefault":true,"isManaged":false,"isEmbargoed":false})");
    // The javascript key normally offers allow and block. Its first entry is set to ask, so ask is
    // offered as well; the second, set to allow, shows the narrowed pair.
    EXPECT_EQ(list[1].key, "javascript");
    EXPECT_EQ(list[1].values, (std::vector<SitePermissionValue>{SitePermissionValue::Allow, SitePermissionValue::Block,
                                                                SitePermissionValue::Ask}));
    EXPECT_EQ(list[2].values, (std::vector<SitePermissionValue>{SitePermissionValue::Allow, SitePermissionValue::Block}));
    EXPECT_EQ(list[3].key, "usbGuard");
    EXPECT_EQ(list[3].values, (std::vector<SitePermissionValue>{SitePermissionValue::Block, SitePermissionValue::Ask}));
    EXPECT_TRUE(list[3].is_embargoed);

    merivane::testing::LogCapture log;
    // No listing at all is different from an empty one: the result is empty in either case, but
    // here the command logs that the engine returned nothing.
    page->page_host->context->settings.listing.reset();
    EXPECT_TRUE(pumped([&] { return list_site_permissions(host, "tab-1"); }).empty());
    EXPECT_TRUE(log.contains("site_permissions::list: get_site_permissions returned None for 'https://maps.example/here'"));
}

TEST(PermissionKeys, TableHoldsThirtyEightDistinctKeys) {
    ASSERT_EQ(PERMISSION_KEYS.size(), 38u);
    EXPECT_EQ(PERMISSION_KEYS.front().key, "geolocation");
    EXPECT_EQ(PERMISSION_KEYS.back().engine_type, 128);
    std::set<int> types;
    // A set drops repeats, so 38 entries in it for 38 rows mean that no two keys share an engine
    // type.
    for (const auto& k : PERMISSION_KEYS) types.insert(k.engine_type);
    EXPECT_EQ(types.size(), 38u);
}

} // namespace
} // namespace merivane::browser::site_permissions
