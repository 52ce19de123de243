/*
 * Calls the tab clients' handlers directly, as the engine would, and checks what comes out:
 * recorded events, the stored address, exit requests, scripts run and log lines. Most tests begin
 * with shown_tab, whose browser identifier client() and browser() turn into the handler to call
 * and the browser to report on. Queued work is run with pump(), pending page loads end with
 * finish_loads(), and the model's clock moves only with advance(), so a test makes the matching
 * call before it looks at such an effect. The tests of plain rules and request handlers use no tab
 * at all.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "plugins/browser/client.hpp"
#include "plugins/browser/external_protocol.hpp"
#include "plugins/browser/popups/lifecycle.hpp"
#include "plugins/browser/request.hpp"
#include "tab_fixture.hpp"
#include "testing/log_capture.hpp"

// The tab browsers' handlers over the model engine: what the engine reports becomes the tab events,
// store steps and policies of the tab.
namespace merivane::browser::testing {
namespace {

namespace engine = platform::engine;
using merivane::testing::LogCapture;

// Stands in for the application around the tab service: each hook either records what it was asked
// or answers from a flag of the fixture. The flags are read through the fixture at each call, so a
// test may change them after the service exists.
class HandlerFixture : public TabFixture {
protected:
    void SetUp() override {
        // The hooks are filled in before make_service, so the service is never made without them.
        env.request_app_exit = [this](std::string_view source) { exit_requests.emplace_back(source); };
        env.exit_draining = [this] { return draining; };
        env.statistics_consent = [this] { return consent; };
        env.schedule_dump_upload = [this](std::chrono::seconds delay) { dump_passes.push_back(delay); };
        make_service(4);
    }

    // A built, shown tab; answers its browser's identifier.
    std::int32_t shown_tab(const std::string& id) {
        // The order matters: the browser has to exist before the tab can be shown, and the page's
        // load is ended last so that the tab counts as loaded on return. The events this leaves
        // behind stay recorded, so a test that counts events clears them first.
        create_built(id);
        service->show_tab(id);
        pump();
        engine.finish_loads();
        pump();
        auto browser = service->tab_browser(id);
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and
        // this function answers one. On failure the test goes on with -1.
        EXPECT_TRUE(browser);
        return browser ? browser->identifier() : -1;
    }

    engine::Ref<engine::Client> client(std::int32_t browser_id) { return engine.client_of(browser_id); }
    engine::Ref<engine::Browser> browser(std::int32_t browser_id) { return engine.find_browser(browser_id); }

    std::vector<std::string> exit_requests;
    std::vector<std::chrono::seconds> dump_passes;
    bool draining = false;
    bool consent = true;
};

TEST_F(HandlerFixture, PageReportsBecomeTabEvents) {
    const auto b = shown_tab("h1");
    // shown_tab loaded a page, so its own events are dropped here. The progress list is not
    // cleared: the count of one further down also holds that the load left no progress event.
    events->titles.clear();
    events->load_ends.clear();
    auto c = client(b);
    c->on_title_change(browser(b), std::string("Two"));
    // The engine reports a fraction and the event carries a percentage: 0.25 becomes 25.0.
    c->on_loading_progress_change(browser(b), 0.25);
    c->on_load_end(browser(b), browser(b)->main_frame(), 404);
    ASSERT_EQ(events->titles.size(), 1u);
    EXPECT_EQ(events->titles[0].id, "h1");
    EXPECT_EQ(events->titles[0].title, "Two");
    ASSERT_EQ(events->progress.size(), 1u);
    EXPECT_DOUBLE_EQ(events->progress[0].percent, 25.0);
    ASSERT_EQ(events->load_ends.size(), 1u);
    EXPECT_EQ(events->load_ends[0].status_code, 404);
    EXPECT_TRUE(events->load_ends[0].is_main_frame);
    // The handler is given only a frame and a status, so the address in the event comes from the
    // frame.
    EXPECT_EQ(events->load_ends[0].url, "https://example.com/h1");

    // A sub-frame's load end is reported as such and never becomes the tab's address.
    c->on_load_end(browser(b), engine.sub_frame(b, "https://ads.example/frame"), 200);
    // The count goes from one to two: a sub-frame's load end is sent, not dropped, and the flag is
    // what tells the two apart.
    ASSERT_EQ(events->load_ends.size(), 2u);
    EXPECT_FALSE(events->load_ends[1].is_main_frame);
    c->on_address_change(browser(b), engine.sub_frame(b, "https://ads.example/frame"), "https://ads.example/frame");
    EXPECT_EQ(service->tab_url("h1"), "https://example.com/h1");

    // The main frame's address is stored and sent.
    events->addresses.clear();
    // Called with the tab's main frame this time; the frame is the only difference in kind from
    // the sub-frame report above, which left the stored address alone.
    c->on_address_change(browser(b), browser(b)->main_frame(), "https://example.com/next");
    EXPECT_EQ(service->tab_url("h1"), "https://example.com/next");
    ASSERT_EQ(events->addresses.size(), 1u);
    EXPECT_EQ(events->addresses[0].new_url, "https://example.com/next");
    EXPECT_FALSE(events->addresses[0].presentation.has_value()) << "no presentation without the URL presentation";
}

// A page's title reaches the window cut to 4,096 bytes, a character the cut falls in left out
// whole: the tab's title event and its popup's header alike.
TEST_F(HandlerFixture, ATitleIsCutToWholeCharactersBeforeItBecomesAnEvent) {
    // 1 MiB of filler puts each title that carries it far over the bound, so the cut is surely
    // made.
    const std::string tail(std::size_t{1} << 20, 'b');
    const auto as = [](std::size_t n) { return std::string(n, 'a'); };
    struct Row {
        const char* what;
        std::string title;
        std::string sent;
    };
    // The bound is counted in UTF-8 bytes. In the first three rows the character would end at byte
    // 4,097 (4,095 + 2, 4,094 + 3, 4,093 + 4), so it goes whole and only the letters stay. In the
    // fourth it ends at 4,094 + 2 = 4,096 and is kept, with just the filler dropped. The last
    // title is 5 bytes long and passes unchanged.
    const std::vector<Row> rows = {
        {"a two-byte character across the cut", as(4095) + "\u00e9" + tail, as(4095)},
        {"a three-byte character across the cut", as(4094) + "\u20ac" + tail, as(4094)},
        {"a four-byte character across the cut", as(4093) + "\U0001F600" + tail, as(4093)},
        {"a character ending at the cut", as(4094) + "\u00e9" + tail, as(4094) + "\u00e9"},
        {"a title within the bound", "caf\u00e9", "caf\u00e9"},
    };
    const auto b = shown_tab("h1");
    // The popup takes the same rows as the tab, since its titles leave by another event, the popup
    // header.
    const auto popup = engine.open_popup(b, "https://example.com/p", 5);
    ASSERT_TRUE(popup);
    pump();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        events->titles.clear();
        events->popup_headers.clear();
        client(b)->on_title_change(browser(b), row.title);
        client(*popup)->on_title_change(browser(*popup), row.title);
        ASSERT_EQ(events->titles.size(), 1u);
        EXPECT_EQ(events->titles[0].title, row.sent);
        ASSERT_EQ(events->popup_headers.size(), 1u);
        EXPECT_EQ(events->popup_headers[0].title, row.sent);
        engine.advance(kTitleEventIntervalMs); // the next row's titles go at once
    }
}

// A page that sets its title in a loop: its tab's titles and its popup's go out at most once in
// the interval each, the first at once and the last set when the interval is up; one that waits
// for a tab or popup that went goes nowhere.
TEST_F(HandlerFixture, TitlesSetInALoopGoOutPacedAndTheLastAlways) {
    const auto a = shown_tab("h1");
    // The second tab sets a single title while the first one loops, to show that one tab's waiting
    // does not hold up another's.
    const auto b = shown_tab("h2");
    const auto popup = engine.open_popup(a, "https://example.com/p", 5);
    ASSERT_TRUE(popup);
    pump();
    events->titles.clear();
    events->popup_headers.clear();
    const auto titles_of = [&](const std::string& id) {
        std::vector<std::string> out;
        for (const auto& t : events->titles)
            if (t.id == id) out.push_back(t.title);
        return out;
    };
    // A header event's title is optional. Events without one are skipped, so the lists compared
    // below hold titles alone.
    const auto headers = [&] {
        std::vector<std::string> out;
        for (const auto& h : events->popup_headers)
            if (h.title) out.push_back(*h.title);
        return out;
    };
    using Titles = std::vector<std::string>;
    // The clock stands still during the loop. The first title of each, a0 and p0, goes out at
    // once; the ones after it replace each other while they wait, and only a999 and p999 are left
    // when the interval ends.
    for (int i = 0; i < 1000; ++i) {
        client(a)->on_title_change(browser(a), "a" + std::to_string(i));
        client(*popup)->on_title_change(browser(*popup), "p" + std::to_string(i));
    }
    client(b)->on_title_change(browser(b), std::string("b0"));
    EXPECT_EQ(titles_of("h1"), Titles{"a0"});
    EXPECT_EQ(headers(), Titles{"p0"});
    EXPECT_EQ(titles_of("h2"), Titles{"b0"}) << "each tab has an interval of its own";
    // One millisecond short of the interval nothing more has gone out; the next one completes it
    // and the waiting title is sent.
    engine.advance(kTitleEventIntervalMs - 1);
    EXPECT_EQ(titles_of("h1").size(), 1u);
    engine.advance(1);
    // The extra parentheses are needed: the preprocessor does not see braces as grouping, so the
    // comma in the list would split the macro's arguments.
    EXPECT_EQ(titles_of("h1"), (Titles{"a0", "a999"}));
    EXPECT_EQ(headers(), (Titles{"p0", "p999"}));
    EXPECT_EQ(titles_of("h2"), Titles{"b0"});
    ASSERT_TRUE(std::ranges::all_of(events->popup_headers, [](const auto& h) { return h.parent_id == "h1" && h.active; }));

    // A title set again within the interval waits for the interval the last send began.
    client(a)->on_title_change(browser(a), std::string("again"));
    // Sending a999 when the first interval ended began a second one, so "again" has to wait and
    // the count stays at two.
    EXPECT_EQ(titles_of("h1").size(), 2u);
    engine.advance(kTitleEventIntervalMs);
    EXPECT_EQ(titles_of("h1").back(), "again");
    // An interval in which nothing was set ends without a send; the next title goes at once.
    engine.advance(kTitleEventIntervalMs);
    // Three titles so far: a0, a999 and "again".
    EXPECT_EQ(titles_of("h1").size(), 3u);
    client(a)->on_title_change(browser(a), std::string("next"));
    EXPECT_EQ(titles_of("h1").back(), "next");
    // The title that waited being the one the window has already, it is not sent again.
    client(a)->on_title_change(browser(a), std::string("between"));
    // "next" takes the place of "between" while it waits. As "next" was also the last title sent,
    // the end of the interval sends nothing and the list stays at four.
    client(a)->on_title_change(browser(a), std::string("next"));
    engine.advance(kTitleEventIntervalMs);
    EXPECT_EQ(titles_of("h1"), (Titles{"a0", "a999", "again", "next"}));

    // Titles that wait when their tab or popup goes are never sent.
    engine.advance(kTitleEventIntervalMs);
    // The intervals of the second tab and the popup ended long ago, so b1 and p1 go out at once,
    // and b2 and p2 are left waiting when their tab and popup go.
    client(b)->on_title_change(browser(b), std::string("b1"));
    client(b)->on_title_change(browser(b), std::string("b2"));
    client(*popup)->on_title_change(browser(*popup), std::string("p1"));
    client(*popup)->on_title_change(browser(*popup), std::string("p2"));
    // Both are closed before the clock moves, so the interval ends with a title still waiting and
    // nobody to send it for.
    service->close_tab("h2");
    service->go_back("h1"); // closes the popup
    pump();
    engine.advance(kTitleEventIntervalMs);
    pump();
    EXPECT_EQ(titles_of("h2"), (Titles{"b0", "b1"}));
    EXPECT_EQ(headers(), (Titles{"p0", "p999", "p1"}));
}

// Reports about the priming page make no event and leave the stored address as it was. The match
// is on what the page is, not on the marker's text turning up somewhere in a title or a query.
TEST_F(HandlerFixture, InternalPagesAndMissingHandleStaySilent) {
    const auto b = shown_tab("h1");
    auto c = client(b);
    events->titles.clear();
    events->addresses.clear();
    events->load_ends.clear();
    // The priming page is reported both ways, its address as the title and as the main frame's
    // address, because the two handlers have to tell it apart on their own.
    c->on_title_change(browser(b), std::string(kPrimingPageUrl));
    c->on_address_change(browser(b), browser(b)->main_frame(), kPrimingPageUrl);
    EXPECT_TRUE(events->titles.empty());
    EXPECT_TRUE(events->addresses.empty());
    EXPECT_EQ(service->tab_url("h1"), "https://example.com/h1") << "an internal page is never the tab's address";

    // A page elsewhere that only mentions the marker is a page like any other.
    c->on_title_change(browser(b), std::string("x merivane-internal y"));
    c->on_address_change(browser(b), browser(b)->main_frame(), "https://example.com/?merivane-internal");
    ASSERT_EQ(events->titles.size(), 1u);
    EXPECT_EQ(events->titles[0].title, "x merivane-internal y");
    ASSERT_EQ(events->addresses.size(), 1u);
    EXPECT_EQ(service->tab_url("h1"), "https://example.com/?merivane-internal");
    events->titles.clear();
    events->addresses.clear();

    LogCapture logs;
    // A title report without a value is logged, not sent. The check compares the message's
    // wording, so a changed message has to be changed here too.
    c->on_title_change(browser(b), std::nullopt);
    EXPECT_TRUE(logs.contains("BrowserDisplayHandler::on_title_change: title is None"));
}

// An aborted load is kept from the window but not from whoever waits for the tab to load. Other
// errors are sent, in a sub-frame as well as in the main frame.
TEST_F(HandlerFixture, AbortedLoadIsSilentButTellsTheAgentsWaiter) {
    const auto b = shown_tab("h1");
    auto c = client(b);
    // Registered before the error is reported, so that there is a waiter to be told.
    auto waiter = service->load_waiters().register_waiter("h1");
    c->on_load_error(browser(b), browser(b)->main_frame(), -3, std::string("net::ERR_ABORTED"),
                     std::string("https://example.com/slow"));
    EXPECT_TRUE(events->load_errors.empty());
    // With a wait of zero and no pump in between, the outcome has to be set by the time
    // on_load_error returns.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(0)), LoadOutcome::Failed)
        << "the waiter hears the failed main-frame load";

    c->on_load_error(browser(b), browser(b)->main_frame(), -102, std::string("net::ERR_CONNECTION_REFUSED"),
                     std::string("http://127.0.0.1:9/"));
    // A sub-frame error with neither a text nor an address still makes an event; its text becomes
    // an empty string.
    c->on_load_error(browser(b), engine.sub_frame(b, "https://ads.example/"), -102, std::nullopt, std::nullopt);
    // Two events for three reports: the aborted load is the one left out.
    ASSERT_EQ(events->load_errors.size(), 2u);
    EXPECT_EQ(events->load_errors[0].error_text, "net::ERR_CONNECTION_REFUSED");
    EXPECT_EQ(events->load_errors[0].failed_url, "http://127.0.0.1:9/");
    EXPECT_TRUE(events->load_errors[0].is_main_frame);
    EXPECT_FALSE(events->load_errors[1].is_main_frame);
    EXPECT_EQ(events->load_errors[1].error_text, "") << "a missing engine text is sent empty";
}

// The load of about:blank does end here, yet mark_download_only still answers true, so a blank
// page's end is not taken for a finished page. The tab is created directly because shown_tab would
// load an ordinary address.
TEST_F(HandlerFixture, BlankAndEmptyAddressesDoNotCountAsTheFirstLoad) {
    ASSERT_TRUE(service->create_tab(tab("h1", "about:blank")));
    pump();
    engine.finish_loads();
    pump();
    auto b = service->tab_browser("h1");
    ASSERT_TRUE(b);
    EXPECT_TRUE(service->mark_download_only("h1")) << "no page finished: a download now makes it download-only";
}

// ---- the close shortcut ----

struct KeyCase {
    // The name serves both as the test's suffix and as the text printed on failure; handled is the
    // answer expected from the handler.
    const char* name;
    engine::KeyEvent event;
    bool handled;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the type's own
// namespace. Without it a failure would print the parameter's raw bytes.
void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one HandlerFixture already has.
class CloseShortcut : public HandlerFixture, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(CloseShortcut, OnlyTheShortcutAsksToExit) {
    const auto b = shown_tab("h1");
    const auto& param = GetParam();
    EXPECT_EQ(client(b)->on_pre_key_event(browser(b), &param.event), param.handled);
    // Comparing the whole list checks the source's name and also that the key asked to exit only
    // once.
    if (param.handled) EXPECT_EQ(exit_requests, (std::vector<std::string>{"tab-close-shortcut"}));
    else EXPECT_TRUE(exit_requests.empty());
}

// The refused rows each sit next to an accepted one. 87 is taken with 4 and also with 4 | 2 = 6,
// so a further modifier does not matter, but not with 0, nor when the first value is 2. 115 is
// taken with 8 and not with 4, and 114 with 8 is refused. The names become part of the test names,
// so they must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Keys, CloseShortcut,
    ::testing::Values(KeyCase{"ctrl_w", {0, 87, 4}, true}, KeyCase{"ctrl_shift_w", {0, 87, 4 | 2}, true},
                      KeyCase{"alt_f4", {0, 115, 8}, true}, KeyCase{"alt_f3", {0, 114, 8}, false},
                      KeyCase{"w_alone", {0, 87, 0}, false}, KeyCase{"ctrl_w_key_up", {2, 87, 4}, false},
                      KeyCase{"ctrl_f4", {0, 115, 4}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A null event is answered with false and asks for nothing.
TEST_F(HandlerFixture, KeyReportWithoutAnEventIsNotHandled) {
    const auto b = shown_tab("h1");
    EXPECT_FALSE(client(b)->on_pre_key_event(browser(b), nullptr));
    EXPECT_TRUE(exit_requests.empty());
}

// ---- new windows and new tabs ----

struct NewWindowCase {
    const char* name;
    std::string url;
    int disposition;
    // What a row's address should lead to. The two tab outcomes differ only for the
    // open-in-new-tab request; the popup request opens its tab at once in both.
    enum Outcome { NewTabNow, NewTabLater, External, Dropped } outcome;
};
void PrintTo(const NewWindowCase& c, std::ostream* os) { *os << c.name; }

// Each row sends one address through both ways a page can ask for a new window, so the expected
// counts are two or none.
class NewWindowPolicy : public HandlerFixture, public ::testing::WithParamInterface<NewWindowCase> {};

TEST_P(NewWindowPolicy, PopupRequestsAndOpenInNewTabFollowTheScheme) {
    const auto b = shown_tab("h1");
    const auto& param = GetParam();
    // The engine's list of scripts only grows, and loading the tab may already have added to it.
    // The length taken here marks where this test's own scripts begin.
    const auto scripts_before = engine.stats().scripts_run.size();
    auto c = client(b);
    engine::BrowserSettings settings;
    // The popup policy always opens at once; the open-in-new-tab request by its disposition.
    EXPECT_TRUE(c->on_before_popup(browser(b), browser(b)->main_frame(), param.url, param.disposition, settings));
    // Both handlers answer true whatever the scheme, dropped addresses included; the outcome shows
    // only in the events and scripts.
    EXPECT_TRUE(c->on_open_urlfrom_tab(browser(b), browser(b)->main_frame(), param.url, param.disposition));
    const auto scripts = std::vector<std::string>(engine.stats().scripts_run.begin() + scripts_before,
                                                  engine.stats().scripts_run.end());
    switch (param.outcome) {
    case NewWindowCase::NewTabNow:
    case NewWindowCase::NewTabLater:
        // The first event is the popup request's, the second the open-in-new-tab request's. For
        // the background_tab row that gives open_now true, then false.
        ASSERT_EQ(events->new_tabs.size(), 2u);
        EXPECT_EQ(events->new_tabs[0].id_from, "h1");
        EXPECT_EQ(events->new_tabs[0].url, param.url);
        EXPECT_TRUE(events->new_tabs[0].open_now);
        EXPECT_EQ(events->new_tabs[1].open_now, param.outcome == NewWindowCase::NewTabNow);
        EXPECT_TRUE(scripts.empty());
        break;
    case NewWindowCase::External:
        EXPECT_TRUE(events->new_tabs.empty());
        ASSERT_EQ(scripts.size(), 2u) << "handed back to the page, twice";
        // Plain joining is enough to build the expected script, since the external rows hold no
        // character that needs escaping. Quoting has a test of its own further down.
        EXPECT_EQ(scripts[0], "location.href = \"" + param.url + "\";");
        break;
    case NewWindowCase::Dropped:
        EXPECT_TRUE(events->new_tabs.empty());
        EXPECT_TRUE(scripts.empty());
        break;
    }
    EXPECT_EQ(engine.open_browsers(), 1) << "no engine popup";
}

// The scheme is compared without regard to case: "TG:" counts as external, and the address is
// handed on with its capitals kept. With "about" the rest decides as well: about:blank opens a tab
// and about:config is dropped. The other dropped schemes lead to neither a tab nor a script.
INSTANTIATE_TEST_SUITE_P(
    Targets, NewWindowPolicy,
    ::testing::Values(NewWindowCase{"foreground_tab", "https://example.com/c", 3, NewWindowCase::NewTabNow},
                      NewWindowCase{"new_window", "http://example.com/c", 6, NewWindowCase::NewTabNow},
                      NewWindowCase{"background_tab", "https://example.com/c", 4, NewWindowCase::NewTabLater},
                      NewWindowCase{"about_blank", "about:blank", 3, NewWindowCase::NewTabNow},
                      NewWindowCase{"mailto", "mailto:a@b.c", 3, NewWindowCase::External},
                      NewWindowCase{"app_scheme_caps", "TG:resolve?domain=x", 6, NewWindowCase::External},
                      NewWindowCase{"file", "file:///etc/passwd", 3, NewWindowCase::Dropped},
                      NewWindowCase{"javascript", "javascript:alert(1)", 3, NewWindowCase::Dropped},
                      NewWindowCase{"data", "data:text/html,x", 3, NewWindowCase::Dropped},
                      NewWindowCase{"chrome", "chrome://settings", 3, NewWindowCase::Dropped},
                      NewWindowCase{"devtools", "devtools://devtools/x", 6, NewWindowCase::Dropped},
                      NewWindowCase{"about_other", "about:config", 3, NewWindowCase::Dropped}),
    [](const auto& info) { return std::string(info.param.name); });

// The scheme is what stands before the colon, in any case. ":nothing" has an empty scheme, which
// is not one the browser handles, so it counts as external; a text with no colon has no scheme at
// all and does not.
TEST(ExternalProtocolRule, SchemesTheBrowserHandlesAreNotExternal) {
    EXPECT_TRUE(is_external_protocol_url("MAILTO:a@b.c"));
    EXPECT_TRUE(is_external_protocol_url(":nothing"));
    EXPECT_FALSE(is_external_protocol_url("HTTPS://x"));
    EXPECT_FALSE(is_external_protocol_url("Chrome-Extension://abc/"));
    EXPECT_FALSE(is_external_protocol_url("about:blank"));
    EXPECT_FALSE(is_external_protocol_url("no colon here"));
}

// The address is written into a script, so a quote in it must not end the string literal.
// Unescaped, the quote after "x:" would close it and alert(1) would run as code; with the
// backslash the whole address stays one string.
TEST_F(HandlerFixture, ExternalLinkIsQuotedAsOneLiteral) {
    const auto b = shown_tab("h1");
    const auto before = engine.stats().scripts_run.size();
    external_protocol(browser(b)->main_frame(), "x:\";alert(1);//");
    ASSERT_EQ(engine.stats().scripts_run.size(), before + 1);
    EXPECT_EQ(engine.stats().scripts_run.back(), R"(location.href = "x:\";alert(1);//";)");
    LogCapture logs;
    // Without a frame there is no page to hand the address to, so it is only logged and dropped.
    external_protocol({}, "mailto:a@b.c");
    EXPECT_TRUE(logs.contains("external_protocol: no source frame, 'mailto:a@b.c' dropped"));
}

// A tab the agent reads has nobody to answer it: popup requests are swallowed without a new-tab
// event and permission requests are answered by the handler itself. The ordinary tab at the end
// shows that this depends on the kind of tab.
TEST_F(HandlerFixture, AgentReadTabsGetNoPopupsAndDenyPrompts) {
    ASSERT_TRUE(service->create_agent_read_tab("a1", "https://example.com/a", "default", std::nullopt, std::nullopt, 0,
                                               0, 800, 600));
    pump();
    auto b = service->tab_browser("a1");
    ASSERT_TRUE(b);
    auto c = client(b->identifier());
    engine::BrowserSettings settings;
    EXPECT_TRUE(c->on_before_popup(b, b->main_frame(), std::string("https://example.com/p"), 5, settings));
    EXPECT_TRUE(events->new_tabs.empty());
    EXPECT_TRUE(b->host()->is_audio_muted()) << "muted at creation";

    // The callbacks are owned by references that may be gone after the call, so they write their
    // answer through a pointer to a variable of the test.
    struct Prompt final : engine::PermissionPromptCallback {
        int* result;
        explicit Prompt(int* r) : result(r) {}
        void cont(int r) override { *result = r; }
    };
    // cont is left empty and only cancel sets the flag, so the flag shows that access was refused
    // and not merely answered.
    struct Media final : engine::MediaAccessCallback {
        bool* cancelled;
        explicit Media(bool* c) : cancelled(c) {}
        void cont(std::uint32_t) override {}
        void cancel() override { *cancelled = true; }
    };
    // -1 is not the expected answer, so a callback that was never run cannot pass for one that
    // was.
    int prompt_result = -1;
    bool media_cancelled = false;
    EXPECT_TRUE(c->on_show_permission_prompt(b, engine::make_ref<Prompt>(&prompt_result)));
    EXPECT_TRUE(c->on_request_media_access_permission(b, engine::make_ref<Media>(&media_cancelled)));
    EXPECT_TRUE(c->on_show_permission_prompt(b, {})) << "a missing callback still answers handled";
    EXPECT_EQ(prompt_result, 1);
    EXPECT_TRUE(media_cancelled);

    const auto ordinary = shown_tab("h1");
    // False means the handler did not take the prompt; the same holds for media access, even with
    // an empty callback.
    EXPECT_FALSE(client(ordinary)->on_show_permission_prompt(browser(ordinary), engine::make_ref<Prompt>(&prompt_result)));
    EXPECT_FALSE(client(ordinary)->on_request_media_access_permission(browser(ordinary), {}));
}

// ---- requests ----

class FakeRequest final : public engine::ResourceRequest {
public:
    // The type is the only thing that varies between requests; the address is fixed.
    explicit FakeRequest(int type) : type_(type) {}
    std::string url() const override { return "https://example.com/r"; }
    int resource_type() const override { return type_; }
    void set_header_by_name(std::string_view name, std::string_view value, bool overwrite) override {
        // Name, value and overwrite flag are folded into one string, such as
        // "User-Agent=MerivaneUA/1.0 (overwrite)", so a single comparison checks all three.
        headers.emplace_back(std::string(name) + "=" + std::string(value) + (overwrite ? " (overwrite)" : ""));
    }
    std::vector<std::string> headers;

private:
    int type_;
};

// True lets a request go on and false stops it. The loop covers every type from 0 to 20, so
// refusing one more or one fewer in that range fails here. No header is touched, as the settings
// name no user agent.
TEST(ResourceRequests, AgentReadTabsSkipHeavyTypesOnly) {
    auto handler = make_resource_request_handler(TabRequestSettings{.agent_read = true});
    EXPECT_TRUE(handler->intercepts());
    for (int type = 0; type <= 20; ++type) {
        FakeRequest request(type);
        const bool heavy = type == 4 || type == 5 || type == 8 || type == 11 || type == 12 || type == 14;
        EXPECT_EQ(handler->on_before_resource_load(request), !heavy) << "type " << type;
        EXPECT_TRUE(request.headers.empty());
    }
}

TEST(ResourceRequests, UserAgentOverrideReplacesTheHeaderOnEveryRequest) {
    auto handler = make_resource_request_handler(TabRequestSettings{.user_agent = "MerivaneUA/1.0"});
    EXPECT_TRUE(handler->intercepts());
    // Type 4 is among those refused for agent-read tabs; here it passes, because the settings do
    // not ask for that.
    for (int type : {0, 2, 4, 13}) {
        FakeRequest request(type);
        EXPECT_TRUE(handler->on_before_resource_load(request));
        EXPECT_EQ(request.headers, (std::vector<std::string>{"User-Agent=MerivaneUA/1.0 (overwrite)"}));
    }
    // Default settings and no settings at all have to behave alike: nothing is intercepted, and a
    // request handed over anyway passes unchanged.
    for (auto plain : {make_resource_request_handler(TabRequestSettings{}), make_resource_request_handler(std::nullopt)}) {
        EXPECT_FALSE(plain->intercepts()) << "nothing to change: requests are not intercepted";
        FakeRequest request(4);
        EXPECT_TRUE(plain->on_before_resource_load(request));
        EXPECT_TRUE(request.headers.empty());
    }
    // Starts as false, so that true afterwards can only have been written by the handler.
    bool allow = false;
    handler->on_protocol_execution("mailto:a@b.c", &allow);
    EXPECT_TRUE(allow);
    LogCapture logs;
    handler->on_protocol_execution("mailto:a@b.c", nullptr);
    EXPECT_TRUE(logs.contains("BrowserResourceRequestHandler::on_protocol_execution: allow_os_execution is None"));
}

// The request handler is taken from the tab's own client here, not made by hand, so this covers
// the way from the creation arguments through the tab to the header.
TEST_F(HandlerFixture, TabRequestHandlersCopyTheTabsSettings) {
    CreateTabArgs args = tab("h1");
    args.user_agent = "MerivaneUA/1.0";
    ASSERT_TRUE(service->create_tab(args));
    pump();
    auto b = service->tab_browser("h1");
    ASSERT_TRUE(b);
    auto handler = client(b->identifier())->get_resource_request_handler(b);
    ASSERT_TRUE(handler);
    ASSERT_TRUE(handler->intercepts());
    FakeRequest request(2);
    handler->on_before_resource_load(request);
    EXPECT_EQ(request.headers, (std::vector<std::string>{"User-Agent=MerivaneUA/1.0 (overwrite)"}));
}

TEST_F(HandlerFixture, LaunchedExternalProtocolIsSentAsTheBareAddress) {
    const auto b = shown_tab("h1");
    client(b)->on_external_protocol_launched(browser(b), std::string("mailto:a@b.c"));
    // The event is the address alone, without the tab's id.
    EXPECT_EQ(events->external, (std::vector<std::string>{"mailto:a@b.c"}));
}

// Of the statuses listed, 0, 2 and 3 schedule an upload and 1, 4 and 5 do not. Status 2 appears
// twice to show that lack of consent alone is enough to prevent it.
struct TerminationCase {
    int status;
    bool consent;
    bool schedules;
};
void PrintTo(const TerminationCase& c, std::ostream* os) { *os << "status " << c.status << " consent " << c.consent; }

class RendererTermination : public HandlerFixture, public ::testing::WithParamInterface<TerminationCase> {};

TEST_P(RendererTermination, CrashesScheduleAnUploadWithConsent) {
    const auto b = shown_tab("h1");
    // Changed after the tab is up, so the answer must come from asking for consent when the
    // process ends, not from an earlier reading.
    consent = GetParam().consent;
    client(b)->on_render_process_terminated(browser(b), GetParam().status);
    // Exactly one pass is expected, 61 seconds after the report.
    if (GetParam().schedules) EXPECT_EQ(dump_passes, (std::vector<std::chrono::seconds>{std::chrono::seconds(61)}));
    else EXPECT_TRUE(dump_passes.empty());
    EXPECT_TRUE(service->tab_browser("h1")) << "the tab itself is not touched";
}

INSTANTIATE_TEST_SUITE_P(Statuses, RendererTermination,
                         ::testing::Values(TerminationCase{0, true, true}, TerminationCase{2, true, true},
                                           TerminationCase{3, true, true}, TerminationCase{2, false, false},
                                           TerminationCase{1, true, false}, TerminationCase{4, true, false},
                                           TerminationCase{5, true, false}));

TEST_F(HandlerFixture, TabClientHandsDownloadsToTheTabsHandler) {
    const auto b = shown_tab("h1");
    auto c = client(b);
    EXPECT_TRUE(c->has_download_handler());
    LogCapture logs;
    // All the arguments but the browser are empty. The class name in the logged message shows that
    // the client passed the call on to the tab's download handler.
    EXPECT_FALSE(c->on_before_download(browser(b), {}, std::nullopt, {}));
    EXPECT_TRUE(logs.contains("TabDownloadHandler::on_before_download: missing parameters"));
}

// ---- life span and the tab's window ----

TEST_F(HandlerFixture, BrowserMadeWhileDrainingIsClosedAtOnce) {
    // Set before the tab is created, so the new browser comes up with the exit already draining.
    // Creating the tab still answers true; it is the browser that does not stay.
    draining = true;
    ASSERT_TRUE(service->create_tab(tab("h1")));
    pump();
    EXPECT_EQ(engine.open_browsers(), 0);
    EXPECT_FALSE(service->tab_browser("h1"));
}

// can_close decides by the tab's browser. While it lives, a close from outside is refused and
// turned into a request to exit; once it has closed, the window may go and no further request is
// made.
TEST_F(HandlerFixture, OutsideCloseOfALiveTabAsksToExitAndKeepsTheWindow) {
    shown_tab("h1");
    // The reference is kept across close_tab so that the same window can be asked about twice.
    auto window = service->tab_window("h1");
    ASSERT_TRUE(window);
    EXPECT_FALSE(make_tab_window_delegate(service, std::make_shared<SharedTabId>("h1"))->can_close(window));
    EXPECT_EQ(exit_requests, (std::vector<std::string>{"external-window-closed"}));
    EXPECT_FALSE(window->is_closed());

    service->close_tab("h1");
    pump();
    EXPECT_TRUE(make_tab_window_delegate(service, std::make_shared<SharedTabId>("h1"))->can_close(window))
        << "once the browser closed the window may go";
    EXPECT_EQ(exit_requests.size(), 1u);
}

// ---- popups ----

TEST_F(HandlerFixture, FeaturedPopupIsShownOverItsTabUntilGoBack) {
    const auto b = shown_tab("h1");
    // Cleared so that the last navigation event further down is one that opening the popup caused.
    events->nav.clear();
    const auto popup = engine.open_popup(b, "https://example.com/p", 5);
    ASSERT_TRUE(popup);
    pump();
    ASSERT_EQ(engine.stats().popup_settings.size(), 1u);
    EXPECT_FALSE(engine.stats().popup_settings[0].status_bubble);
    EXPECT_TRUE(service->popups().is_popup_browser(*popup));
    EXPECT_EQ(service->tab_browser("h1")->identifier(), b) << "the popup never becomes the tab's browser";
    auto windows = service->popups().popup_windows_of_tab("h1");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_TRUE(windows[0]->is_visible());
    EXPECT_EQ(windows[0]->bounds(), service->tab_window("h1")->client_area_bounds_in_screen());
    // The popup's window references are let go before the popup is closed below.
    windows.clear();
    ASSERT_FALSE(events->popup_headers.empty());
    EXPECT_TRUE(events->popup_headers[0].active);
    ASSERT_FALSE(events->nav.empty());
    const auto& nav = events->nav.back();
    EXPECT_EQ(nav.id, "h1");
    EXPECT_FALSE(nav.is_loading);
    // The tab has loaded a single page, so Back is offered because of the popup: going back closes
    // it.
    EXPECT_TRUE(nav.can_back);
    EXPECT_FALSE(nav.can_forward);
    EXPECT_TRUE(nav.popup_open);

    // The popup's reports go to its header, never to the tab.
    events->titles.clear();
    events->popup_headers.clear();
    client(*popup)->on_title_change(browser(*popup), std::string("Popup title"));
    client(*popup)->on_address_change(browser(*popup), browser(*popup)->main_frame(), "https://example.com/p2");
    EXPECT_TRUE(events->titles.empty());
    // Each report makes its own header event with what changed: the first has a title and no
    // address, the second the address.
    ASSERT_EQ(events->popup_headers.size(), 2u);
    EXPECT_EQ(events->popup_headers[0].title, "Popup title");
    EXPECT_FALSE(events->popup_headers[0].url.has_value());
    EXPECT_EQ(events->popup_headers[1].url, "https://example.com/p2");
    EXPECT_EQ(service->tab_url("h1"), "https://example.com/h1");

    events->popup_headers.clear();
    events->addresses.clear();
    // With a popup open, Back closes the popup and the tab stays on its page. Its own address is
    // sent again, since the window showed the popup's meanwhile.
    service->go_back("h1");
    pump();
    EXPECT_EQ(service->popups().size(), 0u);
    ASSERT_FALSE(events->popup_headers.empty());
    EXPECT_FALSE(events->popup_headers.back().active);
    ASSERT_EQ(events->addresses.size(), 1u) << "the tab's own address comes back";
    EXPECT_EQ(events->addresses[0].new_url, "https://example.com/h1");
    EXPECT_EQ(engine.open_browsers(), 1);
    EXPECT_EQ(engine.open_windows(), 1);
}

TEST_F(HandlerFixture, PopupOfAPopupBelongsToTheTabAndClosesWithIt) {
    const auto b = shown_tab("h1");
    const auto first = engine.open_popup(b, "https://example.com/p", 5);
    ASSERT_TRUE(first);
    pump();
    // Opened from the first popup's browser and not the tab's, yet its parent is the tab itself,
    // so closing the tab's popups reaches both.
    const auto second = engine.open_popup(*first, "https://example.com/q", 5);
    ASSERT_TRUE(second);
    pump();
    EXPECT_EQ(service->popups().popup_parent_tab(*second), "h1");
    EXPECT_EQ(service->popups().popup_windows_of_tab("h1").size(), 2u);

    // Closing one of two reports neither inactive nor the address.
    events->popup_headers.clear();
    events->addresses.clear();
    // One popup of the tab remains, so the tab's popup state must not end yet: no inactive header
    // and no return to the tab's address.
    engine.close_from_page(*second);
    pump();
    EXPECT_EQ(service->popups().size(), 1u);
    EXPECT_TRUE(events->addresses.empty());
    for (const auto& h : events->popup_headers) EXPECT_TRUE(h.active);

    service->close_tab_popups("h1");
    pump();
    EXPECT_EQ(service->popups().size(), 0u);
    EXPECT_EQ(engine.open_browsers(), 1);
    EXPECT_EQ(engine.open_windows(), 1);
}

TEST_F(HandlerFixture, PopupOfAHiddenTabIsKeptHiddenAndLeavesNothing) {
    // show_tab is not called, so the tab stays hidden.
    create_built("h1");
    engine.finish_loads();
    pump();
    const auto b = service->tab_browser("h1")->identifier();
    // Counted after the tab's own load ended, so a pending load is not part of the figure compared
    // at the end.
    const auto objects_before = engine.live_objects();
    const auto popup = engine.open_popup(b, "https://example.com/p", 5);
    ASSERT_TRUE(popup);
    pump();
    // Opening the popup succeeds, but after one pump it is already gone and only the tab's browser
    // and window remain.
    EXPECT_EQ(service->popups().size(), 0u) << "the popup's browser closed, then its window";
    EXPECT_EQ(engine.open_browsers(), 1);
    EXPECT_EQ(engine.open_windows(), 1);
    engine.finish_loads(); // the model's pending load holds the page until it ends
    pump();
    EXPECT_EQ(engine.live_objects(), objects_before) << "no engine object leaks";
}

TEST_F(HandlerFixture, PopupOfATabBeingClosedIsRejected) {
    const auto b = shown_tab("h1");
    auto opener = browser(b);
    auto c = client(b);
    // No pump follows, so the popup request arrives while the tab is still closing.
    service->close_tab("h1");
    LogCapture logs;
    const auto popup = engine.open_popup(b, "https://example.com/p", 5);
    pump();
    // Rejecting the popup still has to count as handling the request; otherwise the engine would
    // put up a window itself.
    EXPECT_TRUE(popup.has_value()) << "handled: the engine shows no window of its own";
    EXPECT_TRUE(logs.contains("create_popup_window: parent tab 'h1' is tearing down, rejecting"));
    EXPECT_TRUE(events->popup_headers.empty());
    EXPECT_EQ(service->popups().size(), 0u);
}

TEST_F(HandlerFixture, PageClosingItsPopupEndsBrowserThenWindow) {
    const auto b = shown_tab("h1");
    const auto popup = engine.open_popup(b, "https://example.com/p", 5);
    ASSERT_TRUE(popup);
    pump();
    // The close begins in the page and not in the service, so the popup's entry and window have to
    // be cleared up from the engine's report alone.
    engine.close_from_page(*popup);
    pump();
    EXPECT_EQ(service->popups().size(), 0u);
    EXPECT_EQ(engine.open_browsers(), 1);
    EXPECT_EQ(engine.open_windows(), 1);
    EXPECT_GE(engine.stats().activations, 1) << "focus returns to the visible tab";
}

TEST_F(HandlerFixture, FoldingHidesPopupsAndUnfoldingShowsThemAgain) {
    const auto b1 = shown_tab("h1");
    const auto b2 = shown_tab("h2");
    ASSERT_TRUE(engine.open_popup(b1, "https://example.com/p", 5));
    ASSERT_TRUE(engine.open_popup(b2, "https://example.com/q", 5));
    // Two popups on the first tab and one on the second, so that tabs and popups differ in number.
    ASSERT_TRUE(engine.open_popup(b1, "https://example.com/r", 5));
    pump();
    // Answers the tabs whose popups were hidden, each once: three popups give two entries. The
    // caller needs the list to show them again.
    auto tabs = popups::hide_all_popup_windows(*service);
    pump();
    EXPECT_EQ(tabs.size(), 2u);
    // The windows are hidden and not closed, so the tab still lists them.
    for (auto& w : service->popups().popup_windows_of_tab("h1")) EXPECT_FALSE(w->is_visible());
    for (const auto& t : tabs) service->set_tab_popups_visible(t, true);
    pump();
    for (auto& w : service->popups().popup_windows_of_tab("h1")) EXPECT_TRUE(w->is_visible());
    for (auto& w : service->popups().popup_windows_of_tab("h2")) EXPECT_TRUE(w->is_visible());
}

} // namespace
} // namespace merivane::browser::testing
