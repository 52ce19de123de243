/*
 * Tests the extension operations against a model manager and a host whose callbacks write down
 * what they were asked to do. Operations that need the manager reach it on the main thread, so the
 * tests wrap them in pumped or run the queue afterwards. The list cache is the shared state: the
 * first listing from a read registry fills it, later listings read it, and observers keep it
 * current. Each Extensions object has its own cache and its observer speaks to its own host.
 * Failures come back as fallback values, many with a log line, so a log capture has to be opened
 * before the call.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "../fake_hosts.hpp"
#include "../off_thread.hpp"
#include "page_doubles.hpp"
#include "platform/engine/model/model_engine.hpp"
#include "platform/engine/model/model_services.hpp"
#include "plugins/browser/extensions/list_cache.hpp"
#include "plugins/browser/extensions/manager.hpp"
#include "support/json/wire.hpp"
#include "testing/log_capture.hpp"

namespace merivane::browser::extensions {
namespace {

namespace fs = std::filesystem;
namespace engine = platform::engine;
namespace model = platform::engine::model;
using browser::testing::PageBrowser;
using types::ExtensionOpStatus;

// The letters a to p twice: 2 x 16 = 32, the shape that is_valid_extension_id accepts.
const std::string kId = "abcdefghijklmnopabcdefghijklmnop";

class ExtensionFixture : public ::testing::Test {
protected:
    std::shared_ptr<Extensions> extensions;
    void SetUp() override {
        manager = engine::make_ref<model::ModelExtensionManager>();
        // The callbacks read the fixture when they are called, so a test can change has_manager
        // after Extensions has been built. Copies of this host still point to the same fixture.
        extensions = std::make_shared<Extensions>(browser::testing::with_fakes(ExtensionHost{
            .tab_browser = [this](std::string_view id) -> engine::Ref<engine::Browser> {
                // Just tab-1 has a browser; tests use tab-9 for the null case.
                return id == "tab-1" ? engine::Ref<engine::Browser>(page) : nullptr;
            },
            .on_main = [this] { return dispatch.on_main(); },
            .run_on_main = [this](MainTask task) { return dispatch.run_on_main(std::move(task)); },
            .manager = [this] { return has_manager ? engine::Ref<engine::ExtensionManager>(manager) : nullptr; },
            .allow_asset_file = [this](const fs::path& p) -> Result<> {
                allowed.push_back(p);
                return {};
            },
            .emit_installed = [this](const types::ExtensionInfo& i, bool update) {
                events.push_back("installed " + i.id + (update ? " update" : ""));
            },
            .emit_uninstalled = [this](const types::ExtensionInfo& i) { events.push_back("uninstalled " + i.id); },
            .emit_enabled = [this](const types::ExtensionInfo& i) { events.push_back("enabled " + i.id); },
            .emit_disabled = [this](const types::ExtensionInfo& i) {
                // The suffix proves that the record passed on carries enabled = false, not merely
                // that the event fired.
                events.push_back("disabled " + i.id + (i.enabled ? "" : " off"));
            },
            .emit_load_error = [this](const types::ExtensionLoadFailure& f) { events.push_back(wire::to_text(f)); },
        }));
    }
    void TearDown() override {
        extensions.reset();
        engine_model.shut_down_queue();
    }
    // Runs f while the engine's queue is worked off. An operation that posts to the main thread
    // and waits for the answer needs this; without pumping, nobody would run the posted task.
    template <class F>
    auto pumped(F f) -> decltype(f()) {
        return browser::testing::while_pumping(std::move(f), [this] { engine_model.run_until_idle(); });
    }
    model::ModelExtension::Data extension(std::string id, std::string name) {
        model::ModelExtension::Data d;
        d.id = std::move(id);
        d.name = std::move(name);
        d.version = "1.0";
        d.path = "/ext/" + d.id;
        return d;
    }

    // Declared before dispatch, which is built from it: members are built in this order and
    // destroyed in reverse.
    model::ModelEngine engine_model;
    MainDispatch dispatch{engine_model};
    engine::Ref<model::ModelExtensionManager> manager;
    engine::Ref<PageBrowser> page = engine::make_ref<PageBrowser>();
    bool has_manager = true;
    std::vector<fs::path> allowed;
    std::vector<std::string> events;
};

TEST(ExtensionIds, AreThirtyTwoLettersAToP) {
    EXPECT_TRUE(is_valid_extension_id(kId));
    // Still 32 letters, but the last is q, one past the end of the range.
    EXPECT_FALSE(is_valid_extension_id("abcdefghijklmnopabcdefghijklmnoq"));
    EXPECT_FALSE(is_valid_extension_id("ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP"));
    EXPECT_FALSE(is_valid_extension_id("../../etc"));
    EXPECT_FALSE(is_valid_extension_id(""));
}

TEST_F(ExtensionFixture, RecordsMapEmptyTextsToNullAndReasonBitsInOrder) {
    auto data = extension(kId, "");
    // 0b100101 sets bits 0, 2 and 5, and the shift adds bit 6: 37 + 64 = 101. The four bits come
    // out as three texts, and they are listed although enabled is true, so the two fields are
    // mapped independently.
    data.disable_reasons = 0b100101 | (1u << 6);
    // Kind 1 maps to actionPopup; 9 has no name and becomes unknown.
    data.pages = {{"chrome-extension://x/popup.html", "Popup", 1}, {"u2", "t2", 9}};
    data.homepage_url = "https://home.example";
    model::ModelExtension ext(data);
    const auto info = extension_info_from_cef(*extensions->host(), ext);
    // The whole text is compared, so key order counts. The empty name stays an empty string, while
    // the empty short name, description and icon path become null.
    EXPECT_EQ(wire::to_text(info),
              R"({"id":")" + kId +
                  R"(","name":"","shortName":null,"description":null,"version":"1.0","path":"/ext/)" + kId +
                  R"(","iconPath":null,"homepageUrl":"https://home.example","enabled":true,"disableReasons":["userAction","corrupted","other"],"pages":[{"url":"chrome-extension://x/popup.html","title":"Popup","kind":"actionPopup"},{"url":"u2","title":"t2","kind":"unknown"}]})");
}

TEST_F(ExtensionFixture, OnlyAnIconFileInsideTheExtensionFolderEntersTheAssetScope) {
    // The process id keeps parallel runs apart, and clearing the folder first removes what an
    // aborted run may have left.
    const auto root = fs::temp_directory_path() / ("merivane-ext-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "ext");
    std::ofstream(root / "ext" / "icon.png") << "png";
    std::ofstream(root / "secret.txt") << "s";
    // The link lies inside the extension folder but leads outside it, so a check of the unresolved
    // path would let it through.
    fs::create_symlink(root / "secret.txt", root / "ext" / "link.png");
    auto data = extension(kId, "E");
    data.path = (root / "ext").string();
    // Four icons: a file inside, a link to the outside, a path that climbs out with .., and the
    // folder itself, which isn't a file. Each record keeps its icon path as given; what differs is
    // whether the file enters the asset scope.
    for (auto icon : {root / "ext" / "icon.png", root / "ext" / "link.png", root / "ext" / ".." / "secret.txt",
                      root / "ext"}) {
        data.icon_path = icon.string();
        model::ModelExtension ext(data);
        EXPECT_EQ(extension_info_from_cef(*extensions->host(), ext).icon_path, icon.string());
    }
    // The scope gets the resolved path, so the expectation is resolved too: the temp directory may
    // itself be reached through a link.
    EXPECT_EQ(allowed, std::vector<fs::path>{fs::canonical(root / "ext" / "icon.png")});
    fs::remove_all(root);
}

TEST_F(ExtensionFixture, TheFirstListFillsTheCacheOnceAndLaterListsAnswerFromIt) {
    // Both records share one id on purpose: the filling call returns the two visited records,
    // while the cache keeps one per id, here the later one.
    manager->installed = {extension(kId, "One"), extension(kId, "Two")};
    auto first = pumped([&] { return list_extensions(*extensions); });
    ASSERT_EQ(first.size(), 2u); // both visited records answer the filling call
    const int calls = manager->calls;
    auto second = list_extensions(*extensions); // no main thread needed now
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].name, "Two");
    EXPECT_EQ(manager->calls, calls);
    // Without a manager the first list seeds an empty cache.
    has_manager = false;
    // A new object with a copied host starts with its own absent cache. Empty differs from absent:
    // an empty cache has a value that a later listing can answer from.
    auto empty = std::make_shared<Extensions>(*extensions->host());
    EXPECT_TRUE(pumped([&] { return list_extensions(*empty); }).empty());
    ASSERT_TRUE(empty->list_cache().get());
    EXPECT_TRUE(empty->list_cache().get()->empty());
}

TEST_F(ExtensionFixture, AListTheManagerReadFromNoRegistryIsAnsweredButNotKept) {
    manager->installed = {extension(kId, "One")};
    // Caching a listing that came from no registry would freeze an incomplete answer. So 0 leaves
    // the cache absent and 1 fills it, at the price of one more manager call.
    manager->visit_answer = 0; // no profile's registry read yet
    EXPECT_EQ(pumped([&] { return list_extensions(*extensions); }).size(), 1u);
    EXPECT_FALSE(extensions->list_cache().get().has_value());
    manager->visit_answer = 1;
    const int calls = manager->calls;
    EXPECT_EQ(pumped([&] { return list_extensions(*extensions); }).size(), 1u);
    EXPECT_EQ(manager->calls, calls + 1) << "the next listing visits the manager again";
    ASSERT_TRUE(extensions->list_cache().get().has_value());
}

TEST_F(ExtensionFixture, StatusCodesMapOneToOneAndBadIdsNeverReachTheManager) {
    manager->installed = {extension(kId, "One")};
    EXPECT_EQ(pumped([this] { return set_extension_enabled(*extensions, kId, false); }), ExtensionOpStatus::Success);
    // The manager's 2 becomes BlockedByPolicy; 9 has no status of its own and falls back to
    // InternalError.
    manager->status_answer = 2;
    EXPECT_EQ(pumped([this] { return uninstall_extension(*extensions, kId); }), ExtensionOpStatus::BlockedByPolicy);
    manager->status_answer = 9;
    EXPECT_EQ(pumped([this] { return uninstall_extension(*extensions, kId); }), ExtensionOpStatus::InternalError);
    const int calls = manager->calls;
    // Both ids are malformed and are turned down before the manager is asked, so the call count
    // stays and no pumping is needed.
    EXPECT_EQ(set_extension_enabled(*extensions, "../x", true), ExtensionOpStatus::UnknownId);
    EXPECT_FALSE(get_extension(*extensions, "nope"));
    EXPECT_EQ(manager->calls, calls);
    has_manager = false;
    EXPECT_EQ(pumped([this] { return uninstall_extension(*extensions, kId); }), ExtensionOpStatus::NoRegistry);
    EXPECT_FALSE(pumped([this] { return get_extension(*extensions, kId); }));
    // The call comes from another thread, so it has to post, and that post is refused. It must
    // answer rather than wait for a task that won't run. has_manager is still false, so
    // InternalError instead of NoRegistry shows that the manager lookup wasn't reached.
    engine_model.refuse_posts(1);
    EXPECT_EQ(browser::testing::on_own_thread([this] { return set_extension_enabled(*extensions, kId, true); }),
              ExtensionOpStatus::InternalError);
}

TEST(BadgeColours, ResolveTransparentColoursForContrast) {
    EXPECT_EQ(badge_color_text(0xFF666666), "rgba(102, 102, 102, 1.000)");
    EXPECT_EQ(badge_color_text(0x80FF0000), "rgba(255, 0, 0, 0.502)");
    // The values are text, text colour, background. Background 0 has alpha 0 and becomes grey 102;
    // the text's alpha is 0 as well, so its colour is chosen for contrast with that grey: white.
    auto grey = resolve_badge({"3", 0x00FFFFFF, 0});
    EXPECT_EQ(grey.background_color, "rgba(102, 102, 102, 1.000)");
    EXPECT_EQ(grey.text_color, "rgba(255, 255, 255, 1.000)");
    // Opaque yellow is light, so transparent text over it turns black.
    auto yellow = resolve_badge({"", 0, 0xFFFFFF00});
    EXPECT_EQ(yellow.text_color, "rgba(0, 0, 0, 1.000)");
    EXPECT_EQ(yellow.text, "");
}

TEST_F(ExtensionFixture, ActionsAnswerTheirFallbacksWithoutBrowserOrManager) {
    auto& action = manager->actions[kId];
    action.has_icon = true;
    action.icon_png = {{2.0f, "PNGDATA"}};
    action.badge = engine::ActionBadge{"7", 0, 0};
    action.menu_json = R"([{"id":"a","title":"A","type":"normal","enabled":true,"visible":true,"checked":false}])";
    action.click_answer = 3;
    // The icon doesn't depend on a browser: tab-9 has none and still gets one, from scale 2
    // because no other is present.
    EXPECT_EQ(pumped([this] { return get_extension_action_icon(*extensions, "tab-9", kId); }), "data:image/png;base64,UE5HREFUQQ==");
    EXPECT_EQ(pumped([this] { return get_extension_action_badge(*extensions, "tab-1", kId); })->background_color, "rgba(102, 102, 102, 1.000)");
    auto menu = pumped([this] { return get_extension_action_context_menu(*extensions, "tab-1", kId); });
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_TRUE(menu[0].children.empty());
    EXPECT_TRUE(get_extension_action_context_menu(*extensions, "tab-9", kId).empty());
    EXPECT_EQ(pumped([this] { return click_extension_action(*extensions, "tab-1", kId, {0, 0, 10, 10}); }), types::ExtensionActionResult::None);
    EXPECT_EQ(click_extension_action(*extensions, "tab-9", kId, {}), types::ExtensionActionResult::None);
    EXPECT_TRUE(pumped([this] { return execute_extension_action_context_menu(*extensions, "tab-1", kId, "a"); }));
    EXPECT_EQ(pumped([this] { return show_extension_popup(*extensions, "tab-1", kId, {1, 2, 3, 4}); }), 1);
    close_extension_popup(*extensions, "tab-1", kId);
    // close_extension_popup gives no result to wait for, so the queue has to run before its effect
    // can be checked.
    engine_model.run_until_idle();
    EXPECT_TRUE(manager->open_popups.empty());

    merivane::testing::LogCapture log;
    // Empty bytes at scale 1 end the search: the answer is absent even though scale 2 has data. A
    // scale that is missing altogether is passed over instead.
    action.icon_png = {{1.0f, ""}, {2.0f, "PNG"}};
    EXPECT_FALSE(pumped([this] { return get_extension_action_icon(*extensions, "tab-1", kId); }));
    EXPECT_TRUE(log.contains("png size = 0"));
    // One unknown type makes the whole menu unreadable, so the answer is empty, not a menu without
    // that entry.
    action.menu_json = R"([{"id":"a","title":"A","type":"submenu","enabled":true,"visible":true,"checked":false}])";
    EXPECT_TRUE(pumped([this] { return get_extension_action_context_menu(*extensions, "tab-1", kId); }).empty());
    EXPECT_TRUE(log.contains("[extensions] get_action_context_menu: JSON parse error: "));
    has_manager = false;
    EXPECT_FALSE(pumped([this] { return get_extension_action_badge(*extensions, "tab-1", kId); }));
    EXPECT_EQ(pumped([this] { return show_extension_popup(*extensions, "tab-1", kId, {}); }), 0);
    EXPECT_TRUE(log.contains("open_action_popup = 0"));
}

TEST_F(ExtensionFixture, ObserverKeepsAFilledCacheCurrentAndTellsThePages) {
    register_observer(extensions, manager);
    ASSERT_EQ(manager->observers.size(), 1u);
    auto& observer = *manager->observers[0];
    const std::string other = "ponmlkjihgfedcbaponmlkjihgfedcba";
    // Before the first list the cache stays absent; the pages still hear.
    observer.on_extension_enabled(engine::make_ref<model::ModelExtension>(extension(kId, "One")));
    // A cache started from this one event would make the first listing answer with a single record
    // instead of visiting the manager.
    EXPECT_FALSE(extensions->list_cache().get());
    manager->installed = {extension(kId, "One")};
    ASSERT_EQ(pumped([&] { return list_extensions(*extensions); }).size(), 1u);

    auto disabled = extension(kId, "One");
    disabled.enabled = false;
    disabled.disable_reasons = 1;
    observer.on_extension_disabled(engine::make_ref<model::ModelExtension>(disabled));
    observer.on_extension_installed(engine::make_ref<model::ModelExtension>(extension(other, "Two")), true);
    // The manager's own list still holds just One, so the second record must come from the
    // observer's update of the cache.
    auto listed = list_extensions(*extensions);
    ASSERT_EQ(listed.size(), 2u);
    for (const auto& info : listed)
        if (info.id == kId) {
            EXPECT_FALSE(info.enabled);
        }
    observer.on_extension_uninstalled(engine::make_ref<model::ModelExtension>(extension(other, "Two")));
    EXPECT_EQ(list_extensions(*extensions).size(), 1u);

    merivane::testing::LogCapture log;
    // A null extension leaves a log line and no event, which the full sequence below confirms.
    observer.on_extension_enabled({});
    EXPECT_TRUE(log.contains("[extensions] on_extension_enabled: missing extension argument"));
    // Reason 9 has no name: the log keeps the number, the page gets unknown. The missing path is
    // None in the log and null in the JSON.
    observer.on_extension_load_error(std::nullopt, std::string("bad manifest"), 9);
    EXPECT_TRUE(log.contains(R"([extensions] load_error: path=None reason=9 error="bad manifest")"));
    EXPECT_EQ(events, (std::vector<std::string>{"enabled " + kId, "disabled " + kId + " off",
                                                "installed " + other + " update", "uninstalled " + other,
                                                R"({"path":null,"error":"bad manifest","reason":"unknown"})"}));
}

TEST_F(ExtensionFixture, EachApplicationsObserverKeepsItsOwnCacheAndTellsItsOwnPages) {
    std::vector<std::string> other_events;
    auto other = std::make_shared<Extensions>(browser::testing::with_fakes(ExtensionHost{
         .emit_enabled = [&](const types::ExtensionInfo& i) { other_events.push_back("enabled " + i.id); }}));
    // gone copies the fixture's host, so if its observer still spoke after the reset, the text
    // would land in events.
    auto gone = std::make_shared<Extensions>(*extensions->host());
    register_observer(extensions, manager);
    register_observer(other, manager);
    register_observer(gone, manager);
    ASSERT_EQ(manager->observers.size(), 3u);
    manager->installed = {extension(kId, "One")};
    ASSERT_EQ(pumped([&] { return list_extensions(*extensions); }).size(), 1u);

    // The index follows the order of registration: 0 for extensions, 1 for other, 2 for gone.
    manager->observers[1]->on_extension_enabled(engine::make_ref<model::ModelExtension>(extension(kId, "Two")));
    EXPECT_EQ(other_events, std::vector<std::string>{"enabled " + kId});
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(list_extensions(*extensions)[0].name, "One");
    EXPECT_FALSE(other->list_cache().get());
    // An application whose state is gone: its observer tells nobody.
    gone.reset();
    manager->observers[2]->on_extension_enabled(engine::make_ref<model::ModelExtension>(extension(kId, "Three")));
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(other_events.size(), 1u);
}

TEST_F(ExtensionFixture, RegistrationWithoutManagerOrRegistrationOnlyWarns) {
    merivane::testing::LogCapture log;
    // A null manager and a refused observer each leave a warning, and registration returns
    // normally.
    register_observer(extensions, {});
    EXPECT_TRUE(log.contains("[extensions] register_observer: extension_manager_get_global returned None"));
    manager->refuse_observers = true;
    register_observer(extensions, manager);
    EXPECT_TRUE(log.contains("[extensions] register_observer: add_observer returned None"));
}

// ---- the manager's answers as the operations pass them on ----

struct ClickCase {
    int answer;
    types::ExtensionActionResult result;
};
// gtest finds this by argument-dependent lookup, so it has to sit in the namespace of ClickCase. A
// failing case then shows its answer.
void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.answer; }

// ExtensionFixture already derives from Test, so the parameter comes through WithParamInterface;
// TestWithParam would add a second Test base.
class ClickAnswers : public ExtensionFixture, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(ClickAnswers, OnlyOneAndTwoMeanSomething) {
    manager->actions[kId].click_answer = GetParam().answer;
    EXPECT_EQ(pumped([this] { return click_extension_action(*extensions, "tab-1", kId, {1, 2, 3, 4}); }), GetParam().result);
}

// The cases surround the two meaningful values and add the smallest int, written as a subtraction
// because 2147483648 doesn't fit an int before the minus is applied.
INSTANTIATE_TEST_SUITE_P(Extensions, ClickAnswers,
                         ::testing::Values(ClickCase{-1, types::ExtensionActionResult::None},
                                           ClickCase{0, types::ExtensionActionResult::None},
                                           ClickCase{1, types::ExtensionActionResult::Popup},
                                           ClickCase{2, types::ExtensionActionResult::Clicked},
                                           ClickCase{3, types::ExtensionActionResult::None},
                                           ClickCase{-2147483647 - 1, types::ExtensionActionResult::None}));

struct BadgeColourCase {
    std::string name;
    std::uint32_t text_color, background;
    std::string text_css, background_css;
};
void PrintTo(const BadgeColourCase& c, std::ostream* os) { *os << c.name; }

class BadgeColourCases : public ::testing::TestWithParam<BadgeColourCase> {};

TEST_P(BadgeColourCases, ResolveAsThePagesShowThem) {
    const auto badge = resolve_badge({"3", GetParam().text_color, GetParam().background});
    EXPECT_EQ(badge.text_color, GetParam().text_css);
    EXPECT_EQ(badge.background_color, GetParam().background_css);
}

// Alpha 0 means transparent whatever the other bytes hold: text 0x00123456 over dark red becomes
// white, and background 0x00FFFFFF becomes grey. Partial alpha is kept, so 0x80FF0000 stays red at
// 0.502.
INSTANTIATE_TEST_SUITE_P(
    Extensions, BadgeColourCases,
    ::testing::Values(
        BadgeColourCase{"BothTransparent", 0, 0, "rgba(255, 255, 255, 1.000)", "rgba(102, 102, 102, 1.000)"},
        BadgeColourCase{"WhiteBackgroundGetsBlackText", 0, 0xFFFFFFFF, "rgba(0, 0, 0, 1.000)", "rgba(255, 255, 255, 1.000)"},
        BadgeColourCase{"HalfAlphaRed", 0x80FF0000, 0xFF000080, "rgba(255, 0, 0, 0.502)", "rgba(0, 0, 128, 1.000)"},
        BadgeColourCase{"TransparentTextOverDarkRed", 0x00123456, 0xFF800000, "rgba(255, 255, 255, 1.000)", "rgba(128, 0, 0, 1.000)"},
        BadgeColourCase{"TransparentBackgroundKeepsOpaqueText", 0xFF010203, 0x00FFFFFF, "rgba(1, 2, 3, 1.000)", "rgba(102, 102, 102, 1.000)"}),
    [](const auto& info) { return info.param.name; });

struct MenuCase {
    std::string name;
    std::string json;
    std::size_t top_level;
    // Part of a line is enough: the parse error cases give just the start, up to where the details
    // follow.
    std::string log_line;
};
void PrintTo(const MenuCase& c, std::ostream* os) { *os << c.name; }

class MenuCases : public ExtensionFixture, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(MenuCases, ReadTheManagersJsonOrAnswerEmpty) {
    manager->actions[kId].menu_json = GetParam().json;
    merivane::testing::LogCapture log;
    EXPECT_EQ(pumped([this] { return get_extension_action_context_menu(*extensions, "tab-1", kId); }).size(), GetParam().top_level);
    EXPECT_TRUE(log.contains(GetParam().log_line)) << GetParam().log_line;
}

// Empty text gets its own message, and a lone object counts as a parse error although it is valid
// JSON. Nested has a and c at the top with b inside a, hence 2; its success line is logged as a
// warning too.
INSTANTIATE_TEST_SUITE_P(
    Extensions, MenuCases,
    ::testing::Values(
        MenuCase{"Empty", "", 0, "warning [extensions] get_action_context_menu: empty menu (ext_id=" + kId + ")"},
        MenuCase{"NotAnArray", R"({"id":"a"})", 0, "error [extensions] get_action_context_menu: JSON parse error: "},
        MenuCase{"NotJson", "[{", 0, "error [extensions] get_action_context_menu: JSON parse error: "},
        MenuCase{"Nested",
                 R"([{"id":"a","title":"A","type":"normal","enabled":true,"visible":true,"checked":false,"children":[{"id":"b","title":"B","type":"separator","enabled":true,"visible":true,"checked":false}]},{"id":"c","title":"C","type":"radio","enabled":true,"visible":true,"checked":true,"radioGroup":1}])",
                 2, "warning [extensions] get_action_context_menu: ok (ext_id=" + kId + ", top_level=2)"}),
    [](const auto& info) { return info.param.name; });

// The header contains zero bytes, so the string needs its length given: 8 signature bytes, 4 for
// the chunk length, 4 for IHDR and 4 each for width and height make 24. 0x26 is 38 and 0x13 is 19.
// With the 4 letters of rest, the log reports 28 bytes.
TEST_F(ExtensionFixture, AnIconOnlyAtTwiceTheScaleComesFromThatScaleWithItsSize) {
    // A PNG header of 38 x 19 pixels.
    std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x26\0\0\0\x13", 24) + "rest";
    auto& action = manager->actions[kId];
    action.has_icon = true;
    action.icon_png = {{2.0f, png}, {3.0f, "unused"}};
    merivane::testing::LogCapture log;
    auto icon = pumped([this] { return get_extension_action_icon(*extensions, "tab-1", kId); });
    ASSERT_TRUE(icon);
    EXPECT_TRUE(icon->starts_with("data:image/png;base64,iVBORw0KGgo"));
    EXPECT_TRUE(log.contains("debug [extensions] get_action_icon: ok (ext_id=" + kId + ", scale=2, 38x19, 28 bytes png)"));
    EXPECT_FALSE(log.contains("scale=1"));
    // No image at any scale and no icon at all both answer nothing, but they leave different log
    // lines.
    action.icon_png.clear();
    EXPECT_FALSE(pumped([this] { return get_extension_action_icon(*extensions, "tab-1", kId); }));
    EXPECT_TRUE(log.contains("debug [extensions] get_action_icon: as_png returned None at all scales (ext_id=" + kId + ")"));
    action.has_icon = false;
    EXPECT_FALSE(pumped([this] { return get_extension_action_icon(*extensions, "tab-1", kId); }));
    EXPECT_TRUE(log.contains("debug [extensions] get_action_icon: action_icon returned None (ext_id=" + kId + ")"));
}

TEST_F(ExtensionFixture, WithoutManagerEveryOperationAnswersItsFallbackAndWarns) {
    has_manager = false;
    merivane::testing::LogCapture log;
    // tab-1 has a browser, so these fallbacks can be put down to the missing manager.
    EXPECT_EQ(pumped([this] { return set_extension_enabled(*extensions, kId, true); }), ExtensionOpStatus::NoRegistry);
    EXPECT_EQ(pumped([this] { return uninstall_extension(*extensions, kId); }), ExtensionOpStatus::NoRegistry);
    EXPECT_EQ(pumped([this] { return click_extension_action(*extensions, "tab-1", kId, {}); }), types::ExtensionActionResult::None);
    EXPECT_FALSE(pumped([this] { return execute_extension_action_context_menu(*extensions, "tab-1", kId, "a"); }));
    EXPECT_FALSE(pumped([this] { return get_extension_action_icon(*extensions, "tab-1", kId); }));
    EXPECT_TRUE(pumped([this] { return get_extension_action_context_menu(*extensions, "tab-1", kId); }).empty());
    close_extension_popup(*extensions, "tab-1", kId);
    engine_model.run_until_idle();
    // These operations are checked for the part of the message they share; the icon and menu lines
    // are expected with the extension id and so stand apart.
    for (const std::string op : {"set_enabled", "uninstall", "click_action", "execute_action_context_menu", "close_popup"})
        EXPECT_TRUE(log.contains("warning [extensions] " + op + ": extension_manager_get_global returned None")) << op;
    EXPECT_TRUE(log.contains("warning [extensions] get_action_icon: extension_manager_get_global returned None (ext_id=" + kId + ")"));
    EXPECT_TRUE(log.contains("warning [extensions] get_action_context_menu: extension_manager_get_global returned None (ext_id=" + kId + ")"));
}

} // namespace
} // namespace merivane::browser::extensions
