#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_hosts.hpp"
#include "plugins/browser/client.hpp"
#include "plugins/browser/downloads/background.hpp"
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

// The recorded events, with a hook that runs as each load end is sent and the time of each title.
class HookedTabEvents final : public RecordedTabEvents {
public:
    std::function<void(const types::events::EventEndLoadData&)> on_end_load;
    void end_load(const types::events::EventEndLoadData& d) override {
        RecordedTabEvents::end_load(d);
        if (on_end_load) on_end_load(d);
    }
    std::vector<std::chrono::steady_clock::time_point> title_times;
    void browser_title(const types::events::EventBrowserTitleData& d) override {
        RecordedTabEvents::browser_title(d);
        title_times.push_back(std::chrono::steady_clock::now());
    }
};

// "/title/<n>/<hex>" sets the title to n letters a, the character U+<hex> and 1 MiB of b; any
// other path is a plain page titled by its path.
HttpServer::Reply chromium_tabs_page(const HttpServer::Received& r) {
    HttpServer::Reply reply;
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
    if (r.target == "/title-loop") {
        // A new title in every task for 600 ms (a task every few milliseconds), then "final:" and
        // how many it set.
        reply.body = "<!doctype html><title>start</title><script>"
                     "const end = performance.now() + 600; let i = 0;"
                     "const step = () => { if (performance.now() < end) { document.title = 'loop ' + ++i; setTimeout(step); }"
                     " else { document.title = 'final:' + i; } };"
                     "step();</script>";
    } else if (r.target.starts_with("/title/")) {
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

// A download whose last byte the server sends `hold` after the others.
class HeldDownload {
public:
    static constexpr std::size_t kSize = 256 * 1024;

    void hold_last_byte(std::chrono::milliseconds hold) {
        std::lock_guard lock(mutex_);
        hold_ = hold;
    }
    HttpServer::Reply reply() {
        HttpServer::Reply reply;
        reply.headers = {{"Content-Type", "application/octet-stream"},
                         {"Content-Disposition", "attachment; filename=\"held.bin\""},
                         {"Cache-Control", "no-store"}};
        reply.declared_length = kSize;
        std::chrono::milliseconds hold;
        {
            std::lock_guard lock(mutex_);
            hold = hold_;
        }
        reply.stream = [hold](const std::function<bool(std::string_view)>& write) {
            if (!write(std::string(kSize - 1, 'h'))) return;
            std::this_thread::sleep_for(hold); // the server's own delay: the case itself
            (void)write("h");
        };
        return reply;
    }

private:
    std::mutex mutex_;
    std::chrono::milliseconds hold_{0};
};

class ChromiumTabs : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ChromiumTabRig::available()) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
        rig = std::make_unique<ChromiumTabRig>();
        // The profiles live in the rig's folder, the hidden download browsers' files in its contexts.
        env.user_data_path = [this]() -> Result<std::filesystem::path> { return rig->user_data(); };
        env.downloads = std::make_shared<downloads::DownloadRegistry>(download_host());
        env.context_downloads_path = [this](std::string_view context) -> Result<std::filesystem::path> {
            auto folder = rig->folder() / "contexts" / std::string(context) / "Downloads";
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
            if (ec) return fail(ec.message());
            return folder;
        };
        // The pages' icons are not kept: their download stops at the folder.
        env.favicons = std::make_shared<favicon::Favicons>(with_fakes(favicon::FaviconHost{
            .favicons_path = []() -> Result<std::filesystem::path> { return fail("the test keeps no icons"); }}));
        service = std::make_shared<TabService>(
            *rig->engine, whole_test_environment(env, [](std::string) {}), events, 4);
        env.downloads->set_hidden_download_browsers(downloads::background::make_background_browsers(env.downloads, service));
    }
    // The hidden download browsers' host: the tab service's main thread; the statuses recorded.
    downloads::DownloadHost download_host() {
        return with_fakes(downloads::DownloadHost{
            .shutting_down = [] { return false; },
            .run_on_main = [this](MainTask task) { return service->main_dispatch().run_on_main(std::move(task)); },
            .emit_status = [this](const types::events::EventDownloadStatus& s) { statuses.push_back(s); },
        });
    }
    void TearDown() override {
        if (!service) return;
        env.downloads->close_all_download_browsers();
        service->close_all_tab_browsers();
        rig->run_until([&] { return service->open_browser_count() == 0; }, 10s);
        service->take_all_tabs_for_exit();
        service->release_request_contexts_for_exit();
        env.downloads->set_hidden_download_browsers({}); // they hold the registry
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

    HeldDownload held;
    HttpServer server{[this](const HttpServer::Received& r) { return r.target.starts_with("/held") ? held.reply() : chromium_tabs_page(r); },
                      HttpServer::Serving::thread_per_connection};
    std::unique_ptr<ChromiumTabRig> rig;
    BrowserEnvironment env;
    std::shared_ptr<HookedTabEvents> events = std::make_shared<HookedTabEvents>();
    std::shared_ptr<TabService> service;
    std::vector<types::events::EventDownloadStatus> statuses;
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

// A page setting a new title in every task for a while: its tab gets a few title events a
// second, and the last one is the title the page set last.
TEST_F(ChromiumTabs, APageSettingTitlesInALoopSendsAFewASecondAndTheLast) {
    ASSERT_TRUE(create("loop", server.base_url() + "/title-loop"));
    const auto final_title = [&]() -> const types::events::EventBrowserTitleData* {
        for (const auto& t : events->titles)
            if (t.id == "loop" && t.title.starts_with("final:")) return &t;
        return nullptr;
    };
    ASSERT_TRUE(rig->run_until([&] { return final_title() != nullptr; }, 30s)) << "the last title never came";
    const auto set = std::stoi(final_title()->title.substr(6));
    // A renderer short of CPU sets fewer; a dozen in 600 ms are three times what may go out.
    ASSERT_GT(set, 12) << "the page set too few titles to show anything";
    // Nothing comes after the last one: a title that waited would have gone when its interval ended.
    rig->run_until([] { return false; }, std::chrono::milliseconds(kTitleEventIntervalMs + 100));
    ASSERT_FALSE(events->titles.empty());
    EXPECT_EQ(events->titles.back().id, "loop");
    EXPECT_TRUE(events->titles.back().title.starts_with("final:")) << events->titles.back().title;
    std::optional<std::chrono::steady_clock::time_point> first;
    std::size_t sent = 0;
    for (std::size_t i = 0; i < events->titles.size(); ++i) {
        if (events->titles[i].id != "loop" || !events->titles[i].title.starts_with("loop ")) continue;
        if (!first) first = events->title_times[i];
        ++sent;
    }
    ASSERT_TRUE(first) << "no title of the loop came";
    // From the loop's first title to the last one, one title an interval at most (and one more
    // for the timers' granularity).
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(events->title_times.back() - *first);
    EXPECT_LE(sent + 1, 2 + static_cast<std::size_t>(took.count() / kTitleEventIntervalMs))
        << sent << " loop titles of " << set << " in " << took.count() << " ms";
}

// A stop sent as soon as a download is known, its last byte held 0, 50 or 200 ms by the
// server: the download ends once, Finished when its file landed whole and Cancel when nothing
// did, and nothing is reported of it after its end.
TEST_F(ChromiumTabs, AStopAtTheDownloadsEndEndsItOnceAsWhatLanded) {
    using types::events::DownloadState;
    const auto final_state = [](DownloadState s) {
        return s == DownloadState::Finished || s == DownloadState::Cancel || s == DownloadState::Error;
    };
    std::vector<std::string> ids;
    for (const int hold : {0, 50, 200}) {
        SCOPED_TRACE("the last byte held " + std::to_string(hold) + " ms");
        const auto context = "held-" + std::to_string(hold);
        held.hold_last_byte(std::chrono::milliseconds(hold));
        const auto url = server.base_url() + "/held/" + std::to_string(hold);
        env.downloads->new_download(url, context, "default");
        const auto begun = [&] { return std::ranges::any_of(statuses, [&](const auto& s) { return s.url == url; }); };
        ASSERT_TRUE(rig->run_until(begun, 30s)) << "the download never began";
        const auto id = std::ranges::find(statuses, url, &types::events::EventDownloadStatus::url)->id;
        ids.push_back(id);
        // As a page's command: from another thread, onto the main loop.
        std::thread([&] { env.downloads->stop_download(id); }).join();
        const auto ended = [&] {
            return std::ranges::any_of(statuses, [&](const auto& s) { return s.id == id && final_state(s.state); });
        };
        ASSERT_TRUE(rig->run_until(ended, 30s)) << "the download never ended";
        const auto end = *std::ranges::find_if(statuses, [&](const auto& s) { return s.id == id && final_state(s.state); });
        const auto folder = rig->folder() / "contexts" / context / "Downloads";
        std::vector<std::filesystem::path> landed;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) landed.push_back(entry.path());
        if (end.state == DownloadState::Finished) {
            ASSERT_EQ(landed.size(), 1u);
            EXPECT_EQ(landed[0], std::filesystem::path(end.full_path));
            EXPECT_EQ(std::filesystem::file_size(landed[0], ec), HeldDownload::kSize);
        } else {
            EXPECT_EQ(end.state, DownloadState::Cancel);
            EXPECT_TRUE(landed.empty()) << landed.size() << " files landed";
        }
        ASSERT_TRUE(rig->run_until([&] { return !env.downloads->has_active_downloads(); }, 10s));
    }
    // The later rows ran the loop on: what Chromium said of an earlier download after its end
    // would have been reported by now.
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        std::vector<DownloadState> states;
        for (const auto& s : statuses)
            if (s.id == id) states.push_back(s.state);
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(std::ranges::count_if(states, final_state), 1);
        EXPECT_TRUE(final_state(states.back()));
    }
}

} // namespace
} // namespace merivane::browser::testing
