#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "chromium_tab_rig.hpp"
#include "platform/engine/chromium/chromium_browser.hpp"
#include "testing/log_capture.hpp"

// What a tab keeps of its page on Debian's Chromium stays bounded whatever the page does: its
// same-document addresses, the requests of frames that moved to another process, and what it
// reports of its sound.
namespace merivane::platform::engine::chromium {
namespace {

using merivane::testing::ChromiumTabRig;
using namespace std::chrono_literals;

// A WAV of 80 silent samples.
constexpr std::string_view kSilentWav =
    "UklGRsQAAABXQVZFZm10IBAAAAABAAEAQB8AAIA+AAACABAAZGF0YaAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

class ChromiumPageState : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ChromiumTabRig::available()) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
        rig.emplace();
        auto& tab = rig->open("t", "/page", {0, 0, 400, 300});
        ASSERT_GT(tab.load_ends, 0);
        page = dynamic_cast<ChromiumBrowser*>(tab.browser.get());
        ASSERT_NE(page, nullptr);
    }

    // The value of `code` in the page, awaited; null when it failed or had no answer.
    Json evaluate(const std::string& code) {
        std::optional<Json> value;
        page->page_send()("Runtime.evaluate", {{"expression", code}, {"awaitPromise", true}, {"returnByValue", true}},
                          [&](const Json& r, const Json* error) {
                              value = !error && r.contains("result") && !r.contains("exceptionDetails")
                                          ? r["result"].value("value", Json())
                                          : Json();
                          });
        rig->run_until([&] { return value.has_value(); }, 20s);
        return value.value_or(Json());
    }
    bool path_becomes(const std::string& path) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end)
            if (evaluate("location.pathname") == path) return true;
        return false;
    }

    std::optional<ChromiumTabRig> rig;
    ChromiumBrowser* page = nullptr;
};

// Each same-document change of the page reaches the tab as its event with the whole address, and
// the answer to the page's evaluation comes after them all. A cross-site frame's document moves to
// a process of its own: its request ends in that process's session, never in the page's.
TEST_F(ChromiumPageState, LongSameDocumentAddressesAndCrossSiteFramesLeaveTheTabAFewEntries) {
    merivane::testing::LogCapture logs;
    ASSERT_EQ(evaluate("const long = 'a'.repeat(2000);"
                       "for (let i = 0; i < 20; ++i) history.replaceState(null, '', '/r' + i + '?' + long);"
                       "for (let i = 0; i < 20; ++i) history.pushState(null, '', '/p' + i + '?' + long);"
                       "location.pathname"),
              "/p19");
    const auto& kept = page->document_addresses();
    EXPECT_LE(kept.count(), DocumentAddresses::kLatest + 1);
    EXPECT_LE(kept.bytes(), (DocumentAddresses::kLatest + 1) * DocumentAddresses::kWholeBytes)
        << "40 addresses of 2 kB went through the tab";

    // The history's current entry is a long address: the tab knows it by its digest, at once.
    page->go_back();
    EXPECT_TRUE(path_becomes("/p18"));
    page->go_forward();
    EXPECT_TRUE(path_becomes("/p19"));
    EXPECT_EQ(logs.count("the page's history did not show its page"), 0u);

    const auto other_site = "http://localhost:" + std::to_string(rig->server.port());
    ASSERT_EQ(evaluate("(async () => { for (let i = 0; i < 4; ++i) {"
                       "  const f = document.createElement('iframe'); f.src = '" + other_site + "/framed' + i + '?' + 'b'.repeat(2000);"
                       "  document.body.append(f); await new Promise(r => f.onload = r); f.remove(); }"
                       " return document.querySelectorAll('iframe').length; })()"),
              0);
    // The last frame's detach may follow the answer.
    EXPECT_TRUE(rig->run_until([&] { return page->frame_requests().size() == 0; }, 5s))
        << page->frame_requests().size() << " requests of frames gone";
    EXPECT_EQ(page->frames().count(), 1u) << "the main frame alone";
}

// A page making audio nodes in a loop is no longer followed past a few hundred reports a second:
// it may sound until its document goes, and the next document is followed again.
TEST_F(ChromiumPageState, APageMakingAudioNodesInALoopMaySoundUntilItsDocumentGoes) {
    EXPECT_FALSE(page->may_sound());
    ASSERT_EQ(evaluate("(async () => { const c = new AudioContext(); const end = performance.now() + 200;"
                       " while (performance.now() < end) new GainNode(c); await c.close(); return c.state; })()"),
              "closed");
    EXPECT_TRUE(page->may_sound()) << "a closed context, after more reports than are followed";
    ASSERT_EQ(evaluate("location.href = '/page?next'; 0"), 0);
    ASSERT_TRUE(rig->run_until([&] { return !page->may_sound(); }, 20s)) << "its document went";
    // Now one media player: followed again.
    ASSERT_TRUE(rig->run_until([&] {
        return evaluate("location.search") == "?next";
    }, 20s));
    ASSERT_EQ(evaluate("globalThis.a = new Audio('data:audio/wav;base64," + std::string(kSilentWav) + "'); 0"), 0);
    EXPECT_TRUE(rig->run_until([&] { return page->may_sound(); }, 20s)) << "the next document's player";
}

} // namespace
} // namespace merivane::platform::engine::chromium
