#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_hosts.hpp"
#include "plugins/browser/favicon/favicon.hpp"
#include "platform/engine/chromium_tab_rig.hpp"
#include "support/json/utf8.hpp"
#include "tab_fixture.hpp"
#include "testing/http_server.hpp"

// The tab service over Debian's Chromium: what a page does reaches the tab events as the engine
// really reports it, with its timing.
namespace merivane::browser::testing {
namespace {

namespace engine = platform::engine;
using merivane::testing::ChromiumTabRig;
using merivane::testing::HttpServer;
using namespace std::chrono_literals;

// The recorded events, with a hook that runs as each load end is sent.
class HookedTabEvents final : public RecordedTabEvents {
public:
    std::function<void(const types::events::EventEndLoadData&)> on_end_load;
    void end_load(const types::events::EventEndLoadData& d) override {
        RecordedTabEvents::end_load(d);
        if (on_end_load) on_end_load(d);
    }
};

// "/title/<n>/<hex>" sets the title to n letters a, the character U+<hex> and 1 MiB of b; any
// other path is a plain page titled by its path.
HttpServer::Reply chromium_tabs_page(const HttpServer::Received& r) {
    HttpServer::Reply reply;
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
    if (r.target.starts_with("/title/")) {
        const auto rest = std::string_view(r.target).substr(7);
        const auto slash = rest.find('/');
        reply.body = "<!doctype html><p>title<script>document.title = 'a'.repeat(" + std::string(rest.substr(0, slash)) +
                     ") + String.fromCodePoint(0x" + std::string(rest.substr(slash + 1)) +
                     ") + 'b'.repeat(1 << 20);</script>";
    } else {
        reply.body = "<!doctype html><title>" + r.target + "</title><p>page";
    }
    return reply;
}

class ChromiumTabs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ChromiumTabRig::available()) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
        rig = std::make_unique<ChromiumTabRig>();
        env.downloads = fake_download_registry();
        // The pages' icons are not kept: their download stops at the folder.
        env.favicons = std::make_shared<favicon::Favicons>(with_fakes(favicon::FaviconHost{
            .favicons_path = []() -> Result<std::filesystem::path> { return fail("the test keeps no icons"); }}));
        service = std::make_shared<TabService>(
            *rig->engine, whole_test_environment(env, [](std::string) {}), events, 4);
    }
    void TearDown() override {
        if (!service) return;
        service->close_all_tab_browsers();
        rig->run_until([&] { return service->open_browser_count() == 0; }, 10s);
        service->take_all_tabs_for_exit();
        service->release_request_contexts_for_exit();
        service.reset();
        rig.reset();
    }

    bool create(const std::string& id, const std::string& url) {
        return service->create_tab({.id = id, .url = url, .profile_id = "default", .width = 800, .height = 600});
    }
    // Whether the main frame's last load end was of `url`.
    bool loaded(const std::string& id, const std::string& url) const {
        for (auto it = events->load_ends.rbegin(); it != events->load_ends.rend(); ++it)
            if (it->id == id && it->is_main_frame) return it->url == url;
        return false;
    }

    HttpServer server{chromium_tabs_page, HttpServer::Serving::thread_per_connection};
    std::unique_ptr<ChromiumTabRig> rig;
    BrowserEnvironment env;
    std::shared_ptr<HookedTabEvents> events = std::make_shared<HookedTabEvents>();
    std::shared_ptr<TabService> service;
};

// Back asked as the second page's load end goes out, before the engine's history answer for it
// came: the tab goes back every time.
TEST_F(ChromiumTabs, BackRightAfterTheLoadEndAlwaysGoesBack) {
    const auto home = server.base_url() + "/home";
    ASSERT_TRUE(create("t", home));
    ASSERT_TRUE(rig->run_until([&] { return loaded("t", home); }, 30s));
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto next = server.base_url() + "/next/" + std::to_string(round);
        bool backed = false;
        events->on_end_load = [&](const types::events::EventEndLoadData& d) {
            if (d.id == "t" && d.is_main_frame && d.url == next && !std::exchange(backed, true)) service->go_back("t");
        };
        service->navigate_tab("t", next);
        ASSERT_TRUE(rig->run_until([&] { return backed; }, 30s)) << "the next page never loaded";
        ASSERT_TRUE(rig->run_until([&] { return loaded("t", home); }, 10s)) << "Back was dropped";
        EXPECT_EQ(service->tab_url("t"), home);
    }
    events->on_end_load = nullptr;
}

// A page's 1 MiB title reaches the window as at most 4,096 bytes of whole characters.
TEST_F(ChromiumTabs, AMegabyteTitleArrivesCutToWholeCharacters) {
    struct Row {
        const char* what;
        int letters;
        const char* code_point;
        std::string sent;
    };
    const std::vector<Row> rows = {
        {"a two-byte character across the cut", 4095, "e9", std::string(4095, 'a')},
        {"a three-byte character across the cut", 4094, "20ac", std::string(4094, 'a')},
        // Two UTF-16 units in the page, the first of them its 4,096th.
        {"a four-byte character across the cut", 4095, "1f600", std::string(4095, 'a')},
        {"a character ending at the cut", 4094, "e9", std::string(4094, 'a') + "\u00e9"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.what);
        const auto id = "title-" + std::to_string(i);
        ASSERT_TRUE(create(id, server.base_url() + "/title/" + std::to_string(row.letters) + "/" + row.code_point));
        const auto titled = [&] {
            for (const auto& t : events->titles)
                if (t.id == id && t.title.starts_with("a")) return true;
            return false;
        };
        ASSERT_TRUE(rig->run_until(titled, 30s)) << "no title came";
        std::string last;
        for (const auto& t : events->titles) {
            if (t.id != id) continue;
            EXPECT_LE(t.title.size(), engine::kMaxTitleBytes);
            EXPECT_TRUE(wire::utf8::valid(t.title));
            last = t.title;
        }
        EXPECT_EQ(last, row.sent);
    }
}

} // namespace
} // namespace merivane::browser::testing
