/*
 * Checks the code that joins the browser plugin to its engine, using a model engine in place of a
 * real one. The thread that builds the model acts as the main thread, and queued work runs only
 * when a test calls run_until_idle or advance, so a test decides exactly when a posted closure
 * takes effect. The model also records refused posts, preferences that were set, live objects and
 * releases on the wrong thread, which the tests read back at the end. The settings, locale, active
 * context and address tests need no engine: they call plain functions or a small store with fixed
 * input.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <ostream>
#include <thread>

#include "platform/engine/model/model_engine.hpp"
#include "plugins/browser/active_context.hpp"
#include "plugins/browser/initialization.hpp"
#include "plugins/browser/prefs.hpp"
#include "plugins/browser/store.hpp"
#include "plugins/browser/main_dispatch.hpp"
#include "plugins/browser/url_policy.hpp"
#include "plugins/browser/view_utils.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"

namespace merivane::browser {
namespace {

namespace model = platform::engine::model;
using merivane::testing::LogCapture;

// ---- main-thread dispatch ----

TEST(MainDispatch, RunsInlineOnTheMainThreadAndPostsFromOthers) {
    model::ModelEngine engine;
    MainDispatch dispatch(engine);
    int ran = 0;
    EXPECT_TRUE(dispatch.run_on_main([&] { ++ran; }));
    EXPECT_EQ(ran, 1) << "inline on the main thread";
    EXPECT_TRUE(dispatch.run_on_main_delayed(250, [&] { ++ran; }));
    // The clock moves only by these calls, and advance returns how many tasks ran: 249 of the 250
    // leaves the task waiting, one more makes it due.
    EXPECT_EQ(engine.advance(249), 0);
    EXPECT_EQ(ran, 1) << "a delayed post never runs inline nor early";
    EXPECT_EQ(engine.advance(1), 1);
    EXPECT_EQ(ran, 2);

    // Joining before the check proves that the call only queued the closure: ran stays 2 until
    // this thread pumps the queue.
    std::thread([&] { EXPECT_TRUE(dispatch.run_on_main([&] { ++ran; })); }).join();
    EXPECT_EQ(ran, 2);
    engine.run_until_idle();
    EXPECT_EQ(ran, 3);
}

TEST(MainDispatch, RefusedPostIsLeakedAndLoggedWithTheCallersLine) {
    model::ModelEngine engine;
    MainDispatch dispatch(engine);
    LogCapture logs;
    auto owned = std::make_shared<int>(7);
    // The closure below takes over the sole strong reference, so this weak pointer expires as soon
    // as the closure is destroyed.
    std::weak_ptr<int> watch = owned;
    bool ran = false;
    // Two refusals are armed: the first meets the run_on_main call from the other thread, the
    // second the delayed post further down.
    engine.refuse_posts(2);
    bool accepted = true;
    std::uint_least32_t line = 0;
    // Called from another thread because on the main thread the closure would run inline and never
    // meet the refusal.
    std::thread([&] {
        // The log must name the line of the dispatch call, taken here as this line plus one. The
        // call has to stay on the very next line; anything put between the two makes the expected
        // text wrong.
        line = std::source_location::current().line() + 1;
        accepted = dispatch.run_on_main([owned = std::move(owned), &ran] { ran = true; });
    }).join();
    EXPECT_FALSE(accepted);
    EXPECT_FALSE(ran);
    EXPECT_FALSE(watch.expired()) << "the closure was neither run nor destroyed";
    EXPECT_TRUE(logs.contains("run_on_cef_ui: CEF rejected task from "));
    EXPECT_TRUE(logs.contains("engine_glue_test.cpp:" + std::to_string(line) +
                              "; leaking it to avoid dropping CEF objects off the UI thread"));
    // Delayed work is queued even from the main thread, so here the refusal can be met without a
    // second thread.
    EXPECT_FALSE(dispatch.run_on_main_delayed(10, [] {}));
    EXPECT_TRUE(logs.contains("run_on_cef_ui_delayed: CEF rejected task from "));
    EXPECT_EQ(engine.stats().posts_refused, 2);
}

TEST(MainDispatch, CallOnMainYieldsTheValueOrNothing) {
    model::ModelEngine engine;
    MainDispatch dispatch(engine);
    EXPECT_EQ(dispatch.call_on_main([] { return 5; }), 5) << "inline on the main thread";

    std::optional<int> got;
    std::atomic<bool> done = false;
    std::thread caller([&] {
        got = dispatch.call_on_main([] { return 42; });
        done = true;
    });
    // The caller blocks until its task has run, so the task must be in the queue before it is
    // pumped. Pumping too early would find nothing to run, and the join below would hang.
    ASSERT_TRUE(merivane::testing::poll_until([&] { return engine.pending_tasks() == 1; }));
    engine.run_until_idle();
    caller.join();
    EXPECT_EQ(got, 42);

    // A refused post must return at once with nothing, since no task will ever answer. got still
    // holds 42 from above, so an empty value shows that it was overwritten.
    engine.refuse_posts(1);
    std::thread([&] { got = dispatch.call_on_main([] { return 1; }); }).join();
    EXPECT_FALSE(got) << "refused post";

    // Here the post is accepted but its task is thrown away unrun. The join returning at all is
    // part of the check: releasing the task has to wake the waiting caller.
    std::thread dropped([&] { got = dispatch.call_on_main([] { return 2; }); });
    ASSERT_TRUE(merivane::testing::poll_until([&] { return engine.pending_tasks() == 1; }));
    engine.shut_down_queue(); // the engine releases the task unrun
    dropped.join();
    EXPECT_FALSE(got);
}

// A post never runs inline, not even on the main thread, and keeps each sender's order among the
// posts of every thread.
TEST(MainDispatch, PostRunsLaterInEachSendersOrder) {
    model::ModelEngine engine;
    MainDispatch dispatch(engine);
    // Needs no lock although three threads post: the vector is touched only by the tasks, which
    // run on this thread, and by the checks here.
    std::vector<int> order;
    EXPECT_TRUE(dispatch.post([&] { order.push_back(-1); }));
    EXPECT_TRUE(order.empty()) << "posted from the main thread, not run inline";
    std::vector<std::thread> senders;
    for (int s = 0; s < 3; ++s)
        senders.emplace_back([&, s] {
            // Each value carries its sender and its position, so sender 2 at step 7 posts 207.
            // With 50 steps, under the factor of 100, the ranges of the senders cannot overlap. v
            // is captured by value because i has moved on by the time the task runs.
            for (int i = 0; i < 50; ++i) EXPECT_TRUE(dispatch.post([&, v = s * 100 + i] { order.push_back(v); }));
        });
    for (auto& t : senders) t.join();
    EXPECT_TRUE(order.empty());
    // One post from this thread and 3 times 50 from the senders make 151.
    EXPECT_EQ(engine.run_until_idle(), 151);
    ASSERT_EQ(order.size(), 151u);
    EXPECT_EQ(order.front(), -1) << "the first post runs first";
    for (int s = 0; s < 3; ++s) {
        std::vector<int> mine;
        // Dividing by 100 gives the sender back, 207 / 100 being 2. The test for v >= 0 is needed
        // because -1 / 100 is 0 in C++, which would count the first post as one of sender 0.
        for (int v : order)
            if (v >= 0 && v / 100 == s) mine.push_back(v);
        EXPECT_EQ(mine.size(), 50u);
        EXPECT_TRUE(std::ranges::is_sorted(mine)) << "each sender's tasks keep their order";
    }
}

TEST(MainDispatch, RefusedLaterPostIsLeakedAndLoggedWithTheCallersLine) {
    model::ModelEngine engine;
    MainDispatch dispatch(engine);
    LogCapture logs;
    auto owned = std::make_shared<int>(7);
    std::weak_ptr<int> watch = owned;
    engine.refuse_posts(1);
    // As in the run_on_main test, the post must stay on the line straight after this one for the
    // expected line number to hold.
    const auto line = std::source_location::current().line() + 1;
    EXPECT_FALSE(dispatch.post([owned = std::move(owned)] {}));
    EXPECT_FALSE(watch.expired()) << "the closure was neither run nor destroyed";
    EXPECT_TRUE(logs.contains("post_to_cef_ui: CEF rejected task from "));
    EXPECT_TRUE(logs.contains("engine_glue_test.cpp:" + std::to_string(line) +
                              "; leaking it to avoid dropping CEF objects off the UI thread"));
    // The refused closure is in no queue, so pumping runs nothing.
    EXPECT_EQ(engine.run_until_idle(), 0);
}

// ---- the window slot ----

class WindowSlotDelegate final : public platform::engine::WindowDelegate {
public:
    // The tests need a delegate to create windows but do not react to their end, so this does
    // nothing.
    void on_window_destroyed(platform::engine::Ref<platform::engine::Window>) override {}
};

TEST(TabWindowSlot, EveryHandedReferenceIsReleasedExactlyOnce) {
    model::ModelEngine engine;
    auto delegate = platform::engine::make_ref<WindowSlotDelegate>();
    auto first = engine.create_top_level_window(delegate, {}, {});
    auto second = engine.create_top_level_window(delegate, {}, {});
    {
        // The entry lives in its own block so that whatever it still holds is released before the
        // final count of live objects.
        TabEntry entry;
        set_tab_window(entry, first); // new entry: stored, nothing released
        EXPECT_EQ(entry.window, first);
        // One reference is the local variable's, the other the entry's. The counts below follow
        // from this: a drop to 1 means the entry has let go.
        EXPECT_EQ(first->ref_count(), 2);
        set_tab_window(entry, second); // the first is released when the second is stored
        EXPECT_EQ(first->ref_count(), 1);
        EXPECT_EQ(entry.window, second);
        // Destroyed after storing: the handler empties the slot.
        entry.window_destroyed = true;
        entry.window.reset();
        EXPECT_EQ(second->ref_count(), 1);
        // Destroyed before the set-up stores it: released at once, the slot stays empty.
        set_tab_window(entry, first);
        // window_destroyed is still true from the step before, which is what makes set_tab_window
        // drop the window it was given. The count of 1 shows that the entry's share was given back
        // and not just forgotten.
        EXPECT_FALSE(entry.window);
        EXPECT_EQ(first->ref_count(), 1);
    }
    // The locals hold the last references, so they must go before live_objects can reach zero.
    first.reset();
    second.reset();
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(engine.violations().empty()) << engine.violations().front();
    EXPECT_EQ(engine.live_objects(), 0);
}

TEST(ModelEngine, LastReleaseOffTheMainThreadIsAViolation) {
    model::ModelEngine engine;
    auto delegate = platform::engine::make_ref<WindowSlotDelegate>();
    auto window = engine.create_top_level_window(delegate, {}, {});
    // The window is moved, not copied, into the closure: a copy left here would keep it alive, and
    // the reset on the other thread would not be the last release. mutable lets the body reset
    // what it captured.
    std::thread([w = std::move(window)]() mutable { w.reset(); }).join();
    ASSERT_EQ(engine.violations().size(), 1u);
    EXPECT_EQ(engine.violations()[0], "Window released off the main thread");
}

// ---- engine settings ----

EngineSettingsSource settings_env(bool logs_ok, std::optional<std::string> tag) {
    // Each source of outside data is replaced by a fixed answer, so the expected switches and
    // paths can be written out in full. The two parameters choose whether the logs folder resolves
    // and what the system locale is.
    EngineSettingsSource env;
    env.user_data_path = []() -> Result<std::filesystem::path> { return std::filesystem::path("/data/Merivane/User Data"); };
    env.logs_path = [logs_ok]() -> Result<std::filesystem::path> {
        if (!logs_ok) return fail("logs folder denied");
        return std::filesystem::path("/data/Merivane/logs");
    };
    env.system_locale_tag = [tag] { return tag; };
    // The table leaves out ru-UA on purpose of the fallback test below; adding it would change
    // what that test covers.
    env.accept_language_for = [](std::string_view t) -> std::optional<std::string> {
        if (t == "ru-RU") return "ru-RU,ru,en-US,en";
        if (t == "en-US") return "en-US,en";
        if (t == "de-DE") return "de-DE,de,en-US,en";
        return std::nullopt;
    };
    env.launch_stamp = [] { return std::string("2025-03-07_14-05-09"); };
    return env;
}

std::vector<std::string> switch_texts(const std::vector<platform::engine::CommandLineSwitch>& switches) {
    std::vector<std::string> out;
    // A switch without a value becomes its bare name, so it cannot be confused with one that has
    // an empty value, which would end in an equals sign.
    for (const auto& s : switches) out.push_back(s.value ? s.name + "=" + *s.value : s.name);
    return out;
}

TEST(EngineSettings, TenSwitchesInOrderOrNineWithoutLogs) {
    // Comparing whole lists fixes order and number as well as content. For de-DE the interface
    // language is en-US, while accept-lang still follows the German tag.
    EXPECT_EQ(switch_texts(cef_command_line_args(settings_env(true, "de-DE"))),
              (std::vector<std::string>{"force-light-mode", "disable-component-update", "lang=en-US",
                                        "accept-lang=de-DE,de,en-US,en", "disable-background-timer-throttling",
                                        "disable-renderer-backgrounding", "disable-backgrounding-occluded-windows",
                                        "animation-duration-scale=0", "wm-window-animations-disabled",
                                        "log-file=/data/Merivane/logs/cef_logs_2025-03-07_14-05-09.log"}));
    LogCapture logs;
    // Without a logs folder only the last switch goes missing, so positions 2 and 3 keep their
    // meaning. ru-UA counts as Russian, which gives ru-RU for lang and the ru-RU entry for
    // accept-lang.
    auto nine = switch_texts(cef_command_line_args(settings_env(false, "ru-UA")));
    // Has to stop the test on failure, since the lines below index into the list.
    ASSERT_EQ(nine.size(), 9u);
    EXPECT_EQ(nine[2], "lang=ru-RU");
    EXPECT_EQ(nine[3], "accept-lang=ru-RU,ru,en-US,en") << "a tag the table lacks falls back by the locale";
    EXPECT_TRUE(logs.contains("cef_command_line_args: CEF log file disabled: logs folder denied"));
    // No locale, and a table that holds no tag: the built-in list.
    auto bare = settings_env(false, std::nullopt);
    bare.accept_language_for = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_EQ(cef_command_line_args(bare)[3].value, "en-US,en");
}

TEST(EngineSettings, RootCacheIsUserDataItselfElseTheTemporaryFallback) {
    EXPECT_EQ(cef_root_cache_path(settings_env(true, std::nullopt)), "/data/Merivane/User Data");
    auto env = settings_env(true, std::nullopt);
    env.user_data_path = []() -> Result<std::filesystem::path> { return fail("no local data"); };
    LogCapture logs;
    // Built from the system's own temporary folder because that path differs between machines.
    const auto fallback = std::filesystem::temp_directory_path() / "merivane-cef";
    EXPECT_EQ(cef_root_cache_path(env), fallback);
    EXPECT_TRUE(logs.contains("cef_root_cache_path: failed to resolve User Data (no local data); falling back to " +
                              fallback.string() + " \u2014 profiles/sessions will not persist this run"));
    const auto settings = build_engine_settings(settings_env(true, std::nullopt), "off");
    EXPECT_EQ(settings.log_severity, 99);
    EXPECT_EQ(settings.root_cache_path, "/data/Merivane/User Data");
}

struct LocaleCase {
    // nullopt means that the system reports no locale, a case apart from an empty tag.
    std::optional<std::string_view> tag;
    bool russian;
};
// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter, so it must
// stay in the namespace of LocaleCase.
void PrintTo(const LocaleCase& c, std::ostream* os) { *os << (c.tag ? std::string(*c.tag) : "none"); }

class LocaleTags : public ::testing::TestWithParam<LocaleCase> {};
TEST_P(LocaleTags, RussianOnlyForTheTwoLetterLanguageRu) {
    EXPECT_EQ(locale_tag_is_russian(GetParam().tag), GetParam().russian);
}
// Only the part before the first hyphen decides, in either case: RU and ru-UA pass, while be-RU
// has ru only as its region and -ru has nothing before the hyphen. An underscore does not
// separate, so ru_RU is not accepted.
INSTANTIATE_TEST_SUITE_P(Tags, LocaleTags,
                         ::testing::Values(LocaleCase{"ru-RU", true}, LocaleCase{"RU", true}, LocaleCase{"ru-UA", true},
                                           LocaleCase{"rU", true}, LocaleCase{"ru_RU", false}, LocaleCase{"rus", false},
                                           LocaleCase{"be-RU", false}, LocaleCase{"", false}, LocaleCase{"-ru", false},
                                           LocaleCase{std::nullopt, false}, LocaleCase{"en-US", false}));

TEST(EngineSettings, LogSeverityTable) {
    // debug and trace share severity 1, so the mapping cannot be turned back into a level.
    const std::pair<const char*, int> table[] = {{"off", 99}, {"error", 4}, {"warn", 3}, {"info", 2}, {"debug", 1}, {"trace", 1}};
    for (const auto& [level, severity] : table) EXPECT_EQ(cef_log_severity(level), severity) << level;
}

// ---- preferences ----

// The request context of profile "p", once the engine has made it.
std::optional<platform::engine::Ref<platform::engine::RequestContext>> profile_context(model::ModelEngine& engine) {
    std::optional<platform::engine::Ref<platform::engine::RequestContext>> context;
    // The callback writes to a local by reference, so the queue has to be pumped before this
    // function returns.
    engine.create_request_context({.profile_id = "p"}, [&](auto c) { context = std::move(c); });
    engine.run_until_idle();
    // Empty if the callback never ran; it may also hold a null reference. Callers therefore test
    // both context and *context before use.
    return context;
}

TEST(EnginePreferences, RefusalsAreLoggedByKindAndTheRestStillSet) {
    model::ModelEngine engine;
    // One refusal carries the unknown-preference mark and the other is a plain error. The mark
    // lowers the log level to debug, while the plain one is logged as a warning.
    engine.reject_preference("session.restore_on_startup",
                             Error::marked(platform::engine::kUnknownPreference, Error("Unknown Preference: session.restore_on_startup")));
    engine.reject_preference("download.prompt_for_download", Error("Preference is managed"));
    auto context = profile_context(engine);
    ASSERT_TRUE(context && *context);
    LogCapture logs;
    apply_profile_prefs(**context);
    EXPECT_TRUE(logs.contains("debug set_pref: CEF rejected session.restore_on_startup=5: Unknown Preference"));
    EXPECT_TRUE(logs.contains("warning set_pref: CEF rejected download.prompt_for_download=true: Preference is managed"));
    // A refusal must not end the run: this preference is still set. The key starts with the
    // profile id, or with global for engine-wide preferences.
    EXPECT_EQ(engine.stats().preferences.at("p:download_bubble.partial_view_enabled"), "false");

    apply_global_prefs(engine);
    EXPECT_EQ(engine.stats().preferences.at("global:performance_tuning.battery_saver_mode.state"), "0");
    // Without a manager there is nothing to set preferences on; the call must log that and return.
    engine.remove_preference_manager();
    apply_global_prefs(engine);
    EXPECT_TRUE(logs.contains("apply_global_prefs: preference_manager_get_global returned None"));
    // Released here on the main thread, before the violations are read, so that this last release
    // is covered by the check too.
    context.reset();
    EXPECT_TRUE(engine.violations().empty());
}

TEST(EnginePreferences, ARefusalIsJudgedByItsKindNotItsText) {
    model::ModelEngine engine;
    // The text reads like an unknown preference but the error has no mark, so it must still be
    // logged as a warning.
    engine.reject_preference("download.prompt_for_download", Error("Unknown preference: said by a refusal of another kind"));
    auto context = profile_context(engine);
    ASSERT_TRUE(context && *context);
    LogCapture logs;
    apply_profile_prefs(**context);
    EXPECT_TRUE(logs.contains("warning set_pref: CEF rejected download.prompt_for_download=true: Unknown preference: said by"));
    context.reset();
    EXPECT_TRUE(engine.violations().empty());
}

// ---- active context ----

TEST(ActiveContext, KeepsOnlyTheLastNextContext) {
    ActiveContextStore store;
    EXPECT_FALSE(store.active_context_id());
    store.store({.previous_context_id = "a", .next_context_id = "b"});
    // The previous id zzz does not match the stored b, yet c is taken: the previous id plays no
    // part in the result.
    store.store({.previous_context_id = "zzz", .next_context_id = "c"});
    EXPECT_EQ(store.active_context_id(), "c");
    // A change to no context clears the store instead of keeping c.
    store.store({.previous_context_id = "c", .next_context_id = std::nullopt});
    EXPECT_FALSE(store.active_context_id());
}

// ---- tab addresses ----

struct AddressCase {
    const char* address;
    bool allowed;
};
void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.address; }

class TabAddresses : public ::testing::TestWithParam<AddressCase> {};
TEST_P(TabAddresses, OnlyWebPagesBlankAndExtensionPages) {
    // The application's own address, which tabs may not open. The table reaches port 41234 through
    // many spellings of the local host.
    const std::vector<std::string> own = {"http://127.0.0.1:41234"};
    auto checked = check_tab_address(GetParam().address, own);
    EXPECT_EQ(checked.has_value(), GetParam().allowed) << (checked ? "" : checked.error().message());
}
INSTANTIATE_TEST_SUITE_P(
    Table, TabAddresses,
    ::testing::Values(AddressCase{"https://example.com/path?q=1", true}, AddressCase{"HTTP://Example.COM", true},
                      AddressCase{"http://127.0.0.1:8080/", true}, AddressCase{"about:blank", true},
                      AddressCase{"chrome-extension://abcdefghijklmnop/popup.html", true},
                      AddressCase{"file:///etc/passwd", false}, AddressCase{"javascript:alert(1)", false},
                      AddressCase{"JavaScript:alert(1)", false}, AddressCase{"data:text/html,<b>x</b>", false},
                      AddressCase{"chrome://settings", false}, AddressCase{"devtools://devtools/bundled/x.html", false},
                      AddressCase{"about:config", false}, AddressCase{"mailto:a@b.example", false},
                      AddressCase{"ws://example.com/", false}, AddressCase{"example.com", false},
                      AddressCase{"http://127.0.0.1:41234/", false}, AddressCase{"http://localhost:41234/page", false},
                      AddressCase{"http://[::1]:41234/", false}, AddressCase{"http://0x7f.1:41234/", false},
                      AddressCase{"http://u:p@127.0.0.1:41234/", false}, AddressCase{"http://0.0.0.0:41234/", false},
                      AddressCase{"http://[::]:41234/", false}, AddressCase{"http://app.localhost:41234/", false},
                      AddressCase{"http://localhost:41235/", true}));

TEST(TabAddressCheck, RefusalNamesTheScheme) {
    // With no own addresses given, the scheme alone must cause the refusal.
    auto refused = check_tab_address("file:///etc/passwd", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "scheme 'file' is refused");
}

// ---- view utilities ----

TEST(ViewUtilities, PopupsFillTheOwnerAndClosedOnesAreLeft) {
    model::ModelEngine engine;
    auto delegate = platform::engine::make_ref<WindowSlotDelegate>();
    // Width and height are zero, which makes the client area empty and leads to the fallback to
    // the owner's bounds.
    auto owner = engine.create_top_level_window(delegate, {}, {5, 6, 0, 0});
    auto open = engine.create_top_level_window(delegate, {}, {});
    auto closed = engine.create_top_level_window(delegate, {}, {1, 1, 1, 1});
    // Closed before the fill while its reference is still held, so the list contains a window that
    // must be skipped. Its 1, 1, 1, 1 bounds would show a change.
    closed->close();
    std::vector<std::uint64_t> synced;
    fill_child_views(*owner, {open, closed}, [&](std::uint64_t window) { synced.push_back(window); });
    EXPECT_EQ(open->bounds(), (platform::engine::Rect{5, 6, 0, 0})) << "an empty client area takes the owner's bounds";
    EXPECT_EQ(closed->bounds(), (platform::engine::Rect{1, 1, 1, 1}));
    EXPECT_EQ(synced, std::vector<std::uint64_t>{open->window_handle()}) << "only the open popup's decoration follows it";
    // Runs whatever is still queued while the windows and the engine exist.
    engine.run_until_idle();
}

} // namespace
} // namespace merivane::browser
