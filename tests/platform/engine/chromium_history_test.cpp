#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/engine/chromium/chromium_browser.hpp"
#include "testing/off_thread.hpp"

// A page's history as the browser answers it, with the browser's side played over a pipe: the
// commit event comes from the page's renderer, so the browser's answer may still be the history
// before it; and the creation's about:blank leaves the history only while nothing else navigates.
// What the tab keeps of its documents for this (their addresses, their frames) stays bounded.
namespace merivane::platform::engine::chromium {
namespace {

class StateClient final : public Client {
public:
    void on_after_created(Ref<Browser>) override {}
    void on_before_close(Ref<Browser>) override {}
    void on_loading_state_change(Ref<Browser>, bool loading, bool can_back, bool can_forward) override {
        states.emplace_back(loading, can_back, can_forward);
    }
    std::vector<std::tuple<bool, bool, bool>> states;
};

class ChromiumHistory : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe2(fds_, O_NONBLOCK | O_CLOEXEC), 0);
        process->write_fd = fds_[1];
        browser = Ref<ChromiumBrowser>(new ChromiumBrowser(process, client, 1));
        browser->adopt_popup("T", "S", "about:blank");
    }
    void TearDown() override {
        process->on_ended();
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    // A new page over a new pipe, for a table's next row.
    void restart() {
        TearDown();
        process = std::make_shared<ChromiumProcess>();
        client = Ref<StateClient>(new StateClient);
        partial_.clear();
        sent_.clear();
        SetUp();
    }

    // The commands the page sent since the last look, kept until taken.
    void read_sent() {
        char buffer[4096];
        for (ssize_t n; (n = ::read(fds_[0], buffer, sizeof buffer)) > 0;) partial_.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t end; (end = partial_.find('\0')) != std::string::npos; partial_.erase(0, end + 1))
            sent_.push_back(Json::parse(partial_.substr(0, end)));
    }
    int count(std::string_view method) {
        read_sent();
        return static_cast<int>(std::ranges::count_if(sent_, [&](const Json& m) { return m["method"] == method; }));
    }
    // The oldest command of `method` not yet taken.
    Json take(std::string_view method) {
        read_sent();
        auto it = std::ranges::find_if(sent_, [&](const Json& m) { return m["method"] == method; });
        if (it == sent_.end()) {
            ADD_FAILURE() << "no " << method << " was sent";
            return Json::object();
        }
        auto command = *it;
        sent_.erase(it);
        return command;
    }

    // The renderer's events of a main-frame navigation up to its commit.
    void commit(const std::string& url) {
        browser->on_event("Page.frameStartedLoading", {{"frameId", "T"}});
        browser->on_event("Page.frameNavigated", {{"frame", {{"id", "T"}, {"url", url}}}});
    }
    void load_end() { browser->on_event("Page.loadEventFired", Json::object()); }
    // The main frame's commit of the document `loader`, restored from the back-forward cache or
    // not; and a sub-frame's navigation in the shown document.
    void commit_document(const std::string& url, const std::string& loader, bool restored = false) {
        browser->on_event("Page.frameNavigated", {{"frame", {{"id", "T"}, {"url", url}, {"loaderId", loader}}},
                                                  {"type", restored ? "BackForwardCacheRestore" : "Navigation"}});
    }
    void sub_frame(const std::string& id, const std::string& url) {
        browser->on_event("Page.frameNavigated", {{"frame", {{"id", id}, {"parentId", "T"}, {"url", url}}}});
    }

    // Answers the oldest history question with `urls` as entries 1, 2, ... and `current` as the current one.
    void answer_history(const std::vector<std::string>& urls, int current, const std::vector<int>& ids = {}) {
        Json entries = Json::array();
        for (std::size_t i = 0; i < urls.size(); ++i)
            entries.push_back({{"id", ids.empty() ? static_cast<int>(i) + 1 : ids[i]}, {"url", urls[i]}});
        auto asked = take("Page.getNavigationHistory"); // null id when none was sent
        process->on_message({{"id", asked["id"]}, {"result", {{"currentIndex", current}, {"entries", entries}}}});
    }

    // Fails the oldest history question as the browser does while it swaps the page's document.
    void fail_history() {
        auto asked = take("Page.getNavigationHistory"); // null id when none was sent
        process->on_message({{"id", asked["id"]}, {"error", {{"code", -32000}, {"message", "Not attached to an active page"}}}});
    }
    // The browser's report that the target changed, as after a finished navigation.
    void target_changed(const std::string& url) {
        browser->on_event("Target.targetInfoChanged", {{"targetInfo", {{"targetId", "T"}, {"type", "page"}, {"url", url}}}});
    }

    std::shared_ptr<ChromiumProcess> process = std::make_shared<ChromiumProcess>();
    Ref<StateClient> client{new StateClient};
    Ref<ChromiumBrowser> browser;
    const std::string blank = "about:blank", first = "http://127.0.0.1:1/first", link = "http://127.0.0.1:1/link";

private:
    int fds_[2] = {-1, -1};
    std::string partial_;
    std::deque<Json> sent_;
};

TEST_F(ChromiumHistory, AnAnswerFromBeforeTheCommitIsAskedAgainAndTheLastStateHasTheCommit) {
    commit(first);
    answer_history({blank, first}, 1);
    load_end();
    ASSERT_FALSE(browser->can_go_back());

    commit(link);
    load_end();
    answer_history({first}, 0, {2}); // the browser has not seen the link's commit yet
    EXPECT_FALSE(browser->can_go_back());
    ASSERT_EQ(count("Page.getNavigationHistory"), 1) << "a stale answer is asked again";
    answer_history({first, link}, 1, {2, 3});
    EXPECT_TRUE(browser->can_go_back());
    EXPECT_FALSE(browser->can_go_forward());
    ASSERT_FALSE(client->states.empty());
    EXPECT_EQ(client->states.back(), std::make_tuple(false, true, false));
}

TEST_F(ChromiumHistory, TheBlankEntryIsResetOnlyOnceTheBrowserShowsTheFirstPage) {
    commit(first);
    EXPECT_EQ(count("Page.resetNavigationHistory"), 0) << "the browser may not have the first page yet";
    answer_history({blank}, 0);
    EXPECT_EQ(count("Page.resetNavigationHistory"), 0);
    answer_history({blank, first}, 1);
    EXPECT_EQ(count("Page.resetNavigationHistory"), 1);
    EXPECT_FALSE(browser->can_go_back());

    commit(link);
    answer_history({first, link}, 1, {2, 3});
    EXPECT_TRUE(browser->can_go_back());
    EXPECT_EQ(count("Page.resetNavigationHistory"), 1) << "the reset happens once";
}

TEST_F(ChromiumHistory, ANavigationBeforeTheAnswerKeepsItsPageAndTheBlankEntryStaysHidden) {
    commit(first);
    browser->navigate(link); // could commit before a reset: the reset would drop the first page
    answer_history({blank, first}, 1);
    EXPECT_EQ(count("Page.resetNavigationHistory"), 0);
    EXPECT_FALSE(browser->can_go_back()) << "the blank entry is not the tab's";

    commit(link);
    answer_history({blank, first, link}, 2);
    EXPECT_TRUE(browser->can_go_back());
    browser->go_back();
    answer_history({blank, first, link}, 2); // the step's own question
    EXPECT_EQ(take("Page.navigateToHistoryEntry")["params"]["entryId"], 2);
    commit(first);
    answer_history({blank, first, link}, 1);
    EXPECT_FALSE(browser->can_go_back());
    EXPECT_TRUE(browser->can_go_forward());
}

TEST_F(ChromiumHistory, AFirstPageTheBrowserShowsOnlyAfterTheNextCommitStaysTheFirst) {
    commit(first);
    answer_history({blank}, 0); // asked again
    browser->navigate(link);
    commit(link);
    load_end();
    answer_history({blank}, 0); // the first page's question, answered late: dropped
    EXPECT_EQ(count("Page.getNavigationHistory"), 1) << "only the link's question is open";
    answer_history({blank, first, link}, 2);
    EXPECT_EQ(count("Page.resetNavigationHistory"), 0) << "a reset now would drop the first page";
    EXPECT_TRUE(browser->can_go_back());
    EXPECT_FALSE(browser->can_go_forward());
    ASSERT_FALSE(client->states.empty());
    EXPECT_EQ(client->states.back(), std::make_tuple(false, true, false));
}

// The last commit's answer does not show it: the history stays open to the browser's next report
// instead of keeping the state before the commit.
TEST_F(ChromiumHistory, AnAnswerThatDoesNotShowTheLastCommitIsAskedAgainAtTheBrowsersNextReport) {
    const std::vector<std::pair<std::string, std::function<void()>>> rows = {
        {"an error while the browser swaps the document", [&] { fail_history(); }},
        {"an error on every try",
         [&] {
             for (int n = 0; count("Page.getNavigationHistory") > 0 && n < 1000; ++n) fail_history();
         }},
        {"answers from before the commit on every try",
         [&] {
             for (int n = 0; count("Page.getNavigationHistory") > 0 && n < 1000; ++n) answer_history({first}, 0, {2});
         }},
    };
    for (const auto& [what, unsettle] : rows) {
        SCOPED_TRACE(what);
        restart();
        commit(first);
        answer_history({blank, first}, 1);
        load_end();
        commit(link); // its answer has not come when the load ends
        load_end();
        ASSERT_FALSE(browser->can_go_back());
        unsettle();
        target_changed(link);
        EXPECT_EQ(count("Page.getNavigationHistory"), 1) << "one question is open";
        answer_history({first, link}, 1, {2, 3});
        EXPECT_TRUE(browser->can_go_back());
        ASSERT_FALSE(client->states.empty());
        EXPECT_EQ(client->states.back(), std::make_tuple(false, true, false));
        target_changed(link);
        EXPECT_EQ(count("Page.getNavigationHistory"), 0) << "a settled history is not asked again";
    }
}

TEST_F(ChromiumHistory, ASameDocumentChangeAfterTheCommitIsTheShownPage) {
    commit(first);
    browser->on_event("Page.navigatedWithinDocument", {{"frameId", "T"}, {"url", first + "/pushed"}});
    answer_history({blank, first, first + "/pushed"}, 2);
    EXPECT_EQ(count("Page.getNavigationHistory"), 0) << "not asked again";
    EXPECT_EQ(count("Page.resetNavigationHistory"), 0) << "a reset would keep only the changed entry";
    EXPECT_TRUE(browser->can_go_back()) << "back to the document's own entry";
}

// Back and Forward step from the browser's history as it stands when they act, never from an
// answer the page has moved past.
TEST_F(ChromiumHistory, ABackBeforeTheCommitsAnswerGoesFromThatAnswer) {
    commit(first);
    answer_history({blank, first}, 1);
    load_end();
    ASSERT_FALSE(browser->can_go_back());
    commit(link);
    load_end(); // the tab hears the load end; the link's history is still being asked
    browser->go_back();
    browser->go_back(); // a second press before the answer: the history has one entry back only
    EXPECT_EQ(count("Page.navigateToHistoryEntry"), 0) << "no step from the history before the link";
    EXPECT_EQ(count("Page.getNavigationHistory"), 1) << "the open question carries the steps";
    answer_history({first, link}, 1, {2, 3});
    EXPECT_EQ(take("Page.navigateToHistoryEntry")["params"]["entryId"], 2);
    EXPECT_EQ(count("Page.navigateToHistoryEntry"), 0) << "one step for the entry there is";

    // Forward from the first page, its answer not in yet: the link's entry.
    commit(first);
    browser->go_forward();
    EXPECT_EQ(count("Page.navigateToHistoryEntry"), 0);
    answer_history({first, link}, 0, {2, 3});
    EXPECT_EQ(take("Page.navigateToHistoryEntry")["params"]["entryId"], 3);
}

TEST_F(ChromiumHistory, ABackAfterASameDocumentEntryAsksTheBrowserForIt) {
    commit(first);
    answer_history({blank, first}, 1);
    load_end();
    ASSERT_FALSE(browser->can_go_back());
    // The page pushes an entry of its own: nothing is asked for it, so the kept history lags.
    browser->on_event("Page.navigatedWithinDocument", {{"frameId", "T"}, {"url", first + "/pushed"}});
    browser->go_back();
    answer_history({blank, first, first + "/pushed"}, 2, {1, 2, 3});
    EXPECT_EQ(take("Page.navigateToHistoryEntry")["params"]["entryId"], 2) << "back to the document's own entry";
}

TEST_F(ChromiumHistory, AnAddressAskedAfterABackNotYetTakenWins) {
    commit(first);
    answer_history({blank, first}, 1);
    load_end();
    commit(link);
    answer_history({first, link}, 1, {2, 3});
    load_end();
    browser->go_back();
    browser->navigate(first + "/typed");
    answer_history({first, link}, 1, {2, 3});
    EXPECT_EQ(count("Page.navigateToHistoryEntry"), 0) << "the Back would replace the address asked after it";
    EXPECT_EQ(take("Page.navigate")["params"]["url"], first + "/typed");
}

// A page may change its address within its document without end, with long addresses: the tab
// keeps its latest few, a long one by its digest, and still knows the shown page in an answer.
TEST_F(ChromiumHistory, ALongSameDocumentAddressIsKnownByItsDigestAndOnlyTheLatestAreKept) {
    commit(first);
    answer_history({blank, first}, 1);
    load_end();
    const std::string query = "?" + std::string(100000, 'a');
    for (int i = 0; i < 100; ++i)
        browser->on_event("Page.navigatedWithinDocument", {{"frameId", "T"}, {"url", first + "/" + std::to_string(i) + query}});
    const auto& kept = browser->document_addresses();
    EXPECT_LE(kept.count(), DocumentAddresses::kLatest + 1);
    EXPECT_LE(kept.bytes(), (DocumentAddresses::kLatest + 1) * DocumentAddresses::kWholeBytes);

    browser->go_back();
    auto other = first + "/99" + query;
    other.back() = 'b';
    answer_history({first, first + "/98" + query, other}, 2, {2, 3, 4});
    EXPECT_EQ(count("Page.getNavigationHistory"), 1) << "an address the page did not go to is asked again";
    answer_history({first, first + "/98" + query, first + "/99" + query + "#part"}, 2, {2, 3, 4});
    EXPECT_EQ(count("Page.getNavigationHistory"), 0) << "the shown page";
    EXPECT_EQ(take("Page.navigateToHistoryEntry")["params"]["entryId"], 3);
}

// The engine never reports a left document's frames detached: the tab keeps them for the latest
// few documents, which the back-forward cache may bring back whole, and their requests with them.
TEST_F(ChromiumHistory, TheFramesOfLeftDocumentsAreKeptForAFewAndComeBackWithTheirDocument) {
    for (int i = 0; i < 20; ++i) {
        const auto n = std::to_string(i);
        commit_document(first + "/" + n, "L" + n);
        sub_frame("F" + n, link + "/" + n);
        browser->on_event("Network.requestWillBeSent", {{"type", "Document"}, {"frameId", "F" + n}, {"requestId", "R" + n},
                                                        {"request", {{"url", link + "/next"}}}});
        browser->on_event("Network.responseReceived", {{"type", "Document"}, {"frameId", "F" + n}, {"response", {{"status", 404}}}});
    }
    const auto& frames = browser->frames();
    EXPECT_LE(frames.left_documents(), PageFrames::kLeftDocuments);
    EXPECT_LE(frames.count(), PageFrames::kLeftDocuments + 2) << "the main frame, the shown document's and the kept ones'";
    EXPECT_LE(browser->frame_requests().size(), PageFrames::kLeftDocuments + 1) << "a forgotten frame's requests go too";
    EXPECT_TRUE(browser->has_frame("F19"));
    EXPECT_TRUE(browser->has_frame("F18")) << "a kept document's frame";
    EXPECT_FALSE(browser->has_frame("F0"));
    EXPECT_EQ(frames.url("F18"), nullptr) << "not the shown document's";

    commit_document(first + "/18", "L18", true);
    ASSERT_NE(frames.url("F18"), nullptr);
    EXPECT_EQ(*frames.url("F18"), link + "/18");
    EXPECT_EQ(frames.status_of("F18"), 404);
    EXPECT_EQ(frames.url("F19"), nullptr);
    EXPECT_TRUE(browser->has_frame("F19"));

    // Requests whose end never comes, of a frame that stays: the oldest go.
    for (int i = 0; i < 100; ++i)
        browser->on_event("Network.requestWillBeSent", {{"type", "Document"}, {"frameId", "F18"}, {"requestId", "S" + std::to_string(i)},
                                                        {"request", {{"url", link}}}});
    EXPECT_LE(browser->frame_requests().size(), DocumentRequests::kMost);
}

} // namespace
} // namespace merivane::platform::engine::chromium
