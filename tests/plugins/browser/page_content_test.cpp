#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>

#include "off_thread.hpp"
#include "plugins/browser/page_content.hpp"
#include "tab_fixture.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"

// Reading a tab's HTML: the store decides 500 and 501 at once, the engine's answer or silence the rest.
namespace merivane::browser::testing {
namespace {

using merivane::testing::LogCapture;
using namespace std::chrono_literals;

class PageSourceReading : public TabFixture {
protected:
    // Reads from another thread while this one (the main thread) pumps.
    Result<PageSource> read(const std::string& id, std::chrono::milliseconds timeout = 5s) {
        std::optional<Result<PageSource>> result;
        std::atomic<bool> done = false;
        std::thread reader([&] {
            result = read_tab_source(*service, id, timeout);
            done = true;
        });
        merivane::testing::poll_until([&] {
            pump();
            return done.load();
        }, 20s);
        reader.join();
        return std::move(*result);
    }
};

TEST_F(PageSourceReading, StoreDecidesUnknownAndLoadingTabs) {
    auto unknown = read("nope");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code(), 500);
    EXPECT_EQ(unknown.error().render(), "The visible page is not an open browser tab");

    ASSERT_TRUE(service->create_tab(tab("t1")));
    // Nothing pumps: the browser is not built yet.
    auto loading = on_own_thread([this] { return read_tab_source(*service, "t1"); });
    ASSERT_FALSE(loading);
    EXPECT_EQ(loading.error().code(), 501);
    EXPECT_EQ(loading.error().render(), "The browser tab is still loading");
}

TEST_F(PageSourceReading, AnswersTheDocumentAndAddressWithoutLoggingThePage) {
    engine.script_page("https://example.com/t1", {.source = std::string("<html><body>secret words</body></html>")});
    create_built("t1");
    LogCapture logs;
    auto page = read("t1");
    ASSERT_TRUE(page) << page.error().render();
    EXPECT_EQ(page->html, "<html><body>secret words</body></html>");
    EXPECT_EQ(page->url, "https://example.com/t1");
    EXPECT_FALSE(logs.contains("secret words"));

    engine.script_page("https://example.com/t2", {.source = std::string()});
    create_built("t2");
    auto empty = read("t2");
    ASSERT_TRUE(empty) << "an empty document is no error";
    EXPECT_EQ(empty->html, "");
}

TEST_F(PageSourceReading, ReleasedVisitorAnswersAtOnce) {
    engine.script_page("https://example.com/t1", {.source = std::nullopt});
    create_built("t1");
    const auto start = std::chrono::steady_clock::now();
    auto dropped = read("t1", 5s);
    ASSERT_FALSE(dropped);
    EXPECT_EQ(dropped.error().code(), 504);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "not after the deadline";
}

TEST_F(PageSourceReading, SilenceAndRefusedHandOverTimeOut) {
    create_built("t1");
    engine.hold_source_requests(true);
    auto silent = read("t1", 50ms);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().code(), 505);
    EXPECT_EQ(silent.error().render(), "Timed out while reading the browser tab content");

    engine.hold_source_requests(false);
    std::optional<Result<PageSource>> refused;
    std::thread reader([&] {
        engine.refuse_posts(1);
        refused = read_tab_source(*service, "t1", 50ms);
    });
    reader.join();
    ASSERT_TRUE(refused);
    ASSERT_FALSE(*refused);
    EXPECT_EQ(refused->error().code(), 505);
}

} // namespace
} // namespace merivane::browser::testing
