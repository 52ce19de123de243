/*
 * Drives the extension shell handler against a model engine and checks what the shell is told.
 * SetUp builds an Extensions object whose host callbacks lead back into the fixture, has
 * register_shell_handler install the handler in the model's manager, and reads it back from there.
 * Tests then call the handler, or extension_audio_state directly. Emitted events are serialised
 * into one list, so a comparison covers names, payloads and order at once. Tests steer the outcome
 * through the tab map, the audio badge and the presence of the manager.
 */
#include <gtest/gtest.h>

#include <map>

#include "../fake_hosts.hpp"
#include "../off_thread.hpp"
#include "page_doubles.hpp"
#include "platform/engine/model/model_engine.hpp"
#include "platform/engine/model/model_services.hpp"
#include "plugins/browser/extensions/audio_state.hpp"
#include "plugins/browser/extensions/manager.hpp"
#include "support/json/wire.hpp"
#include "testing/log_capture.hpp"

namespace merivane::browser::extensions {
namespace {

namespace engine = platform::engine;
namespace model = platform::engine::model;
namespace ev = types::events;

const std::string kExt = "abcdefghijklmnopabcdefghijklmnop";
// Updates for this id take the audio path and give browser-audio-state, while updates for kExt
// give extension-action-updated-event; the tests need both ids to tell the two paths apart.
const std::string kAudio(kAudioIndicatorExtensionId);

// A browser that only its identifier tells apart.
engine::Ref<engine::Browser> browser_of(std::int32_t id) {
    // Each call makes a new object, so two calls with the same id give different browsers that
    // still lead to the same tab, because the tab lookup goes by the number alone.
    auto browser = engine::make_ref<browser::testing::PageBrowser>();
    browser->id = id;
    return browser;
}

// The shell handler as the model engine's extension manager holds it, over a tab store of two
// tabs: browser 1 is "t1" in context "c1", browser 2 is "t2" without context; other browsers
// (popups, hidden download browsers) belong to no tab. Every event is recorded as
// "<event> <payload JSON>".
class ShellFixture : public ::testing::Test {
protected:
    std::shared_ptr<Extensions> extensions;
    void SetUp() override {
        // The callbacks capture the fixture itself, so the Extensions object must not call them
        // once the fixture's members are gone; TearDown drops the fixture's reference in time.
        extensions = std::make_shared<Extensions>(browser::testing::with_fakes(ExtensionHost{
            .on_main = [this] { return dispatch.on_main(); },
            .run_on_main = [this](MainTask task) { return dispatch.run_on_main(std::move(task)); },
            .manager = [this] { return engine_model.global_extension_manager(); },
            .tab_for_browser = [this](std::int32_t id) -> std::optional<BrowserTab> {
                auto it = tabs.find(id);
                // An unknown id is an ordinary answer and no error: it is how the handler learns
                // that a browser is no tab. Browser 9 takes this way in the tests until one of
                // them adds it to the map.
                if (it == tabs.end()) return std::nullopt;
                return it->second;
            },
            .emit_open_new_tab = [this](const ev::EventOpenNewTabData& d) { record("open-new-tab-event", d); },
            .emit_close_tab = [this](const std::string& id) { record("close-tab-event", ev::EventCloseTabData{id}); },
            .emit_activate_tab = [this](const std::string& id) {
                record("activate-tab-event", ev::EventActivateTabData{id});
            },
            .emit_action_updated = [this](const ev::EventExtensionActionUpdatedData& d) {
                record("extension-action-updated-event", d);
            },
            .emit_popup_closed = [this](const ev::EventExtensionPopupClosedData& d) {
                record("extension-popup-closed-event", d);
            },
            .emit_audio_state = [this](const ev::EventBrowserAudioState& d) { record("browser-audio-state", d); },
        }));
        // The manager has to be there at this point, since registration without one installs
        // nothing and only logs a warning.
        register_shell_handler(extensions, engine_model.global_extension_manager());
        // Reading the handler back from the manager, instead of building one, means that the tests
        // call the very object the engine would call.
        handler = manager().shell_handler;
        ASSERT_TRUE(handler);
    }
    // The references to the handler go first, then the Extensions object, then the queue. As the
    // first declared member, extensions would otherwise be destroyed last, after the engine and
    // the tab map that its callbacks use. The violations are read at the end so that those noted
    // during the shutdown count too.
    void TearDown() override {
        handler.reset();
        manager().shell_handler.reset();
        extensions.reset();
        engine_model.shut_down_queue();
        EXPECT_TRUE(engine_model.violations().empty());
    }
    template <class D>
    void record(std::string name, const D& data) {
        // The name and the JSON text are joined by one space, for example: close-tab-event
        // {"id":"t1"}. Expected strings must match this byte for byte, including the order of the
        // JSON members.
        events.push_back(name + " " + wire::to_text(data));
    }
    // Reaches the model's own object directly, so it still works after remove_manager, when the
    // engine no longer hands out a global manager. The code under test goes through
    // global_extension_manager instead.
    model::ModelExtensionManager& manager() { return engine_model.extension_manager(); }
    engine::Ref<engine::Extension> extension(std::string id) {
        return engine::make_ref<model::ModelExtension>(model::ModelExtension::Data{.id = std::move(id)});
    }
    // Sets the badge of the audio extension without telling anyone: a test has to call the handler
    // or extension_audio_state afterwards for the change to be noticed. An empty text is a badge
    // without letters, whereas nullopt leaves the action entry in place but without a badge. The
    // entry belongs to the extension and not to a tab, so a later call for another browser reads
    // the same badge.
    void badge(std::optional<std::string> text) {
        auto& action = manager().actions[kAudio];
        action.badge = text ? std::optional<engine::ActionBadge>(engine::ActionBadge{*text, 0, 0}) : std::nullopt;
    }

    model::ModelEngine engine_model;
    // Built from engine_model, which must therefore stay declared before it.
    MainDispatch dispatch{engine_model};
    engine::Ref<engine::ExtensionShellHandler> handler;
    // The missing context of t2 matters for the audio state alone, whose payload has a context_id.
    // Requests such as activate need no more than the tab id and work for t2 as for t1.
    std::map<std::int32_t, BrowserTab> tabs{{1, {"t1", "c1"}}, {2, {"t2", std::nullopt}}};
    // Has no lock. The off-thread test relies on events being recorded while the test's own thread
    // runs the queue.
    std::vector<std::string> events;
};

// ---- the shell handler's requests: each answers 1, with the events and the log line given ----

struct ShellCase {
    std::string name;
    // Receives the installed handler and an extension with the id kExt, and returns the handler's
    // answer. A case that wants a missing extension ignores the second argument and passes an
    // empty reference.
    std::function<int(engine::ExtensionShellHandler&, engine::Ref<engine::Extension>)> request;
    // The complete list in order; an empty one demands that the request emits nothing, not merely
    // that the event is left unchecked.
    std::vector<std::string> events;
    // May be just a piece of the line, since the capture is searched for it. Cases give the full
    // text where the level and all arguments matter, and a fragment where one detail does.
    std::string log_line; // a line the request writes, level first
};
// GoogleTest finds this overload through the type's namespace and prints the case's name on
// failure; without it a parameter that holds a std::function would be shown as raw bytes.
void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.name; }

class ShellRequests : public ShellFixture, public ::testing::WithParamInterface<ShellCase> {};

// The answer is 1 even for requests that are dropped, refused or lack a tab. What became of a
// request therefore shows only in the events and the log, and both are checked for every case.
TEST_P(ShellRequests, AnswerHandledWithTheWorkspacesOwnTabs) {
    // Must exist before the request runs, or the line would be written outside the capture.
    merivane::testing::LogCapture log;
    EXPECT_EQ(GetParam().request(*handler, extension(kExt)), 1);
    EXPECT_EQ(events, GetParam().events);
    EXPECT_TRUE(log.contains(GetParam().log_line)) << GetParam().log_line;
}

// The active argument becomes open_now: the first case passes 2, 0, 1, logged as reason=2 active=0
// user_gesture=1, and its event says open_now false. A window request has no such argument and
// opens its tab shown, unless it has no address, in which case nothing opens. A source browser
// that is absent or no tab gives an empty id_from but still opens the tab, whereas close and
// activate need a known target and otherwise only warn. File and mailto addresses are dropped. An
// http(s) address carries a presentation; about:blank, an extension page and an empty address
// carry null.
const auto shell_cases = ::testing::Values(
    ShellCase{"OpenTabInBackgroundFromATab",
              [](auto& h, auto e) { return h.on_extension_open_tab(e, browser_of(1), "https://a.example/x", 2, 0, 1); },
              {R"(open-new-tab-event {"id_from":"t1","url":"https://a.example/x","open_now":false,"presentation":{"origin":"https://a.example","encodedTail":"/x","readableTail":"/x"}})"},
              R"(info [extensions] shell.on_extension_open_tab: ext=abcdefghijklmnopabcdefghijklmnop source_tab="t1" url="https://a.example/x" reason=2 active=0 user_gesture=1, open in shell)"},
    ShellCase{"OpenTabWithoutSourceBrowser",
              [](auto& h, auto e) { return h.on_extension_open_tab(e, {}, "about:blank", 0, 1, 0); },
              {R"(open-new-tab-event {"id_from":"","url":"about:blank","open_now":true,"presentation":null})"},
              R"(source_tab="" url="about:blank" reason=0 active=1 user_gesture=0, open in shell)"},
    ShellCase{"OpenTabOfABrowserThatIsNoTab",
              [](auto& h, auto e) { return h.on_extension_open_tab(e, browser_of(9), std::nullopt, 0, 1, 0); },
              {R"(open-new-tab-event {"id_from":"","url":"","open_now":true,"presentation":null})"},
              R"(source_tab="" url="" reason=0)"},
    ShellCase{"OpenTabOfAnExtensionPage",
              [](auto& h, auto e) { return h.on_extension_open_tab(e, {}, "chrome-extension://abc/options.html", 0, 1, 0); },
              {R"(open-new-tab-event {"id_from":"","url":"chrome-extension://abc/options.html","open_now":true,"presentation":null})"},
              "open in shell"},
    ShellCase{"OpenTabOfAFileAddressIsDropped",
              [](auto& h, auto e) { return h.on_extension_open_tab(e, browser_of(1), "file:///etc/passwd", 0, 1, 0); },
              {},
              "warning [extensions] shell.on_extension_open_tab: an address that never opens as a tab was dropped"},
    ShellCase{"OpenTabOfAnExternalProgramIsDropped",
              [](auto& h, auto e) { return h.on_extension_open_tab(e, {}, "mailto:a@b.c", 0, 1, 0); },
              {},
              "an address that never opens as a tab was dropped"},
    ShellCase{"OpenTabOfAMissingExtension",
              [](auto& h, auto) { return h.on_extension_open_tab({}, {}, "https://b.example", 0, 1, 0); },
              {R"(open-new-tab-event {"id_from":"","url":"https://b.example","open_now":true,"presentation":{"origin":"https://b.example","encodedTail":"/","readableTail":"/"}})"},
              "shell.on_extension_open_tab: ext=none source_tab"},
    ShellCase{"OpenWindowBecomesAShownTab",
              [](auto& h, auto e) { return h.on_extension_open_window(e, browser_of(2), "https://w.example/", 1, 3, 1); },
              {R"(open-new-tab-event {"id_from":"t2","url":"https://w.example/","open_now":true,"presentation":{"origin":"https://w.example","encodedTail":"/","readableTail":"/"}})"},
              R"(info [extensions] shell.on_extension_open_window: ext=abcdefghijklmnopabcdefghijklmnop source_tab="t2" url="https://w.example/" type=1 state=3 user_gesture=1, open in shell)"},
    ShellCase{"OpenWindowWithoutAddressOpensNothing",
              [](auto& h, auto e) { return h.on_extension_open_window(e, browser_of(1), std::nullopt, 1, 0, 0); },
              {},
              R"(source_tab="t1" url="" type=1 state=0 user_gesture=0, blank window, only cancel native)"},
    ShellCase{"CloseTabOfAKnownBrowser",
              [](auto& h, auto e) { return h.on_extension_close_tab(e, browser_of(1), 44); },
              {R"(close-tab-event {"id":"t1"})"},
              R"(info [extensions] shell.on_extension_close_tab: ext=abcdefghijklmnopabcdefghijklmnop tab_id=44 target_tab="t1", close in shell)"},
    ShellCase{"CloseTabOfAnUnknownBrowser",
              [](auto& h, auto e) { return h.on_extension_close_tab(e, browser_of(9), 45); },
              {},
              "warning [extensions] shell.on_extension_close_tab: target_tab don't found (tab_id=45), didn't emit close event"},
    ShellCase{"ActivateTabOfAKnownBrowser",
              [](auto& h, auto e) { return h.on_extension_activate_tab(e, browser_of(2), 3); },
              {R"(activate-tab-event {"id":"t2"})"},
              "target_tab=\"t2\", activate in shell"},
    ShellCase{"ActivateTabWithoutBrowser",
              [](auto& h, auto e) { return h.on_extension_activate_tab(e, {}, 4); },
              {},
              "warning [extensions] shell.on_extension_activate_tab: target_tab don't found (tab_id=4), didn't emit activate event"},
    ShellCase{"NavigateTabIsRefused",
              [](auto& h, auto e) { return h.on_extension_navigate_tab(e, browser_of(1), 5, "https://n.example"); },
              {},
              R"(info [extensions] shell.on_extension_navigate_tab: ext=abcdefghijklmnopabcdefghijklmnop tab_id=5 url="https://n.example", cancel native)"},
    ShellCase{"NavigateTabWithoutAddress",
              [](auto& h, auto e) { return h.on_extension_navigate_tab(e, {}, 6, std::nullopt); },
              {},
              "tab_id=6 url=None, cancel native"},
    ShellCase{"UpdateWindowIsRefused",
              [](auto& h, auto e) { return h.on_extension_update_window(e, 7, 1, 2); },
              {},
              "info [extensions] shell.on_extension_update_window: ext=abcdefghijklmnopabcdefghijklmnop window_id=7 focused=1 state=2, cancel native"},
    ShellCase{"CloseWindowIsRefused",
              [](auto& h, auto e) { return h.on_extension_close_window(e, 8); },
              {},
              "info [extensions] shell.on_extension_close_window: ext=abcdefghijklmnopabcdefghijklmnop window_id=8, cancel native"});

// The case name becomes part of the test name, so it must be unique within the table and consist
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Extensions, ShellRequests, shell_cases,
                         [](const auto& info) { return info.param.name; });

// Six calls give four events. An update needs a tab: browser 9 and the empty browser leave no
// trace. A closed popup is reported regardless, with an empty tab_id and the ext_id "none" when
// both arguments are missing. The last update comes from the audio extension and yields the audio
// state in place of the general update event.
TEST_F(ShellFixture, ActionChangesReachTheOwningTabAndTheAudioIndicatorsOnlyTheAudioState) {
    merivane::testing::LogCapture log;
    handler->on_extension_action_updated(extension(kExt), browser_of(2));
    handler->on_extension_action_updated(extension(kExt), browser_of(9)); // no tab: silent
    handler->on_extension_action_updated(extension(kExt), {});
    handler->on_extension_action_popup_closed(extension(kExt), browser_of(1));
    handler->on_extension_action_popup_closed({}, {});
    badge("A");
    handler->on_extension_action_updated(extension(kAudio), browser_of(1));
    EXPECT_EQ(events, (std::vector<std::string>{
                          R"(extension-action-updated-event {"tab_id":"t2","ext_id":"abcdefghijklmnopabcdefghijklmnop"})",
                          R"(extension-popup-closed-event {"tab_id":"t1","ext_id":"abcdefghijklmnopabcdefghijklmnop"})",
                          R"(extension-popup-closed-event {"tab_id":"","ext_id":"none"})",
                          R"(browser-audio-state {"id":"t1","context_id":"c1","is_started":true,"is_muted":false})"}));
    EXPECT_TRUE(log.contains(
        R"(info [extensions] shell.on_extension_action_popup_closed: ext=abcdefghijklmnopabcdefghijklmnop owning_tab="t1")"));
    // Updates of the toolbar action write no line of their own, unlike the other shell requests,
    // which log their arguments.
    EXPECT_FALSE(log.contains("shell.on_extension_action_updated"));
}

// The first call passes an empty reference directly; the second obtains its argument from an
// engine whose manager was removed. Neither may touch the handler that SetUp installed.
TEST_F(ShellFixture, RegistrationWithoutManagerOnlyWarns) {
    merivane::testing::LogCapture log;
    register_shell_handler(extensions, {});
    EXPECT_TRUE(log.contains("warning [extensions] register_shell_handler: extension_manager_get_global returned None"));
    engine_model.remove_manager(model::Manager::Extension);
    register_shell_handler(extensions, engine_model.global_extension_manager());
    EXPECT_EQ(manager().shell_handler, handler); // the installed one stays
}

// ---- the audio state: the badge's letters, per tab, reported on change only ----

struct BadgeCase {
    std::string name;
    std::optional<std::string> badge;
    // Expected flag for a capital A anywhere in the badge; muted is the same for a capital M. The
    // two are independent of each other, and other letters are ignored.
    bool started = false;
    bool muted = false;
};
void PrintTo(const BadgeCase& c, std::ostream* os) { *os << c.name; }

class AudioBadges : public ShellFixture, public ::testing::WithParamInterface<BadgeCase> {};

TEST_P(AudioBadges, GiveTheTabsFlags) {
    // The first report of a tab always goes out, so start from the opposite pair.
    badge(std::string(GetParam().started ? "" : "A") + (GetParam().muted ? "" : "M"));
    extension_audio_state(*extensions, browser_of(1));
    badge(GetParam().badge);
    extension_audio_state(*extensions, browser_of(1));
    // Fatal, because the next check indexes the second event, which would not exist had the report
    // been suppressed.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], std::string(R"(browser-audio-state {"id":"t1","context_id":"c1","is_started":)") +
                             (GetParam().started ? "true" : "false") + R"(,"is_muted":)" +
                             (GetParam().muted ? "true" : "false") + "}");
}

INSTANTIATE_TEST_SUITE_P(Extensions, AudioBadges,
                         ::testing::Values(BadgeCase{"StartedAndMuted", "AM", true, true},
                                           BadgeCase{"MutedOnly", "M", false, true},
                                           BadgeCase{"StartedOnly", "A", true, false},
                                           BadgeCase{"LettersAnywhere", "xMyA", true, true},
                                           BadgeCase{"LowerCaseDoesNotCount", "am", false, false},
                                           BadgeCase{"EmptyText", "", false, false},
                                           BadgeCase{"NoBadge", std::nullopt, false, false}),
                         [](const auto& info) { return info.param.name; });

// Each rejected call is followed by a check of its log line, and the list must still be empty
// after all three. Browser 9 becomes a tab only then: had its earlier call stored the pair, the
// same badge would now count as unchanged and no event would come.
TEST_F(ShellFixture, TheSameBadgeTwiceReportsOnceAndOtherBrowsersStoreNothing) {
    merivane::testing::LogCapture log;
    badge("AM");
    extension_audio_state(*extensions, browser_of(9)); // not a tab: nothing stored
    extension_audio_state(*extensions, browser_of(2)); // a tab without context
    EXPECT_TRUE(log.contains("debug [audio] owning tab has no context; skip"));
    extension_audio_state(*extensions, {});
    EXPECT_TRUE(log.contains("debug [audio] action update without owning tab; ignored"));
    EXPECT_TRUE(events.empty());
    // Both the tab id and the context are needed before a state can be reported.
    tabs[9] = {"t9", "c9"};
    extension_audio_state(*extensions, browser_of(9)); // the first report of t9 goes out
    extension_audio_state(*extensions, browser_of(9));
    EXPECT_EQ(events, (std::vector<std::string>{
                          R"(browser-audio-state {"id":"t9","context_id":"c9","is_started":true,"is_muted":true})"}));
    EXPECT_TRUE(log.contains("debug [audio] tab id=t9 context=c9 is_started=true is_muted=true"));
}

// A missing manager reads like a missing badge, so the pair turns from started and not muted into
// false and false. That is a change and is sent once; the second call finds the same pair stored
// and stays silent.
TEST_F(ShellFixture, WithoutManagerTheTabIsSilentOnceAndAStoredPairIsNotSentAgain) {
    badge("A");
    extension_audio_state(*extensions, browser_of(1));
    ASSERT_EQ(events.size(), 1u);
    extension_audio_state(*extensions, browser_of(1)); // the stored pair: nothing new
    EXPECT_EQ(events.size(), 1u);
    // Empties just the recorded list. The pair stored for t1 remains in the Extensions object, and
    // the following calls are compared with it.
    events.clear();
    engine_model.remove_manager(model::Manager::Extension);
    extension_audio_state(*extensions, browser_of(1));
    extension_audio_state(*extensions, browser_of(1));
    EXPECT_EQ(events, (std::vector<std::string>{
                          R"(browser-audio-state {"id":"t1","context_id":"c1","is_started":false,"is_muted":false})"}));
}

// Called from another thread, the update only queues a task, and the return value of
// run_until_idle counts the tasks that ran: 1 for the accepted post, 0 for the refused one.
TEST_F(ShellFixture, OffTheMainThreadTheUpdateIsPostedAndARefusedPostIsKeptUnrun) {
    badge("M");
    browser::testing::on_own_thread([this] { extension_audio_state(*extensions, browser_of(1)); });
    EXPECT_TRUE(events.empty()); // waits for the main thread
    EXPECT_EQ(engine_model.run_until_idle(), 1);
    ASSERT_EQ(events.size(), 1u);
    merivane::testing::LogCapture log;
    // The badge differs from the reported "M", so running the refused update would add a second
    // event. The count staying at 1 thus shows that it did not run, not that nothing had changed.
    badge("AM");
    engine_model.refuse_posts(1);
    browser::testing::on_own_thread([this] { extension_audio_state(*extensions, browser_of(1)); });
    EXPECT_EQ(engine_model.run_until_idle(), 0);
    EXPECT_EQ(events.size(), 1u);
    EXPECT_TRUE(log.contains("error run_on_cef_ui: CEF rejected task from "));
}

} // namespace
} // namespace merivane::browser::extensions
