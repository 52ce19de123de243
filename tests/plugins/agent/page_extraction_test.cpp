// Page reading with a scripted browser: the permit pool, input order, live and temporary tabs,
// and the refusals that open no tab.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "plugins/agent/tools/page_extraction.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"

namespace merivane::agent {
namespace {

namespace fs = std::filesystem;

// Tabs are live or absent by app id; reading a temporary tab waits until `open_gate` lets it.
class ScriptedBrowser final : public AgentPageBrowser {
public:
    // An id missing here counts as absent. The tests fill this map and `failing_reads` before
    // reading starts, since both are looked up without the mutex.
    std::map<std::string, CanvasTabState> states;
    std::set<std::string> failing_reads;
    // Calls now inside `read_tab_source`, including those held at the gate; `most_reading` keeps
    // the highest value this has reached.
    std::atomic<int> reading{0};
    std::atomic<int> most_reading{0};
    std::atomic<int> opened{0};
    std::vector<std::string> closed;
    std::mutex mutex;
    std::condition_variable gate;
    // Guarded by `mutex` and open by default, so only a test that closes it holds reads back. The
    // wait applies to live tabs as well.
    bool open_gate = true;
    // Temporary tab id to app id, filled by `create_read_tab`. It lets a read made under a tab id
    // answer with the app's own content.
    std::map<std::string, std::string> tab_apps;
    std::vector<std::chrono::milliseconds> load_limits; // of each wait for a temporary tab's load

    CanvasTabState tab_state(const std::string& app_id) override {
        auto it = states.find(app_id);
        return it == states.end() ? CanvasTabState::absent : it->second;
    }
    AgentResult<PageHtml> read_tab_source(const std::string& tab_id) override {
        const int now = ++reading;
        // Raises the peak without a lock. If this call has now = 2 and another stores 3 first, the
        // exchange fails and reloads seen as 3, and the loop ends with the higher value kept.
        for (int seen = most_reading.load(); now > seen && !most_reading.compare_exchange_weak(seen, now);) {
        }
        {
            std::unique_lock lock(mutex);
            // Waiting releases the mutex, so other reads can reach the gate and be counted while
            // this one is held.
            gate.wait(lock, [&] { return open_gate; });
        }
        --reading;
        std::string app;
        {
            std::lock_guard lock(mutex);
            // A tab id that was never created here is taken as the app id itself, which is how a
            // live tab gets its page.
            app = tab_apps.count(tab_id) ? tab_apps[tab_id] : tab_id;
        }
        // Failure is keyed by app id, so a test can choose it without knowing the temporary tab's
        // id.
        if (failing_reads.count(app)) return agent_fail(500, "read failed");
        return PageHtml{.html = "<html>" + app + "</html>", .url = "https://x/" + app};
    }
    bool create_read_tab(const std::string& tab_id, const CanvasAppRef& app) override {
        ++opened;
        std::lock_guard lock(mutex);
        tab_apps[tab_id] = app.app_id;
        return true;
    }
    PageLoadOutcome wait_for_load(const std::string&, std::chrono::milliseconds limit) override {
        std::lock_guard lock(mutex);
        // Only the limit is recorded; the load finishes at once, so long bounds cost the tests no
        // time.
        load_limits.push_back(limit);
        return PageLoadOutcome::finished;
    }
    void close_read_tab(const std::string& tab_id) override {
        std::lock_guard lock(mutex);
        closed.push_back(tab_id);
    }
};

// Builds a path that shows both inputs: name "a" with its page gives "/s/a:<html>a</html>".
// Nothing is written to disk.
ArticleExtractor path_of_html() {
    return [](const std::optional<fs::path>&, const std::string& name, const PageHtml& page) -> AgentResult<fs::path> {
        return fs::path("/s") / (name + ":" + page.html);
    };
}

CanvasAppRef app(std::string id, std::string url = "https://example.test/") {
    return CanvasAppRef{.app_id = std::move(id), .url = std::move(url), .context_id = "ctx"};
}

TEST(PageExtractionTest, ThreePermitsFiveAppsResultsInInputOrder) {
    auto browser = std::make_shared<ScriptedBrowser>();
    browser->open_gate = false;
    AgentReadSession session(browser);
    std::vector<CanvasAppRef> apps = {app("a"), app("b"), app("c"), app("d"), app("e")};
    std::vector<AgentResult<fs::path>> results;
    // The call cannot return while the gate is shut, so it runs on its own thread and leaves this
    // one free to open the gate.
    std::thread reader([&] { results = read_canvas_app_pages(browser, session, 3, apps, nullptr, path_of_html()); });
    // Three reads held at once show that the permits are really used in parallel, not merely that
    // they set a ceiling.
    ASSERT_TRUE(merivane::testing::poll_until([&] { return browser->reading.load() == 3; }, std::chrono::seconds(5)));
    {
        // The flag changes under the mutex so that a reader between checking it and going to sleep
        // cannot miss the notification.
        std::lock_guard lock(browser->mutex);
        browser->open_gate = true;
    }
    browser->gate.notify_all();
    reader.join();
    // Still 3 after the remaining two apps were read, so they had to wait for a permit.
    EXPECT_EQ(browser->most_reading.load(), 3);
    ASSERT_EQ(results.size(), 5u);
    for (std::size_t i = 0; i < apps.size(); ++i) {
        ASSERT_TRUE(results[i]);
        // The id appears twice by separate routes, as the name and through the tab's html. A
        // mixed-up tab would show as "a:<html>b</html>".
        EXPECT_EQ(*results[i], fs::path("/s") / (apps[i].app_id + ":<html>" + apps[i].app_id + "</html>"));
    }
    EXPECT_EQ(browser->opened.load(), 5);
    EXPECT_EQ(browser->closed.size(), 5u) << "every temporary tab is closed";
}

TEST(PageExtractionTest, LiveTabsAndRefusals) {
    auto browser = std::make_shared<ScriptedBrowser>();
    // "file" and "broken" are left out and so are absent; only their address and the scripted
    // failure tell them apart.
    browser->states = {{"live", CanvasTabState::live}, {"closing", CanvasTabState::closing}, {"new", CanvasTabState::creating}};
    browser->failing_reads = {"broken"};
    AgentReadSession session(browser);
    auto results = read_canvas_app_pages(browser, session, 3,
                                         {app("live"), app("closing"), app("new"), app("file", "file:///etc/passwd"), app("broken")},
                                         nullptr, path_of_html());
    ASSERT_EQ(results.size(), 5u);
    EXPECT_TRUE(results[0]);
    // Each refusal stays in its own app's slot and does not stop the apps after it.
    EXPECT_EQ(types::record_of(results[1].error()), (types::Error{500, "The canvas tab is being closed and cannot be read"}));
    EXPECT_EQ(results[1].error().code(), 500);
    EXPECT_EQ(types::record_of(results[2].error()), (types::Error{501, "The canvas tab is still being created"}));
    EXPECT_EQ(types::record_of(results[3].error()), (types::Error{503, "The app address is not a web page and cannot be opened for reading"}));
    EXPECT_EQ(types::record_of(results[4].error()), (types::Error{500, "read failed"}));
    EXPECT_EQ(results[4].error().code(), 500);
    EXPECT_EQ(browser->opened.load(), 1) << "only the absent web page opens a tab";
    EXPECT_EQ(browser->closed.size(), 1u) << "closed although its reading failed";
}

// A temporary tab's load is awaited for the session's bound: five seconds unless it was given another.
TEST(PageExtractionTest, ATemporaryTabLoadsWithinTheSessionsBound) {
    using std::chrono::milliseconds;
    auto browser = std::make_shared<ScriptedBrowser>();
    browser->states = {{"live", CanvasTabState::live}};
    {
        AgentReadSession session(browser);
        EXPECT_EQ(session.load_wait(), milliseconds(5000));
        auto results = read_canvas_app_pages(browser, session, 3, {app("a"), app("live")}, nullptr, path_of_html());
        ASSERT_TRUE(results.at(0) && results.at(1));
    }
    // Two apps were read but only "a" needed a temporary tab, hence a single entry.
    EXPECT_EQ(browser->load_limits, std::vector<milliseconds>{milliseconds(5000)}) << "a live tab is read without a wait";
    // Cleared so that the next check sees only the second session's waits.
    browser->load_limits.clear();
    AgentReadSession longer(browser, milliseconds(20000));
    auto results = read_canvas_app_pages(browser, longer, 3, {app("b"), app("c")}, nullptr, path_of_html());
    ASSERT_TRUE(results.at(0) && results.at(1));
    EXPECT_EQ(browser->load_limits, (std::vector<milliseconds>{milliseconds(20000), milliseconds(20000)}));
}

TEST(PageExtractionTest, WithoutABrowserNoTabOpens) {
    auto browser = no_page_browser();
    AgentReadSession session(browser);
    auto results = read_canvas_app_pages(browser, session, 3, {app("a")}, nullptr, path_of_html());
    // The refusal still fills the app's slot rather than leaving the list empty.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(types::record_of(results[0].error()), (types::Error{502, "The browser is shutting down"}));
}

TEST(PageExtractionTest, ReadableAddresses) {
    EXPECT_TRUE(ensure_readable_url("https://a.test/x"));
    // The scheme is matched without regard to case.
    EXPECT_TRUE(ensure_readable_url("HTTP://a.test"));
    for (const char* bad : {"", "about:blank", "file:///x", "javascript:alert(1)", "https://", "ftp://a"})
        EXPECT_EQ(ensure_readable_url(bad).error().code(), 503) << bad;
}

TEST(PageExtractionTest, UnreadableAddressesAreRefusedWithTheirWarning) {
    struct Case {
        const char* url;
        const char* warning; // nullptr: readable
    } cases[] = {
        {"https://a.test/x", nullptr},
        {"HTTP://a.test/", nullptr},
        {"ftp://a.test/file", "[ensure_readable_url] refusing to open a 'ftp' url"},
        {"file:///etc/hosts", "[ensure_readable_url] refusing to open a 'file' url"},
        {"about:blank", "[ensure_readable_url] refusing to open a 'about' url"},
        {"no url at all", "[ensure_readable_url] refusing to open a malformed url"},
        {"http://[::1", "[ensure_readable_url] refusing to open a malformed url"},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, so a warning from an earlier address cannot satisfy a
        // later one.
        merivane::testing::LogCapture logs;
        auto readable = ensure_readable_url(c.url);
        if (!c.warning) {
            EXPECT_TRUE(readable) << c.url;
            EXPECT_FALSE(logs.contains("[ensure_readable_url]")) << c.url;
            continue;
        }
        ASSERT_FALSE(readable) << c.url;
        // The error is the same for a wrong scheme and a malformed address; only the logged
        // warning tells them apart.
        EXPECT_EQ(types::record_of(readable.error()), (types::Error{503, "The app address is not a web page and cannot be opened for reading"}));
        // The prefix also pins the level at which the line is logged.
        EXPECT_TRUE(logs.contains(std::string("warning ") + c.warning)) << c.url;
    }
}

} // namespace
} // namespace merivane::agent
