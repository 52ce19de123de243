/*
 * Plays both sides of a hidden download: a test queues an address with start_download, pumps the
 * posted work, then acts as the engine by announcing an item to the browser's client and reporting
 * it complete. The fixture wires a registry, a service and a temporary folder together, and the
 * registry's entries, keyed by context and profile, show whether a browser still exists. Results
 * are read after pump(), and announce() needs the pair's browser to be there already. Tests that
 * stop short of a pump do so to place an event between a request and its effect.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>

#include "../fake_hosts.hpp"
#include "../tab_fixture.hpp"
#include "plugins/browser/downloads/background.hpp"
#include "support/random.hpp"
#include "testing/log_capture.hpp"

// The hidden download browsers over the model engine: one browser per (context, profile), its
// queue, its end when idle, its respawn, and where and under which name its files go.
namespace merivane::browser::testing {
namespace {

namespace engine = platform::engine;
namespace fs = std::filesystem;
using merivane::testing::LogCapture;

// A download whose state the test sets by hand. The percentage and the two progress answers all
// derive from complete, so they cannot contradict each other: false gives 0 percent and in
// progress, true gives 100 percent and complete.
class BackgroundItem final : public engine::DownloadItem {
public:
    BackgroundItem(std::uint32_t id, std::string url) : id_(id), url_(std::move(url)) {}
    std::uint32_t id() const override { return id_; }
    std::string full_path() const override { return path; }
    std::string url() const override { return url_; }
    std::int32_t percent_complete() const override { return complete ? 100 : 0; }
    std::int64_t received_bytes() const override { return 0; }
    std::int64_t total_bytes() const override { return 0; }
    std::int64_t current_speed() const override { return 0; }
    std::int64_t end_time_us_since_1601() const override { return 0; }
    bool is_in_progress() const override { return !complete; }
    bool is_complete() const override { return complete; }
    bool is_canceled() const override { return false; }
    bool is_interrupted() const override { return false; }
    bool complete = false;
    std::string path;

private:
    std::uint32_t id_;
    std::string url_;
};

// Records how a download was continued instead of letting it proceed. If paths is still empty
// after on_before_download, the handler did not continue the download.
class BackgroundContinue final : public engine::BeforeDownloadCallback {
public:
    void cont(std::string_view path, bool show_dialog) override {
        paths.emplace_back(path);
        // Sticky: once one call asked for a dialog, a later call without one does not hide it.
        dialog = dialog || show_dialog;
    }
    std::vector<std::string> paths;
    bool dialog = false;
};

// Controls without effect, there because on_download_updated takes a callback; these tests look
// only at the item's state.
class BackgroundOps final : public engine::DownloadItemCallback {
public:
    void cancel() override {}
    void pause() override {}
    void resume() override {}
};

class BackgroundDownloads : public TabFixture {
protected:
    void SetUp() override {
        // A random part in the name keeps runs from sharing files. Nothing is created here; the
        // directories appear when a context's folder is first resolved.
        folders = fs::temp_directory_path() / ("mv-bg-" + random::hex_token(6));
        // Reads the flag at call time, so a test can set stopping after SetUp and still be
        // refused.
        env.shutting_down = [this] { return stopping; };
        env.context_downloads_path = [this](std::string_view context) -> Result<fs::path> {
            // The context named "broken" stands for one whose folder cannot be made.
            // UnresolvableFolderDownloadsNothing looks for this exact text in the log, so the two
            // must change together.
            if (context == "broken") return fail("context_downloads_path: failed to create it");
            // Context "ctx1" resolves to ctx1/Downloads below the test's folder. Creating
            // directories that already exist is no error, so the path can be resolved repeatedly.
            auto dir = folders / std::string(context) / "Downloads";
            fs::create_directories(dir);
            return dir;
        };
        env.downloads = std::make_shared<downloads::DownloadRegistry>(with_fakes(downloads::DownloadHost{
            .shutting_down = [this] { return stopping; },
            .emit_status = [](const types::events::EventDownloadStatus&) {}, // no pages: the statuses go nowhere
        }));
        make_service(4);
        browsers = downloads::background::make_background_browsers(env.downloads, service);
        // The registry is given the browsers that were made from it, which closes a loop between
        // the two; TearDown replaces them with an empty value.
        env.downloads->set_hidden_download_browsers(browsers);
    }
    void TearDown() override {
        // Closing needs the pump to be carried through, so both come before the base fixture is
        // torn down.
        browsers.close_all();
        pump();
        TabFixture::TearDown();
        // Entries left by a test hold references to engine browsers; clearing them drops those
        // references.
        env.downloads->with_hidden_downloads([](auto& entries) { entries.clear(); });
        env.downloads->download_metas().with([](auto& metas) { metas.clear(); });
        env.downloads->set_hidden_download_browsers({});
        fs::remove_all(folders);
    }

    // The hidden browser of the pair, as the engine knows it.
    engine::Ref<engine::Browser> hidden_browser(const downloads::HiddenKey& key) {
        // Uses find, not operator[], so that asking for a browser never adds an entry and upsets
        // the count of entries(). The reference is copied out while the entries are held, so it
        // stays valid if the entry is removed afterwards.
        return env.downloads->with_hidden_downloads([&](auto& entries) {
            auto it = entries.find(key);
            return it == entries.end() ? engine::Ref<engine::Browser>() : it->second.browser;
        });
    }

    // The engine announces a download of the pair's browser; answers the path it was continued to.
    std::optional<std::string> announce(const downloads::HiddenKey& key, engine::Ref<BackgroundItem> item,
                                        std::optional<std::string> suggested) {
        auto browser = hidden_browser(key);
        // A missing browser and a download that was not continued both answer nullopt; a test that
        // expects nullopt needs another check, such as the log, to tell them apart.
        if (!browser) return std::nullopt;
        auto client = engine.client_of(browser->identifier());
        auto cont = engine::make_ref<BackgroundContinue>();
        // The handler must answer true even when it does not continue the download, as with an
        // unresolvable folder.
        EXPECT_TRUE(client->on_before_download(browser, item, std::move(suggested), cont));
        EXPECT_FALSE(cont->dialog);
        if (cont->paths.empty()) return std::nullopt;
        return cont->paths.front();
    }

    // Sets the item's state before the update, because the handler reads it from the item, then
    // pumps so that follow-up work such as closing an idle browser is done on return. The update
    // goes to the browser the key holds now, which after a respawn is another than the one that
    // announced the item. A failed ASSERT leaves only this helper, not the calling test.
    void finish(const downloads::HiddenKey& key, engine::Ref<BackgroundItem> item, const std::string& path) {
        item->complete = true;
        item->path = path;
        auto browser = hidden_browser(key);
        ASSERT_TRUE(browser);
        engine.client_of(browser->identifier())->on_download_updated(browser, item, engine::make_ref<BackgroundOps>());
        pump();
    }

    // Counts the entries of all pairs, not just those of key.
    std::size_t entries() { return env.downloads->hidden_download_browser_count(); }

    fs::path folders;
    bool stopping = false;
    downloads::HiddenDownloadBrowsers browsers;
    // The name tests spell out "ctx1" in their expected folder, so a change of context here must
    // be made there too.
    const downloads::HiddenKey key{"ctx1", "default"};
};

TEST_F(BackgroundDownloads, DownloadsBeforeTheBrowserShareOneAndStartInOrder) {
    browsers.start_download("https://files.example/a.zip", key);
    // Queued before any pump, so the second request arrives while the first still waits for its
    // browser.
    browsers.start_download("https://files.example/b.zip", key);
    pump();
    EXPECT_EQ(engine.stats().browser_views_created, 1);
    EXPECT_EQ(engine.stats().downloads_started,
              (std::vector<std::string>{"https://files.example/a.zip", "https://files.example/b.zip"}));
    auto browser = hidden_browser(key);
    ASSERT_TRUE(browser);
    EXPECT_FALSE(engine.client_of(browser->identifier())->can_download(browser, "https://x.example/"))
        << "its page starts no download itself";

    // Another context of the same profile has its own browser.
    browsers.start_download("https://files.example/c.zip", {"ctx2", "default"});
    pump();
    // This count is cumulative and does not fall when a browser closes: one for ctx1 and one for
    // ctx2 give 2.
    EXPECT_EQ(engine.stats().browser_views_created, 2);
    EXPECT_EQ(entries(), 2u);
}

TEST_F(BackgroundDownloads, InvalidAddressMakesNoBrowser) {
    // Capturing starts before the call, since start_download hands the test no result and the
    // refusal shows in the log.
    LogCapture logs;
    browsers.start_download("not a url", key);
    pump();
    EXPECT_TRUE(logs.contains("background::start_download: invalid download URL"));
    EXPECT_EQ(engine.stats().browser_views_created, 0);
    EXPECT_EQ(entries(), 0u);
}

TEST_F(BackgroundDownloads, EngineWithoutDownloadsLeavesNoBrowserWaiting) {
    engine.refuse_downloads(true);
    LogCapture logs;
    browsers.start_download("https://files.example/a.zip", key);
    pump();
    EXPECT_TRUE(logs.contains("background::start_download: downloads through the engine are not available in this build"));
    EXPECT_EQ(entries(), 0u);
    // Checks open browsers rather than created ones: a view may have been made on the way, but
    // none may stay.
    EXPECT_EQ(engine.open_browsers(), 0);
}

TEST_F(BackgroundDownloads, RefusedDuringShutdown) {
    stopping = true;
    LogCapture logs;
    browsers.start_download("https://files.example/a.zip", key);
    pump();
    EXPECT_TRUE(logs.contains("background::start_download: download rejected during shutdown"));
    EXPECT_EQ(entries(), 0u);
}

TEST_F(BackgroundDownloads, LastDownloadEndingClosesTheBrowser) {
    browsers.start_download("https://files.example/a.zip", key);
    pump();
    auto item = engine::make_ref<BackgroundItem>(7, "https://files.example/a.zip");
    auto path = announce(key, item, std::string("a.zip"));
    ASSERT_TRUE(path);
    EXPECT_EQ(entries(), 1u) << "running: the browser stays";
    finish(key, item, *path);
    EXPECT_EQ(entries(), 0u);
    EXPECT_EQ(engine.open_browsers(), 0);
    // Windows are counted apart, as one left open would not show in the browser count.
    EXPECT_EQ(engine.open_windows(), 0);
}

TEST_F(BackgroundDownloads, DownloadQueuedWhileClosingStartsInANewBrowser) {
    browsers.start_download("https://files.example/a.zip", key);
    pump();
    auto item = engine::make_ref<BackgroundItem>(7, "https://files.example/a.zip");
    auto path = announce(key, item, std::string("a.zip"));
    ASSERT_TRUE(path);
    // Does the work of finish() by hand, without its pump: pumping here would complete the close
    // before the second download is queued, and the gap between the two is what this test needs.
    item->complete = true;
    item->path = *path;
    auto browser = hidden_browser(key);
    engine.client_of(browser->identifier())->on_download_updated(browser, item, engine::make_ref<BackgroundOps>());
    // The close is asked; before the engine reports it, another download comes.
    browsers.start_download("https://files.example/b.zip", key);
    pump();
    EXPECT_EQ(engine.stats().browser_views_created, 2) << "respawned for the queued download";
    EXPECT_EQ(engine.stats().downloads_started.back(), "https://files.example/b.zip");
    EXPECT_TRUE(hidden_browser(key));
}

// The engine may close the hidden page on its own (Chromium closes a page whose only navigation
// became a download): what it was handed and never announced starts in the next browser, once.
TEST_F(BackgroundDownloads, DownloadsTheEngineDroppedWithItsPageStartInTheNextBrowser) {
    browsers.start_download("https://files.example/a.zip", key);
    browsers.start_download("https://files.example/b.zip", key);
    pump();
    auto first = hidden_browser(key);
    ASSERT_TRUE(first);
    auto a = engine::make_ref<BackgroundItem>(7, "https://files.example/a.zip");
    // Announces only the first download. Two were handed over and one announced, which leaves the
    // 1 download named in the log line below.
    auto a_path = announce(key, a, std::string("a.zip"));
    ASSERT_TRUE(a_path);
    LogCapture logs;
    engine.close_from_page(first->identifier());
    pump();
    EXPECT_TRUE(logs.contains("closed before 1 download(s) began; they start in the next one"));
    EXPECT_EQ(engine.stats().browser_views_created, 2);
    EXPECT_EQ(engine.stats().downloads_started,
              (std::vector<std::string>{"https://files.example/a.zip", "https://files.example/b.zip",
                                        "https://files.example/b.zip"}))
        << "only the unannounced one again";
    auto second = hidden_browser(key);
    ASSERT_TRUE(second);
    // The reference kept in first still answers its identifier after the page has closed.
    EXPECT_NE(second->identifier(), first->identifier());

    // The download of the closed page carries on and ends through its own handler.
    finish(key, a, *a_path);
    EXPECT_EQ(entries(), 1u) << "b still to come";
    auto b = engine::make_ref<BackgroundItem>(8, "https://files.example/b.zip");
    auto b_path = announce(key, b, std::string("b.zip"));
    ASSERT_TRUE(b_path);
    finish(key, b, *b_path);
    EXPECT_EQ(entries(), 0u);
    EXPECT_EQ(engine.open_browsers(), 0);
    // Still 2: the end of the last download closes the second browser without making a third.
    EXPECT_EQ(engine.stats().browser_views_created, 2);
}

// A page closing while a new download is handed to it: the download waits for the next browser
// instead of being dropped as refused.
TEST_F(BackgroundDownloads, DownloadHandedToAClosingPageStartsInTheNextBrowser) {
    browsers.start_download("https://files.example/a.zip", key);
    pump();
    auto first = hidden_browser(key);
    ASSERT_TRUE(first);
    auto a = engine::make_ref<BackgroundItem>(7, "https://files.example/a.zip");
    // Announced first, so that this download is not among those to start again and only b.zip is
    // carried over.
    ASSERT_TRUE(announce(key, a, std::string("a.zip")));
    browsers.start_download("https://files.example/b.zip", key); // its start is posted to the main thread
    // Closed before the pump, so the posted start of b.zip runs against a page that is already
    // closing.
    engine.close_from_page(first->identifier());
    pump();
    EXPECT_EQ(engine.stats().browser_views_created, 2);
    EXPECT_EQ(engine.stats().downloads_started.back(), "https://files.example/b.zip");
    // A missing entry would be created empty by operator[] and fail the comparison. The list holds
    // b.zip once, and a.zip is absent because it was announced.
    EXPECT_TRUE(env.downloads->with_hidden_downloads([&](auto& e) { return e[key].started_urls; }) ==
                std::vector<std::string>{"https://files.example/b.zip"});
}

struct NameCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::optional<std::string> suggested;
    std::string url;
    std::string expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class BackgroundNames : public BackgroundDownloads, public ::testing::WithParamInterface<NameCase> {};

TEST_P(BackgroundNames, FilesGoIntoTheContextsDownloadsUnderASafeName) {
    const auto& param = GetParam();
    browsers.start_download(param.url, key);
    pump();
    auto path = announce(key, engine::make_ref<BackgroundItem>(9, param.url), param.suggested);
    ASSERT_TRUE(path);
    const auto folder = folders / "ctx1" / "Downloads";
    // Comparing the parent exactly catches a separator that survived: "../../etc/passwd" joined
    // unchanged would have a parent ending in etc, not Downloads.
    EXPECT_EQ(fs::path(*path).parent_path(), folder) << "never outside the context's Downloads";
    EXPECT_EQ(fs::path(*path).filename().string(), param.expected);
}

// A blank suggestion falls back to the address, where dir/data.csv?x=1 gives data.csv without its
// query. Backslashes separate folders just as slashes do, so only evil.exe remains. The
// control_chars literal is written in two pieces because a b directly after \x1f would be read as
// part of the hex escape; the two control characters are dropped, which leaves ab.txt.
INSTANTIATE_TEST_SUITE_P(
    Names, BackgroundNames,
    ::testing::Values(NameCase{"suggested", std::string("report.pdf"), "https://f.example/x", "report.pdf"},
                      NameCase{"blank_uses_url", std::string("  "), "https://f.example/dir/data.csv?x=1", "data.csv"},
                      NameCase{"traversal", std::string("../../etc/passwd"), "https://f.example/x", "passwd"},
                      NameCase{"backslashes", std::string("..\\..\\evil.exe"), "https://f.example/x", "evil.exe"},
                      NameCase{"leading_dots", std::string("...bashrc"), "https://f.example/x", "bashrc"},
                      NameCase{"control_chars", std::string("a\x01\x1f" "b.txt"), "https://f.example/x", "ab.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackgroundDownloads, ExistingFileIsNeverReplaced) {
    const auto folder = folders / "ctx1" / "Downloads";
    // Made by hand because the context's folder is not resolved yet and an ofstream creates no
    // directories.
    fs::create_directories(folder);
    std::ofstream(folder / "a.zip") << "mine";
    browsers.start_download("https://files.example/a.zip", key);
    pump();
    auto path = announce(key, engine::make_ref<BackgroundItem>(3, "https://files.example/a.zip"), std::string("a.zip"));
    ASSERT_TRUE(path);
    // The number goes before the extension, so the file keeps its type.
    EXPECT_EQ(fs::path(*path).filename().string(), "a (1).zip");
}

TEST_F(BackgroundDownloads, UnresolvableFolderDownloadsNothing) {
    const downloads::HiddenKey broken{"broken", "default"};
    // The start itself goes through, as the announcement below needs a browser; the folder's
    // failure shows only when the download is to be given a path.
    browsers.start_download("https://files.example/a.zip", broken);
    pump();
    LogCapture logs;
    auto path = announce(broken, engine::make_ref<BackgroundItem>(3, "https://files.example/a.zip"), std::string("a.zip"));
    EXPECT_FALSE(path) << "not continued";
    EXPECT_TRUE(logs.contains("BackgroundDownloadHandler::on_before_download: context_downloads_path: failed to create it"));
    pump();
    // No completed update is sent here: a download that was not continued no longer keeps its
    // browser open.
    EXPECT_EQ(entries(), 0u) << "idle again, the browser closed";
}

} // namespace
} // namespace merivane::browser::testing
