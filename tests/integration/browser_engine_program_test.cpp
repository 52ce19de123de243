/*
 * Runs the program as a child process against a local page server, sends it commands over a socket
 * and checks the events, answers, log lines and files that come back. A test puts its HTML in
 * `pages`, calls `start()`, acts through `invoke` or `create_tab`, and then waits until the
 * expected payload is among the events gathered so far. Those events pile up for the whole run, so
 * a check that an older event could satisfy first notes a count or an index and looks past it. The
 * later tests go beyond the socket: they watch folders with inotify, list a profile's processes,
 * or end the program and start it again on the same data folder.
 */
#include "integration/engine_program_fixture.hpp"

#include <ranges>

#include "support/files/download_names.hpp"
#include "support/files/path_utils.hpp"

// The running program's tabs on Debian's Chromium, with a local server's pages: what the handlers
// report for links, frames, popups, errors and history; that hostile pages stay contained; and how
// downloads end.
namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The rows of the table form one walk through a single tab's history and cannot be reordered or
// run alone. After the table the same tab is used for the show and hide rounds and for the exit
// with a popup open.
TEST_F(EngineProgram, RealPagesAnswerAsTheHandlersSay) {
    pages["/first"] = "<!doctype html><title>first</title><p>first";
    pages["/second"] = "<!doctype html><title>second</title><p>second";
    // The click comes from the load handler, so one `edit_browser_link` to this page gives two
    // addresses, /link and then /second, and leaves /link in the history for the back row.
    pages["/link"] = "<!doctype html><title>link</title><a id=a href=/second>next</a><script>"
                     "addEventListener('load', () => document.getElementById('a').click())</script>";
    // The closing slash matters: `failed_url` is compared as a whole string with this one, and a
    // URL without a path is reported with "/" added.
    const auto refused = "http://127.0.0.1:" + std::to_string(refused_loopback_port()) + "/";
    // Three frames for three outcomes: /inner is served with 200, /missing has no entry in `pages`
    // and gives 404, and the last meets a refused connection, which is a load error and not a
    // status.
    pages["/framed"] = "<!doctype html><title>framed</title><iframe src=/inner></iframe><iframe src=/missing></iframe>"
                       "<iframe src=\"" + refused + "frame\"></iframe>";
    pages["/inner"] = "<!doctype html><title>inner</title><p>inner";
    pages["/pop"] = "<!doctype html><title>pop</title><script>window.open('/popped', 'x', 'width=300,height=200')</script>";
    pages["/popped"] = "<!doctype html><title>Popped title</title><p>popped";
    start();

    // One tab walks the table; each row's events are the handlers' payloads.
    ASSERT_EQ(create_tab("h1", "/first").value("ok", Json()), true);
    // One step of the walk. An empty `act` means that the event was caused by an earlier row, and
    // `data` is the complete payload, so a field too many or too few is a mismatch as well.
    struct Row {
        std::string what;
        std::function<void()> act;
        std::string event;
        Json data;
    };
    // The history behind the expected values: /first, then /link, then /second. At /second the tab
    // can go back and not forward, and one step back is /link.
    const std::vector<Row> rows = {
        {"an address change has its presentation", nullptr, "address-change-event",
         {{"id", "h1"}, {"new_url", page("/first")}, {"presentation", engine_presented(page("/first"))}}},
        {"the first page cannot go back to the engine's blank page", nullptr, "nav-state-event",
         {{"id", "h1"}, {"is_loading", false}, {"can_back", false}, {"can_forward", false}, {"popup_open", false}}},
        {"loading reaches 100 percent", nullptr, "browser-loading-event", {{"id", "h1"}, {"percent", 100.0}}},
        {"a followed link is the tab's next address", [&] { invoke("edit_browser_link", {{"id", "h1"}, {"newUrl", page("/link")}}); },
         "address-change-event", {{"id", "h1"}, {"new_url", page("/second")}, {"presentation", engine_presented(page("/second"))}}},
        {"the page it left is behind it", nullptr, "nav-state-event",
         {{"id", "h1"}, {"is_loading", false}, {"can_back", true}, {"can_forward", false}, {"popup_open", false}}},
        {"back leads to the page before", [&] { invoke("go_back_page", {{"id", "h1"}}); }, "address-change-event",
         {{"id", "h1"}, {"new_url", page("/link")}, {"presentation", engine_presented(page("/link"))}}},
        {"a sub-frame's load end", [&] { invoke("edit_browser_link", {{"id", "h1"}, {"newUrl", page("/framed")}}); },
         "end-load-event", {{"id", "h1"}, {"url", page("/inner")}, {"status_code", 200}, {"is_main_frame", false}}},
        {"a sub-frame's status", nullptr, "end-load-event",
         {{"id", "h1"}, {"url", page("/missing")}, {"status_code", 404}, {"is_main_frame", false}}},
        {"a sub-frame's load error has no presentation", nullptr, "error-loading-event",
         {{"id", "h1"},
          {"error_text", "net::ERR_CONNECTION_REFUSED"},
          {"failed_url", refused + "frame"},
          {"is_main_frame", false},
          {"presentation", nullptr}}},
        {"a load error has its presentation", [&] { invoke("edit_browser_link", {{"id", "h1"}, {"newUrl", refused}}); },
         "error-loading-event",
         {{"id", "h1"},
          {"error_text", "net::ERR_CONNECTION_REFUSED"},
          {"failed_url", refused},
          {"is_main_frame", true},
          {"presentation", engine_presented(refused)}}},
        {"a popup's first title reaches its header",
         [&] {
             // The tab is shown before it goes to the page that opens the popup. The expected
             // `url`, `favicon_path` and `presentation` are null because this event carries the
             // title alone.
             invoke("open_browser_tab", {{"id", "h1"}});
             invoke("edit_browser_link", {{"id", "h1"}, {"newUrl", page("/pop")}});
         },
         "popup-header-event",
         {{"parent_id", "h1"}, {"active", true}, {"url", nullptr}, {"title", "Popped title"}, {"favicon_path", nullptr},
          {"presentation", nullptr}}},
    };
    // A missed row's wait leaves the socket unusable, so the rows after it stop there. A row that
    // acts takes only the events that came after its act; one without looks at all seen so far.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Counted before the act, so an equal payload from an earlier row cannot pass for the new
        // one. Example: the back row expects the address /link, which was already reported on the
        // way out; with /first, /link and /second seen, `from` is 3 and those three are skipped.
        const std::size_t from = row.act ? data_of(row.event).size() : 0;
        if (row.act) row.act();
        const auto arrived = [&] {
            // Read anew on each call, since `await` keeps calling this while further events come
            // in.
            const auto all = data_of(row.event);
            return std::ranges::any_of(all | std::views::drop(from), [&](const Json& d) { return d == row.data; });
        };
        // The row's wait must stop the test on failure, hence ASSERT and the full dump of events,
        // log and stderr.
        ASSERT_TRUE(await(arrived)) << events_text() << program_log() << child->stderr_text();
    }
    // The popup's document was fetched once, not once for the opener and again for the popup. The
    // wait for a count of 2 further down builds on this.
    EXPECT_EQ(requests_starting("/popped"), 1u);
    invoke("go_back_page", {{"id", "h1"}}); // closes the popup

    // Every show of a tab ends in a presented frame, also after another tab was made and shown.
    ASSERT_EQ(create_tab("h2", "/first").value("ok", Json()), true);
    ASSERT_TRUE(await_load("h2", "/first"));
    // The payload holds nothing but the id, so equal objects are counted. The counts are compared
    // and not the events, because frames of different shows look the same.
    const auto presented = [&](const std::string& id) {
        return static_cast<std::size_t>(std::ranges::count(data_of("frame-presented-event"), Json{{"id", id}}));
    };
    // Two rounds, so that each tab is shown again after having been hidden for the other. The last
    // one shown is h1, the tab that opens the popup afterwards.
    for (int round = 0; round < 2; ++round) {
        for (const std::string id : {"h2", "h1"}) {
            SCOPED_TRACE(id + " round " + std::to_string(round));
            // Taken before the hide and the show, so a frame from an earlier show does not count.
            // The check asks for more than before, not for exactly one more, as a show may present
            // several frames.
            const auto before = presented(id);
            invoke("hide_browser_tab", {{"id", id == "h1" ? "h2" : "h1"}});
            invoke("open_browser_tab", {{"id", id}});
            EXPECT_TRUE(await([&] { return presented(id) > before; })) << events_text();
        }
    }

    // The exit drain waits for the tabs and the popup open over one of them, and the program ends cleanly.
    invoke("edit_browser_link", {{"id", "h1"}, {"newUrl", page("/pop")}});
    // The second request for /popped tells that the popup is under way when the signal is sent;
    // without this wait the exit could begin before there was a popup to close.
    ASSERT_TRUE(await([&] { return requests_starting("/popped") == 2; })) << events_text();
    child->signal(SIGTERM);
    // `wait` gives an optional, so a program still running after 60 s fails here just as a nonzero
    // exit code does.
    EXPECT_EQ(child->wait(60s), 0) << program_log();
    child.reset();
    // Read after the process has ended, when no further line can be added.
    const auto log = program_log();
    EXPECT_NE(log.find("drain_for_app_exit: closing "), std::string::npos) << log;
    EXPECT_NE(log.find("drain_for_app_exit: all browsers closed"), std::string::npos) << log;
}

TEST_F(EngineProgram, HostilePagesAreContained) {
    pages["/plain"] = "<!doctype html><title>plain</title><p>plain";
    pages["/merivane-internal"] = "<!doctype html><title>merivane-internal</title><p>only a name";
    // Two lines of 64 << 20, that is 67,108,864, characters each. The 100 ms delay lets the title
    // "logging" be reported first, and "logged" is set after both calls have returned, so the two
    // titles mark the start and the end of the flood.
    pages["/console"] = "<!doctype html><title>logging</title><script>setTimeout(() => {"
                        " const line = 'x'.repeat(64 << 20); for (let i = 0; i < 2; ++i) console.log(line);"
                        " document.title = 'logged' }, 100)</script>";
    // 40 turns with two opens each make 80 windows, and every one has its own name or address, so
    // none reuses another. The title changes after the loop, so "opened" means that all 80 calls
    // have returned.
    pages["/windows"] = "<!doctype html><title>windows</title><script>for (let i = 0; i < 40; ++i) {"
                        " window.open('/w' + i, 'w' + i, 'width=200,height=100'); window.open('/t' + i); }"
                        " document.title = 'opened'</script>";
    start();
    // Written after `start()` because it needs the address of the running program. The title
    // "stayed" can appear only if the document is still there 1.5 s after it tried to leave.
    pages["/escape"] = "<!doctype html><title>escape</title><script>location = '" + own_origin +
                       "/'; setTimeout(() => { document.title = 'stayed' }, 1500)</script>";

    // A tab's usual load time once its profile's Chromium runs, to weigh the others by.
    ASSERT_EQ(create_tab("base", "/plain").value("ok", Json()), true);
    ASSERT_TRUE(await_load("base", "/plain"));
    const auto t0 = Clock::now();
    // The second tab is the one measured, since the first also bears the start of the browser
    // process. The floor of 250 ms keeps the later limit usable on a fast machine.
    ASSERT_EQ(create_tab("usual", "/plain?usual").value("ok", Json()), true);
    ASSERT_TRUE(await_load("usual", "/plain?usual"));
    const auto usual = std::max<Clock::duration>(Clock::now() - t0, 250ms);
    // Chromium refuses the flood's 77 windows one by one, a few DevTools round trips each: 5 s on
    // an idle machine; the whole case takes 30 to 45 s on two cores that other browsers and servers
    // also load.
    constexpr auto flood_wait = 120s;

    // One page with its own tab. An ASSERT inside `check` leaves that lambda and not the test, so
    // the loop goes on to the next row after it.
    struct Row {
        std::string what;
        std::string tab;
        std::string path;
        std::function<void()> check;
        bool shown = true; // shown, its timers run at full speed
    };
    const std::vector<Row> rows = {
        {"a page whose address and title hold the internal marker is a page like any other", "named",
         "/merivane-internal?merivane-internal",
         [&] {
             EXPECT_TRUE(await_load("named", "/merivane-internal?merivane-internal")) << events_text();
             EXPECT_TRUE(await_event("browser-title-event", {{"id", "named"}, {"title", "merivane-internal"}}));
             // The presentation is written out here instead of being taken from
             // `engine_presented`, so the split into origin and tail is checked against fixed
             // text, with the marker whole in both tails.
             EXPECT_TRUE(seen("address-change-event", {{"id", "named"},
                                                       {"new_url", page("/merivane-internal?merivane-internal")},
                                                       {"presentation",
                                                        {{"origin", server->base_url()},
                                                         {"encodedTail", "/merivane-internal?merivane-internal"},
                                                         {"readableTail", "/merivane-internal?merivane-internal"}}}}));
         }},
        {"a huge console line stalls no other tab of its profile", "console", "/console",
         [&] {
             // The new tab is made once "logging" has been seen, so that its load falls together
             // with the console lines, which are due 100 ms after the script ran.
             ASSERT_TRUE(await_event("browser-title-event", {{"id", "console"}, {"title", "logging"}})) << events_text();
             const auto t1 = Clock::now();
             ASSERT_EQ(create_tab("after-console", "/plain?after").value("ok", Json()), true);
             EXPECT_TRUE(await_load("after-console", "/plain?after", 30s)) << events_text();
             // The limit grows with the machine: a usual load at the 250 ms floor allows 4 * 250
             // ms + 1 s = 2 s. The 30 s of the wait before it only bounds the test.
             EXPECT_LT(Clock::now() - t1, 4 * usual + 1s) << "usual load: "
                                                           << std::chrono::duration_cast<std::chrono::milliseconds>(usual).count() << " ms";
             // The page that wrote the lines must also get through them, which may take longer
             // than the other tab's load.
             EXPECT_TRUE(await_event("browser-title-event", {{"id", "console"}, {"title", "logged"}}, 60s)) << events_text();
         }},
        {"a page opening window after window gets a few, no more", "windows", "/windows",
         [&] {
             EXPECT_TRUE(await_event("browser-title-event", {{"id", "windows"}, {"title", "opened"}}, flood_wait)) << events_text() << program_log();
             // The last opens are still settling: wait a moment for them to be refused or fetched.
             poll_until([] { return false; }, 1s);
             // The counts cover the whole run, so this row has to come before the hidden one,
             // whose page opens windows at the same addresses. Of the 80 opens, at most 3 may get
             // as far as a request or a new tab.
             EXPECT_LE(requests_starting("/w") + requests_starting("/t"), 3u);
             EXPECT_LE(data_of("open-new-tab-event").size(), 3u);
         }},
        {"a hidden tab's page opening windows is not held by them", "hidden-windows", "/windows?hidden",
         [&] {
             // What counts here is that the 80 calls return while the tab is hidden. How many
             // windows came of them was settled by the row before.
             EXPECT_TRUE(await_event("browser-title-event", {{"id", "hidden-windows"}, {"title", "opened"}}, flood_wait))
                 << events_text() << program_log();
         },
         false},
        {"a page's navigation to the program's own page server is cancelled", "escape", "/escape",
         [&] {
             EXPECT_TRUE(await_event("browser-title-event", {{"id", "escape"}, {"title", "stayed"}})) << events_text();
             // Looks at the address changes of all tabs so far, since none of them may show the
             // program's own page server.
             for (const auto& d : data_of("address-change-event"))
                 EXPECT_FALSE(d.value("new_url", "").starts_with(own_origin)) << d.dump();
             // The tab's own answer is asked for too: a cancelled navigation must leave no trace
             // in the address it reports, even if no event told of one.
             EXPECT_EQ(invoke("get_browser_link", {{"id", "escape"}}).value("ok", Json()), page("/escape"));
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(create_tab(row.tab, row.path).value("ok", Json()), true);
        if (row.shown) invoke("open_browser_tab", {{"id", row.tab}});
        row.check();
    }
}

TEST_F(EngineProgram, DownloadsEndAsTheyEndAndNamesStayWithinTheLimit) {
    // 251 + 4 = 255 bytes, the longest file name that Linux filesystems commonly take. Adding "
    // (1)" would make 259, so the stem has to shrink to 247 for the second file.
    long_name = std::string(251, 'n') + ".bin";
    start();
    const auto download = [&](const std::string& path) {
        // The answer must hold an "ok" that is null. The default "?" makes an answer without "ok",
        // such as an error, fail here; a null default would let it pass.
        EXPECT_EQ(invoke("new_download", {{"url", page(path)}, {"contextId", "ctx1"}, {"profileId", "default"}}).value("ok", Json("?")),
                  Json());
    };
    // Gives the first final status for a URL, or nothing while it runs. Downloads are told apart
    // by URL alone, which is why repeated ones carry a query of their own.
    const auto ended = [&](const std::string& url) -> std::optional<Json> {
        for (const auto& d : data_of("download-status"))
            if (d.value("url", "") == url) {
                const auto state = d.value("state", "");
                if (state == "Finished" || state == "Error" || state == "Cancel") return d;
            }
        return std::nullopt;
    };
    const auto active = [&] { return invoke("has_active_downloads", Json::object()).value("ok", Json()); };

    // Two downloads of a 255-byte name: the second's " (1)" cuts the stem, never the limit.
    download("/named");
    // The first download has to be finished before the second starts, so that its name is already
    // taken in the folder.
    ASSERT_TRUE(await([&] { return ended(page("/named")).has_value(); })) << events_text();
    download("/named?again");
    ASSERT_TRUE(await([&] { return ended(page("/named?again")).has_value(); })) << events_text();
    for (const auto& url : {page("/named"), page("/named?again")}) {
        const auto d = *ended(url);
        EXPECT_EQ(d.value("state", ""), "Finished") << d.dump();
        EXPECT_LE(d.value("file_name", "").size(), 255u);
        EXPECT_TRUE(fs::exists(d.value("full_path", ""))) << d.dump();
    }
    // With the stem cut to 247 bytes and the 8 bytes of " (1).bin" the name is 255 long again: the
    // number and the extension survive, and the stem gives way.
    EXPECT_TRUE(ended(page("/named?again"))->value("file_name", "").ends_with(" (1).bin"));

    // The server cuts one short: an Error, and nothing is left running.
    download("/cut");
    ASSERT_TRUE(await([&] { return ended(page("/cut")).has_value(); }, 60s)) << events_text();
    EXPECT_EQ(ended(page("/cut"))->value("state", ""), "Error");
    // Asked as soon as the Error has been seen, so the download must leave the active ones no
    // later than its final status is reported.
    EXPECT_EQ(active(), false);

    // The user's cancel is a Cancel.
    download("/held");
    // Waits for received bytes, so that the cancel meets a transfer in progress and not one still
    // queued.
    ASSERT_TRUE(await([&] {
        return std::ranges::any_of(data_of("download-status"), [&](const Json& d) {
            return d.value("url", "") == page("/held") && d.value("received_bytes", 0) > 0;
        });
    })) << events_text();
    std::string id;
    // `stop_download` goes by id, which the test learns from the status events.
    for (const auto& d : data_of("download-status"))
        if (d.value("url", "") == page("/held")) id = d.value("id", "");
    invoke("stop_download", {{"id", id}});
    ASSERT_TRUE(await([&] { return ended(page("/held")).has_value(); })) << events_text();
    EXPECT_EQ(ended(page("/held"))->value("state", ""), "Cancel");
    release.store(true);
    EXPECT_EQ(active(), false);

    // A full disk: the engine's staging folder becomes a small filesystem of its own.
    const auto staging = root / "data" / "User Data" / "default" / "Merivane Downloads";
    struct passwd* engine = ::getpwnam("merivane-engine");
    // Mounting needs root, and the folder exists only after a download has run. A skip here comes
    // after the checks above, so this part stands last in the test.
    if (::geteuid() != 0 || !engine || !fs::is_directory(staging)) GTEST_SKIP() << "no small filesystem can be made here";
    // The root of a new tmpfs covers the folder's own owner and mode, so the engine account must
    // be named in the options or it could not write there at all, and the download would fail for
    // another reason than a full disk. The file at /big must be larger than these 256 KiB.
    const auto options = "size=256k,mode=0700,uid=" + std::to_string(engine->pw_uid) + ",gid=" + std::to_string(engine->pw_gid);
    if (::mount("tmpfs", staging.c_str(), "tmpfs", 0, options.c_str()) != 0) GTEST_SKIP() << "mount: " << std::strerror(errno);
    // Noted only once the mount has succeeded, so that the list holds real mounts.
    mounts.push_back(staging);
    download("/big");
    ASSERT_TRUE(await([&] { return ended(page("/big")).has_value(); }, 60s)) << events_text();
    EXPECT_EQ(ended(page("/big"))->value("state", ""), "Error");
    EXPECT_EQ(active(), false);
}

TEST_F(EngineProgram, ProfileFoldersAreTheirIdsAndTheFormerLayoutMovesOnce) {
    pages["/plain"] = "<!doctype html><title>plain</title><p>plain";
    const auto user_data = root / "data" / "User Data";
    // The former layout has to be on disk before `start()`. The marker is expected to go from
    // Profiles/default/Default to default/Default, and the emptied Profiles folder to disappear.
    fs::create_directories(user_data / "Profiles" / "default" / "Default");
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before the program starts.
    std::ofstream(user_data / "Profiles" / "default" / "Default" / "Marker") << "kept";
    start();
    ASSERT_EQ(create_tab("p1", "/plain").value("ok", Json()), true);
    ASSERT_TRUE(await_load("p1", "/plain")) << events_text() << program_log();
    std::ifstream marker(user_data / "default" / "Default" / "Marker");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), "kept") << "the former folder's data moved";
    EXPECT_FALSE(fs::exists(user_data / "Profiles"));

    // An id that is not a folder name opens no profile.
    invoke("create_browser_tab", {{"id", "p2"},
                                  {"url", page("/plain?other")},
                                  {"profileId", "../elsewhere"},
                                  {"rect", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}},
                                  {"scrollPos", {{"x", 0}, {"y", 0}}}});
    // The log line shows that the request was dealt with. Without waiting for it, the two checks
    // below would also hold while nothing had happened yet.
    EXPECT_TRUE(poll_until([&] { return program_log().find("invalid profile id: \"../elsewhere\"") != std::string::npos; }, 20s))
        << program_log();
    // Where the id would lead if it were joined to the profile root: "User Data/../elsewhere" is
    // data/elsewhere.
    EXPECT_FALSE(fs::exists(root / "data" / "elsewhere"));
    // The query sets this request apart from the one that tab p1 made for /plain.
    EXPECT_EQ(requests_starting("/plain?other"), 0u);
}

// The program's page server under other spellings of its address, straight or through a redirect:
// the page stays where it is.
TEST_F(EngineProgram, NoSpellingOfTheOwnServerLoadsInAPage) {
    pages["/plain"] = "<!doctype html><title>plain</title><p>plain";
    start();
    const auto port = own_origin.substr(own_origin.rfind(':') + 1);
    // The last spelling is an address of the test's own server, which a page may open. It is the
    // redirect to this target that has to be stopped.
    bounce_to = "http://localhost:" + port + "/";
    // All of them reach the same listener: with user info, by host name, in capitals with a
    // closing dot, as the unspecified address, as an IPv4 address mapped into IPv6, and as 0x7f.1,
    // where 0x7f is 127 and the last part fills the other three bytes, giving 127.0.0.1.
    const std::vector<std::string> spellings = {"http://u:p@127.0.0.1:" + port + "/", "http://localhost:" + port + "/",
                                                "http://LOCALHOST.:" + port + "/",    "http://0.0.0.0:" + port + "/",
                                                "http://[::ffff:127.0.0.1]:" + port + "/", "http://0x7f.1:" + port + "/",
                                                page("/bounce")};
    for (std::size_t i = 0; i < spellings.size(); ++i) {
        SCOPED_TRACE(spellings[i]);
        // The id is also the page's path, so each spelling has its own tab and document, and its
        // title event cannot be mistaken for an earlier row's.
        const auto id = "escape" + std::to_string(i);
        pages["/" + id] = "<!doctype html><title>escape</title><script>location = '" + spellings[i] +
                          "'; setTimeout(() => { document.title = 'stayed' }, 1500)</script>";
        ASSERT_EQ(create_tab(id, "/" + id).value("ok", Json()), true);
        invoke("open_browser_tab", {{"id", id}});
        // A missed wait leaves the socket unusable: the rows after it stop here.
        ASSERT_TRUE(await_event("browser-title-event", {{"id", id}, {"title", "stayed"}})) << events_text() << program_log();
        // Events of the earlier tabs are still in the list, hence the filter by id. The tab's own
        // page is the one address it may report.
        for (const auto& d : data_of("address-change-event")) {
            if (d.value("id", "") == id) {
                EXPECT_EQ(d.value("new_url", ""), page("/" + id));
            }
        }
        EXPECT_EQ(invoke("get_browser_link", {{"id", id}}).value("ok", Json()), page("/" + id));
    }
    // The program answers on.
    ASSERT_EQ(create_tab("after", "/plain").value("ok", Json()), true);
    EXPECT_TRUE(await_load("after", "/plain")) << events_text();
}

// Back and Forward between two pages the back-forward cache keeps: each ends its load, whether
// the engine restores the page or loads it again, and the pages' restores are seen.
TEST_F(EngineProgram, PagesTheBackForwardCacheRestoresEndTheirLoads) {
    // `persisted` is true when the page comes back from the cache with its script state, so `n`
    // goes on counting: "a restored 1", then "a restored 2". A page loaded again starts anew with
    // the plain title "a", which is how the two cases are told apart.
    for (const std::string name : {"a", "b"})
        pages["/kept-" + name] = "<!doctype html><title>" + name + "</title><script>let n = 0; addEventListener('pageshow', e => {"
                                 " if (e.persisted) document.title = '" + name + " restored ' + ++n })</script><p>" + name;
    start();
    ASSERT_EQ(create_tab("bf", "/kept-a").value("ok", Json()), true);
    ASSERT_TRUE(await_load("bf", "/kept-a")) << events_text();
    invoke("open_browser_tab", {{"id", "bf"}});
    invoke("edit_browser_link", {{"id", "bf"}, {"newUrl", page("/kept-b")}});
    ASSERT_TRUE(await_load("bf", "/kept-b")) << events_text();
    // The history is now /kept-a, /kept-b with the tab at its end. Going back before this state is
    // reached could find nothing to go back to.
    ASSERT_TRUE(await_event("nav-state-event", nav_state("bf", true, false))) << events_text();
    // Adds one for each title event with the word in it. The number within the title makes every
    // restore of a page a new title.
    const auto restores = [&] {
        int n = 0;
        for (const auto& d : data_of("browser-title-event")) n += d.value("title", "").find(" restored ") != std::string::npos;
        return n;
    };
    // The engine may choose not to keep a page, so the test tries up to 8 rounds of two steps and
    // stops after a round once 4 restores were seen. If every step is a restore, that takes two
    // rounds.
    for (int round = 0; round < 8 && restores() < 4; ++round) {
        for (const bool back : {true, false}) {
            const std::string path = back ? "/kept-a" : "/kept-b";
            SCOPED_TRACE("round " + std::to_string(round) + " to " + path);
            // The rounds repeat the same payloads, so each wait looks only at events from this
            // index on.
            const auto from = events.size();
            invoke(back ? "go_back_page" : "go_forward_page", {{"id", "bf"}});
            ASSERT_TRUE(await_since(from, "address-change-event",
                                    {{"id", "bf"}, {"new_url", page(path)}, {"presentation", engine_presented(page(path))}}))
                << events_text();
            // Both percentages are looked for from the same index, so this shows that each came,
            // not which came first.
            ASSERT_TRUE(await_since(from, "browser-loading-event", {{"id", "bf"}, {"percent", 60.0}})) << events_text();
            ASSERT_TRUE(await_since(from, "browser-loading-event", {{"id", "bf"}, {"percent", 100.0}})) << events_text();
            ASSERT_TRUE(await_since(from, "end-load-event",
                                    {{"id", "bf"}, {"url", page(path)}, {"status_code", 200}, {"is_main_frame", true}}))
                << events_text();
            // After going back to /kept-a the tab can only go forward, so the pair is false, true;
            // after going forward to /kept-b it is true, false.
            ASSERT_TRUE(await_since(from, "nav-state-event", nav_state("bf", !back, back))) << events_text();
        }
    }
    // A restored page's title is the tab's again.
    EXPECT_TRUE(await([&] { return restores() > 0; }, 5s)) << "the engine kept no page in its cache\n" << events_text();
}

// A popup's title changes in its first document reach its header: a page's document and the
// blank window its opener writes.
TEST_F(EngineProgram, APopupsLiveTitleReachesItsHeader) {
    pages["/opens-live"] = "<!doctype html><title>opens</title><script>window.open('/live', 'live', 'width=300,height=200')</script>";
    // The titles L1, L2 and L3 come at about 200, 400 and 600 ms, then the timer stops. L3 is thus
    // the last title, and it comes well after the first one was reported.
    pages["/live"] = "<!doctype html><title>L0</title><script>let n = 0; const t = setInterval(() => {"
                     " document.title = 'L' + ++n; if (n === 3) clearInterval(t) }, 200)</script><p>live";
    // This window has no address and loads no page. Its titles are set from the opener's script,
    // W0 at once and W1 after 300 ms.
    pages["/opens-blank"] = "<!doctype html><title>opens</title><script>const w = window.open('', 'blank', 'width=300,height=200');"
                            " w.document.title = 'W0'; setTimeout(() => { w.document.title = 'W1' }, 300)</script>";
    start();
    // Only the last title of each popup is waited for; the ones between may be skipped.
    const std::vector<std::pair<std::string, std::string>> rows = {{"opens-live", "L3"}, {"opens-blank", "W1"}};
    for (const auto& [id, title] : rows) {
        SCOPED_TRACE(id);
        ASSERT_EQ(create_tab(id, "/" + id).value("ok", Json()), true);
        invoke("open_browser_tab", {{"id", id}});
        ASSERT_TRUE(await_event("popup-header-event", {{"parent_id", id},
                                                       {"active", true},
                                                       {"url", nullptr},
                                                       {"title", title},
                                                       {"favicon_path", nullptr},
                                                       {"presentation", nullptr}}))
            << events_text() << program_log();
    }
}

// Waits up to `timeout` for a name that `accept` takes among the events of the inotify descriptor `watch`.
bool engine_program_await_name(int watch, std::chrono::milliseconds timeout, const std::function<bool(std::string_view)>& accept) {
    // One deadline for the whole wait, so a stream of names that are not accepted cannot prolong
    // it.
    const auto until = Clock::now() + timeout;
    // The records are read in place through a cast, which needs the alignment of `inotify_event`.
    alignas(inotify_event) char buffer[4096];
    for (auto now = Clock::now(); now < until; now = Clock::now()) {
        pollfd wait{watch, POLLIN, 0};
        // The cast to whole milliseconds rounds down; the added one keeps the last fraction from
        // becoming a timeout of 0 and a busy loop. A timeout and a failed poll both end the wait
        // with false.
        if (::poll(&wait, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1) != 1) return false;
        const auto n = ::read(watch, buffer, sizeof buffer);
        // One read may return several records, each a header followed by `len` bytes of name. If
        // the read gives nothing, the loop is passed over and the poll is repeated until the
        // deadline.
        for (ssize_t at = 0; n > 0 && at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            // `len` is 0 for an event without a name. Records behind the accepted one in the same
            // buffer are dropped, so a second call does not see them.
            if (event->len && accept(event->name)) return true;
        }
    }
    return false;
}

// A kill, or an exit asked, as a large download lands: the exit ends within its deadline, and either
// way the download's name holds the whole file or nothing. The start after the kill removes what
// the killed run left staged before its engine runs.
TEST_F(EngineProgram, AnExitOrAKillAsALargeDownloadLandsLeavesTheWholeFileOrNone) {
    const auto staging = root / "data" / "User Data" / "default" / "Merivane Downloads";
    const auto finished_staged = [&] {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error code a missing folder gives an empty list instead of an exception, as
        // before the first start.
        for (const auto& entry : fs::directory_iterator(staging, ec))
            if (const auto name = entry.path().filename().string(); !name.ends_with(".crdownload")) names.push_back(name);
        return names;
    };
    // The kill comes first on purpose: the second round's start then finds what the killed run
    // left behind.
    for (const bool kill : {true, false}) {
        SCOPED_TRACE(kill ? "killed" : "exit asked");
        // Taken before `start()`, which is expected to remove these files; afterwards there would
        // be no names to look for in the log.
        const auto left = finished_staged();
        start();
        const auto ended = [&](const std::string& url) {
            return std::ranges::any_of(data_of("download-status"), [&](const Json& d) {
                return d.value("url", "") == url && d.value("state", "") != "InProgress" && d.value("state", "") != "Pending";
            });
        };
        // The staging folder is made with the profile's first browser process.
        const auto first = page(kill ? "/named?k" : "/named?e");
        invoke("new_download", {{"url", first}, {"contextId", "ctx1"}, {"profileId", "default"}});
        ASSERT_TRUE(await([&] { return ended(first); }, 60s)) << events_text() << program_log();
        // By now the first download has been moved out as well, so both the leftovers and its own
        // staged file must be gone.
        EXPECT_TRUE(finished_staged().empty()) << "a finished staged file stays after the start";
        for (const auto& name : left)
            EXPECT_NE(program_log().find("an earlier run left staged is removed: " + (staging / name).string()), std::string::npos)
                << name;
        // The context's download folder, where the first landed.
        fs::path folder;
        // The folder is taken from a real landing instead of being worked out here.
        for (const auto& d : data_of("download-status"))
            if (d.value("url", "") == first) folder = fs::path(d.value("full_path", "")).parent_path();
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        // A kill during a landing may leave a file under a temporary name, and the next start must
        // have cleared it.
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_FALSE(files::is_landing_temporary_name(entry.path().filename().string())) << entry.path();
        // Two descriptors, so a name in the staging folder is not confused with one in the
        // download folder. They do not block, so a read without data returns at once.
        const files::FileDescriptor staged(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)), named(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
        // Both watches are set before the download is asked for, since inotify reports nothing
        // that happened earlier.
        ASSERT_GE(::inotify_add_watch(staged.get(), staging.c_str(), IN_MOVED_TO), 0);
        // Both kinds of event are watched because the final name can appear by creating the file
        // or by renaming one.
        ASSERT_GE(::inotify_add_watch(named.get(), folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
        // Both rounds use this name. The file of the round before would otherwise pass for this
        // round's result, or push the new one to another name.
        fs::remove(folder / "large.bin");

        // Sent directly instead of through `invoke`, which would wait for the answer; the test has
        // to be watching the folders by then.
        ASSERT_TRUE(ws->send(Json{{"id", ++next_id},
                                  {"cmd", "new_download"},
                                  {"args", {{"url", page(kill ? "/large?k" : "/large?e")}, {"contextId", "ctx1"}, {"profileId", "default"}}}}
                                 .dump()));
        // Chromium's finished file takes its guid; the landing starts then, and names its file when whole.
        ASSERT_TRUE(engine_program_await_name(staged.get(), 60s, [](std::string_view n) { return !n.ends_with(".crdownload"); }))
            << program_log();
        // A kill waits a moment for the name: where the landing fills its file under it, the kill finds it partial.
        if (kill) (void)engine_program_await_name(named.get(), 100ms, [](std::string_view n) { return n == "large.bin"; });
        const auto asked = Clock::now();
        // The exit request is sent without waiting for an answer too, as the program may be gone
        // before one is read.
        if (kill) child->signal(SIGKILL);
        else ASSERT_TRUE(ws->send(Json{{"id", ++next_id}, {"cmd", "request_app_exit"}, {"args", {{"confirm", false}}}}.dump()));
        // The 30 s only keep a hung program from holding up the test. The deadline that matters is
        // the 6 s checked for the asked exit.
        const auto code = child->wait(30s);
        ASSERT_TRUE(code.has_value());
        const auto took = Clock::now() - asked;
        if (!kill) {
            EXPECT_EQ(*code, 0);
            EXPECT_LT(took, 6s) << "the exit keeps its deadline";
        }
        struct stat st {};
        // A missing file is a valid end, so a failed `lstat` passes. A file under the final name
        // must have its full size, whichever way the program ended.
        if (::lstat((folder / "large.bin").c_str(), &st) == 0) EXPECT_EQ(st.st_size, kLargeDownload) << "whole, or no file";
        // The ended process, its socket and its events are dropped before the next round starts
        // the program anew.
        child.reset();
        ws.reset();
        events.clear();
    }
}

// Removing a profile ends its browser process before its folder goes: nothing writes it back.
TEST_F(EngineProgram, ARemovedProfilesEngineEndsBeforeItsFolderGoes) {
    pages["/plain"] = "<!doctype html><title>plain</title><p>plain";
    start();
    const std::string profile = "5b0c9c1e-3d7a-4f55-9a0e-1c2d3e4f5a6b";
    const auto made = invoke("db_execute_mutation", {{"input", {{"name", "cefProfile.create"}, {"args", Json::array({profile, "Work"})}}}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
    // Sent in full, unlike the other tabs, because this one names its own profile and context.
    ASSERT_EQ(invoke("create_browser_tab", {{"id", "rm"},
                                            {"url", page("/plain")},
                                            {"profileId", profile},
                                            {"contextId", "ctx-rm"},
                                            {"rect", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}},
                                            {"scrollPos", {{"x", 0}, {"y", 0}}}})
                  .value("ok", Json()),
              true);
    ASSERT_TRUE(await_load("rm", "/plain")) << events_text() << program_log();
    const auto user_data = root / "data" / "User Data";
    const auto folder = user_data / profile;
    ASSERT_TRUE(fs::is_directory(folder));
    // More than one process must be found, the browser and at least one child. Otherwise the check
    // for none after the removal would prove nothing.
    ASSERT_GT(processes_of_profile(folder).size(), 1u) << "the profile's engine and its children run";

    const auto removed = invoke("db_remove_cef_profile_with_cleanup", {{"profileId", profile}});
    EXPECT_EQ(removed.value("ok", Json("?")), Json()) << removed.dump();
    // Checked without polling: by the time the command answers, the processes must have ended, not
    // merely been told to.
    EXPECT_TRUE(processes_of_profile(folder).empty()) << "no process of the profile is left";
    EXPECT_FALSE(fs::exists(folder));
    // Here running out of time is the good end: the folder is watched for 2 s and must not come
    // back.
    EXPECT_FALSE(poll_until([&] { return fs::exists(folder); }, 2s)) << "nothing writes the folder back";
    // No list of folders still to be removed may remain, since the removal is complete.
    EXPECT_FALSE(fs::exists(user_data / "pending-removals.json"));
    const auto log = program_log();
    EXPECT_NE(log.find("delete_cef_profile: profile '" + profile + "' scheduled for deletion"), std::string::npos) << log;

    // The program answers on, the default profile's engine untouched.
    ASSERT_EQ(create_tab("after", "/plain?after").value("ok", Json()), true);
    EXPECT_TRUE(await_load("after", "/plain?after")) << events_text();
}

} // namespace
} // namespace merivane::testing
