/*
 * Runs an installed Chromium through ChromiumEngine and checks what its callers see: extensions,
 * site permissions, titles, sound and behaviour across restarts. Engine work happens on a Loop
 * thread, while the test thread posts to it and waits on futures or polls. Callbacks write into
 * Heard, PageClient or Answered under a mutex, and a small HTTP server supplies the pages and
 * records what they fetch back. Stopping and starting within one test reuses the same profile
 * folder, which is how persistence is observed. The closing parameterised suite needs no browser:
 * it feeds protocol messages straight into a ChromiumProcess.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/engine/chromium/chromium_browser.hpp"
#include "platform/engine/chromium/chromium_engine.hpp"
#include "platform/engine/chromium/chromium_helper.hpp"
#include "platform/engine/chromium/chromium_process.hpp"
#include "platform/engine/chromium/chromium_settings_page.hpp"
#include "support/random.hpp"
#include "testing/http_server.hpp"
#include "testing/poll.hpp"

// Debian's Chromium as the program's engine: its extensions, a site's permissions and a tab's
// sound through the helper extension, and what persists in the profile across a restart.
namespace merivane::platform::engine::chromium {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::poll_until;

// The engine's main loop: one thread running posted and delayed tasks in order, until stopped;
// the tasks left then are dropped unrun, on its thread.
class Loop {
public:
    Loop() : thread_([this] { run(); }) {}
    ~Loop() { stop(); }
    // Setting the flag under the mutex keeps run() from missing it between its check and its wait.
    // A second call finds nothing to join, so the destructor may follow an explicit stop. It must
    // not be called from a task, since a thread cannot join itself.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    // Tasks are keyed by due time, so a task posted now runs before one posted earlier with a 250
    // ms delay. The multimap keeps tasks of equal time in posting order. After stop() the task is
    // refused and false returned.
    bool post(std::move_only_function<void()> task, std::chrono::milliseconds delay = 0ms) {
        std::lock_guard lock(mutex_);
        if (stop_) return false;
        tasks_.emplace(std::chrono::steady_clock::now() + delay, std::move(task));
        wake_.notify_all();
        return true;
    }
    // Tasks the engine posted so far, delayed ones included.
    int engine_posts() const { return engine_posts_; }
    // Once stop() has joined, thread_ no longer carries a running thread's id, so this answers
    // false everywhere.
    bool on() const { return std::this_thread::get_id() == thread_.get_id(); }
    // Runs `work` on the loop and answers its result.
    template <class Work>
    auto call(Work work) {
        using R = decltype(work());
        // The task refers to this frame's promise and to `work`, and the wait on the future keeps
        // the frame in place until both have been used. So this is for other threads while the
        // loop is running: on the loop itself, the wait would block the very thread that has to
        // run the task.
        std::promise<R> done;
        auto answer = done.get_future();
        post([&] {
            if constexpr (std::is_void_v<R>) {
                work();
                done.set_value();
            } else {
                done.set_value(work());
            }
        });
        return answer.get();
    }
    ChromiumOptions options(const fs::path& root, const std::optional<fs::path>& extension) {
        ChromiumOptions o;
        o.settings.root_cache_path = root.string();
        // The pages start their sound from script with no click, which Chromium's autoplay policy
        // would otherwise hold back.
        o.settings.command_line_args = {{"autoplay-policy", "no-user-gesture-required"}};
        if (extension) o.settings.command_line_args.push_back({"load-extension", extension->string()});
        // Only the engine's two ways of posting raise the counter. The tests' own post() and
        // call() leave it alone, so a test can go on using the loop while it checks that the
        // engine posts nothing.
        o.post_main = [this](std::move_only_function<void()> task) {
            ++engine_posts_;
            return post(std::move(task));
        };
        o.on_main = [this] { return on(); };
        o.post_main_delayed = [this](std::move_only_function<void()> task, std::int64_t ms) {
            ++engine_posts_;
            return post(std::move(task), std::chrono::milliseconds(ms));
        };
        return o;
    }

private:
    void run() {
        // The lock is held throughout except while waiting and while a task runs, so stop_ and the
        // task map are examined together on each turn.
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (tasks_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto first = tasks_.begin();
            if (first->first > std::chrono::steady_clock::now()) {
                // Waking does not mean this task is due: an earlier one may have been posted or
                // the loop stopped meanwhile. Going round again rereads both the flag and the
                // front of the map.
                wake_.wait_until(lock, first->first);
                continue;
            }
            // The task leaves the map before it runs, and the lock is dropped around it. A task
            // may itself post, which takes the same non-recursive mutex and changes the map.
            auto task = std::move(first->second);
            tasks_.erase(first);
            lock.unlock();
            task();
            lock.lock();
        }
        // The remaining tasks are destroyed after the lock is released. Dropping what a task
        // captured can run destructors that call post(), which would deadlock under the lock;
        // without it, post() sees stop_ and refuses.
        auto left = std::move(tasks_);
        lock.unlock();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::multimap<std::chrono::steady_clock::time_point, std::move_only_function<void()>> tasks_;
    bool stop_ = false;
    // Atomic because it is raised and read without the mutex, and the reading is done from the
    // test's thread.
    std::atomic<int> engine_posts_ = 0;
    // Declared last so that the mutex, condition, map and flag are constructed before the thread
    // starts using them.
    std::thread thread_;
};

// What the engine told: extension events, action changes, popups. Written on the loop.
struct Heard {
    std::mutex mutex;
    std::vector<std::string> events; // "<kind> <id>"
    std::vector<std::string> popups;  // popup urls
    int audio_updates = 0;
    // Events are never removed, so this tells whether one has happened at some time, not whether
    // it is the latest.
    bool has(const std::string& event) {
        std::lock_guard lock(mutex);
        return std::ranges::find(events, event) != events.end();
    }
};

// Turns each notification into one line of text that a test can wait for exactly, such as
// "disabled " followed by the id. A load error has no extension to name, so its line carries the
// path instead.
class RecordingObserver final : public ExtensionObserver {
public:
    explicit RecordingObserver(Heard& heard) : heard_(heard) {}
    void on_extension_installed(Ref<Extension> e, bool) override { add("installed", e); }
    void on_extension_uninstalled(Ref<Extension> e) override { add("uninstalled", e); }
    void on_extension_enabled(Ref<Extension> e) override { add("enabled", e); }
    void on_extension_disabled(Ref<Extension> e) override { add("disabled", e); }
    void on_extension_load_error(std::optional<std::string> path, std::optional<std::string>, int) override {
        std::lock_guard lock(heard_.mutex);
        heard_.events.push_back("load-error " + path.value_or(""));
    }

private:
    void add(const char* kind, const Ref<Extension>& e) {
        std::lock_guard lock(heard_.mutex);
        heard_.events.push_back(std::string(kind) + " " + (e ? e->identifier() : "none"));
    }
    // Refers to the fixture's Heard and does not own it. The fixture's stop() gives up the
    // registration and the engine before that object goes.
    Heard& heard_;
};

// Answers 1 to the requests that expect a result, and records the ones the tests look for: tabs
// opened, popups closed and updates of the audio state's action.
class RecordingShell final : public ExtensionShellHandler {
public:
    explicit RecordingShell(Heard& heard) : heard_(heard) {}
    int on_extension_open_tab(Ref<Extension>, Ref<Browser>, std::optional<std::string> url, int, int, int) override {
        std::lock_guard lock(heard_.mutex);
        heard_.events.push_back("open-tab " + url.value_or(""));
        return 1;
    }
    int on_extension_open_window(Ref<Extension>, Ref<Browser>, std::optional<std::string>, int, int, int) override { return 1; }
    int on_extension_navigate_tab(Ref<Extension>, Ref<Browser>, int, std::optional<std::string>) override { return 1; }
    int on_extension_activate_tab(Ref<Extension>, Ref<Browser>, int) override { return 1; }
    int on_extension_close_tab(Ref<Extension>, Ref<Browser>, int) override { return 1; }
    int on_extension_update_window(Ref<Extension>, int, int, int) override { return 1; }
    int on_extension_close_window(Ref<Extension>, int) override { return 1; }
    void on_extension_action_popup_closed(Ref<Extension> e, Ref<Browser>) override {
        std::lock_guard lock(heard_.mutex);
        heard_.events.push_back("popup-closed " + (e ? e->identifier() : "none"));
    }
    void on_extension_action_updated(Ref<Extension> e, Ref<Browser>) override {
        std::lock_guard lock(heard_.mutex);
        // Counting this id alone keeps an ordinary extension's action update from passing for a
        // change of sound.
        if (e && e->identifier() == kAudioStateExtensionId) ++heard_.audio_updates;
    }

private:
    Heard& heard_;
};

// Holds the page's browser and the titles it reported, under a mutex of its own; popups go to the
// shared Heard under that object's mutex. The tests read the browser and titles inside loop.call.
class PageClient final : public Client {
public:
    explicit PageClient(Heard& heard) : heard_(heard) {}
    void on_after_created(Ref<Browser> browser) override {
        std::lock_guard lock(mutex);
        // The first browser is kept and later ones ignored, so another browser created with this
        // client cannot replace the page that open_page() is waiting for.
        if (!first) first = browser;
    }
    void on_before_close(Ref<Browser>) override {}
    void on_title_change(Ref<Browser>, std::optional<std::string> title) override {
        std::lock_guard lock(mutex);
        titles.push_back(title.value_or(""));
    }
    // The address is read before the lock is taken, so no engine call is made while holding it. A
    // view without a browser or frame is still recorded, as "?", so the list is non-empty once any
    // popup has been created.
    bool on_popup_browser_view_created(Ref<Browser>, Ref<BrowserView> view) override {
        auto browser = view->browser();
        auto frame = browser ? browser->main_frame() : Ref<Frame>();
        std::lock_guard lock(heard_.mutex);
        heard_.popups.push_back(frame ? frame->url() : "?");
        return true;
    }
    std::mutex mutex;
    Ref<Browser> first;
    std::vector<std::string> titles;

private:
    Heard& heard_;
};

// Sets a new title in every task for the time given, then "final:<count>".
constexpr int kTitleLoopMs = 600;
// Each message handler posts the next message, so every title is set in a task of its own without
// the minimum delay that browsers put on nested timers. The counter in front makes each title
// different, for example "17" followed by 256 x's. If 17 titles were set before time ran out, the
// last one reads "final:17".
std::string title_loop_page() {
    return R"(<!doctype html><title>start</title><script>
  const end = performance.now() + )" + std::to_string(kTitleLoopMs) + R"(; let i = 0; const big = 'x'.repeat(256); const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    if (performance.now() < end) { document.title = ++i + big; channel.port2.postMessage(0); }
    else document.title = 'final:' + i;
  };
  channel.port2.postMessage(0);
</script>)";
}

// Sounds for as long as asked: a tone of an audio context, a looping WAV of a media element, or a
// frame of another site (another process) playing the tone. quiet() ends each: the context closed,
// the element's player gone, the frame removed.
constexpr std::string_view kToneScript =
    "let c; function tone() { c = new AudioContext(); const o = c.createOscillator(); o.connect(c.destination); o.start(); }";
// The WAV is built in memory: half a second at 8000 samples a second is 4000 samples of two bytes,
// so 8000 bytes of data after a 44-byte header. Looping keeps it sounding. Pausing alone would
// leave the element's player in place, so quiet() also removes the source and calls load(). The
// port is read when the page is built for a request, by which time it has been stored.
std::string sound_page(const std::atomic<int>& port) {
    return "<!doctype html><title>quiet</title><script>" + std::string(kToneScript) + R"(
  function wav() {
    const rate = 8000, n = rate / 2, bytes = new DataView(new ArrayBuffer(44 + 2 * n));
    const text = (at, s) => { for (let i = 0; i < s.length; ++i) bytes.setUint8(at + i, s.charCodeAt(i)); };
    text(0, 'RIFF'); bytes.setUint32(4, 36 + 2 * n, true); text(8, 'WAVEfmt '); bytes.setUint32(16, 16, true);
    bytes.setUint16(20, 1, true); bytes.setUint16(22, 1, true); bytes.setUint32(24, rate, true);
    bytes.setUint32(28, 2 * rate, true); bytes.setUint16(32, 2, true); bytes.setUint16(34, 16, true);
    text(36, 'data'); bytes.setUint32(40, 2 * n, true);
    for (let i = 0; i < n; ++i) bytes.setInt16(44 + 2 * i, Math.round(8000 * Math.sin(i * 0.3)), true);
    return URL.createObjectURL(new Blob([bytes], {type: 'audio/wav'}));
  }
  let a, f;
  function play(kind) {
    if (kind === 'tone') tone();
    if (kind === 'wav') { a = new Audio(wav()); a.loop = true; a.play(); }
    if (kind === 'framed') { f = document.createElement('iframe'); f.src = 'http://localhost:)" +
           std::to_string(port.load()) + R"(/tone'; document.body.append(f); }
  }
  function quiet() {
    if (c) { c.close(); c = null; }
    if (a) { a.pause(); a.removeAttribute('src'); a.load(); a = null; }
    if (f) { f.remove(); f = null; }
  }
</script><body></body>)";
}

// The temporary stream closes at the end of its statement, so the text is written before the mode
// changes. Setting 0644 explicitly makes the file readable to other accounts whatever the umask.
void write_file(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), 0644);
}

// Owns one loop, one server and at most one running engine for each test. start() and stop() can
// alternate within a test, while the server and the folder under `top` stay, so recorded requests
// and the profile carry over from one engine to the next. References a test keeps in its own
// variables are outside stop()'s reach and are released by the test, on the loop.
class ChromiumHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Leaving here means there is no server, folder or engine, yet TearDown still runs. That
        // is why stop() has to cope with empty members.
        if (::access("/usr/lib/chromium/chromium", X_OK) != 0) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
        top = fs::temp_directory_path() / ("mv-helper-" + random::hex_token(6));
        fs::create_directories(top / "ext");
        ::chmod(top.c_str(), 0755);
        ::chmod((top / "ext").c_str(), 0755);
        write_file(top / "ext" / "manifest.json", R"({"manifest_version": 3, "name": "Sample Extension", "short_name": "Sample",
            "description": "A sample", "version": "1.2.3", "homepage_url": "http://127.0.0.1/home",
            "icons": {"48": "icon.png"}, "options_page": "options.html",
            "action": {"default_title": "Sample action", "default_popup": "popup.html", "default_icon": {"16": "icon.png"}}})");
        // Thirty-two bytes in all: the eight-byte PNG signature and 24 zeros, with no picture in
        // them. That is enough here, as the tests ask for the file's path and whether an icon
        // comes back.
        write_file(top / "ext" / "icon.png", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\0'));
        write_file(top / "ext" / "popup.html", "<!doctype html><title>popup</title>popup");
        write_file(top / "ext" / "options.html", "<!doctype html>options");
        fs::create_directories(top / "other");
        ::chmod((top / "other").c_str(), 0755);
        write_file(top / "other" / "manifest.json", R"({"manifest_version": 3, "name": "Other", "version": "1"})");
        // The handler gets the address of `port` because the number is known only after the server
        // has been constructed. It is atomic since connection threads read it. A target without a
        // page of its own, such as /report, gets an empty reply; what matters there is that the
        // server has recorded the request.
        server = std::make_unique<testing::HttpServer>([port = &port](const testing::HttpServer::Received& r) {
            testing::HttpServer::Reply reply;
            reply.headers = {{"Content-Type", "text/html"}};
            if (r.target == "/titles") reply.body = title_loop_page();
            else if (r.target == "/quiet") reply.body = sound_page(*port);
            else if (r.target == "/tone") reply.body = "<!doctype html><script>" + std::string(kToneScript) + "tone();</script>";
            else if (r.target.starts_with("/page"))
                reply.body = R"(<!doctype html><script>
                  navigator.permissions.query({name: 'geolocation'}).then(p => fetch('/report?geo=' + p.state));
                  const c = new AudioContext(); const o = c.createOscillator(); o.connect(c.destination); o.start();
                </script>)";
            return reply;
        }, testing::HttpServer::Serving::thread_per_connection);
        port = server->port();
    }
    void TearDown() override {
        stop();
        // No task of the engine's runs while the fixture's members go.
        loop.stop();
        std::error_code ec;
        fs::remove_all(top, ec);
    }

    // `extension`: installed into the profile from the command line, at every start.
    void start(std::optional<fs::path> extension = std::nullopt) {
        // The root is the same at every start, so a second start in one test opens the profile the
        // first one left behind.
        engine = MUST(ChromiumEngine::create(loop.options(top / "root", extension)));
        std::promise<Ref<RequestContext>> made;
        auto answer = made.get_future();
        // The context arrives through a callback, so the test thread waits on the promise. Waiting
        // also keeps `made` alive for the callbacks that refer to it.
        loop.post([&] {
            engine->create_request_context({.profile_id = "default", .cache_path = top / "root" / "profile"},
                                           [&](Ref<RequestContext> c) { made.set_value(std::move(c)); });
        });
        context = answer.get();
        // A failed ASSERT returns from this function or lambda only, not from the test. Callers
        // therefore wrap start() in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(context);
        loop.call([&] {
            manager = engine->global_extension_manager();
            ASSERT_TRUE(manager);
            registration = manager->add_observer(make_ref<RecordingObserver>(heard));
            manager->set_shell_handler(make_ref<RecordingShell>(heard));
        });
    }
    // May run twice: TearDown calls it even after a test that has already stopped the engine. The
    // second time the references are empty and the missing engine ends it early. It needs the loop
    // running, so it comes before loop.stop().
    void stop() {
        // What the fixture holds of the engine goes first, on the loop, whether or not the engine
        // is still there: the view holds its page's process.
        loop.call([&] {
            registration.reset();
            manager.reset();
            context.reset();
            // Others may still hold the client after the fixture lets go of it, and the client
            // would then keep its browser alive. The browser is therefore released separately,
            // first.
            if (client) client->first.reset();
            client.reset();
            view.reset();
        });
        if (!engine) return;
        // On the loop: the engine's state is the loop's.
        loop.call([&] {
            engine->shut_down();
            engine.reset();
        });
    }

    // The installed extensions once the manager knows them: id -> record.
    std::map<std::string, Ref<Extension>> listed() {
        std::promise<std::map<std::string, Ref<Extension>>> done;
        auto answer = done.get_future();
        struct Collect final : ExtensionVisitor {
            // Answering true from visit() asks for the next extension, so the map ends up with all
            // of them, keyed by id.
            std::map<std::string, Ref<Extension>> all;
            bool visit(Ref<Extension> e) override {
                all[e->identifier()] = e;
                return true;
            }
        };
        loop.post([&] {
            // Visiting waits until the manager is ready, since right after a start it may not yet
            // know the profile's extensions. The visit and the copy of the result both happen on
            // the loop.
            manager->when_ready([&] {
                auto collect = make_ref<Collect>();
                manager->visit_all(collect);
                done.set_value(collect->all);
            });
        });
        return answer.get();
    }
    // Makes an operation that reports through a callback into a blocking one, and returns the
    // status it reported. The operation must call back exactly once: never would leave the test
    // waiting, and a second set_value would throw.
    int status_of(std::function<void(std::function<void(int)>)> op) {
        std::promise<int> done;
        auto answer = done.get_future();
        loop.post([&] { op([&](int s) { done.set_value(s); }); });
        return answer.get();
    }
    // The engine's listing for `url`; nothing when it has none.
    std::optional<std::vector<ContentSettingRecord>> listing(const std::string& url) {
        std::promise<std::optional<std::vector<ContentSettingRecord>>> done;
        auto answer = done.get_future();
        loop.post([&] {
            // Two outcomes are kept apart: no listing at all, as for a file URL, gives nullopt,
            // while a listing without entries gives an empty vector. Null entries are dropped, so
            // callers that go by position compare the size first.
            context->site_settings()->read_site_permissions(url, [&](auto records) {
                if (!records) return done.set_value(std::nullopt);
                std::vector<ContentSettingRecord> out;
                for (const auto& r : *records)
                    if (r) out.push_back(*r);
                done.set_value(out);
            });
        });
        return answer.get();
    }
    std::vector<ContentSettingRecord> permissions(const std::string& url) { return listing(url).value_or(std::vector<ContentSettingRecord>{}); }
    // The listed record of `type`; a record of type 0 when it is not listed.
    ContentSettingRecord permission(const std::string& url, int type) {
        for (const auto& r : permissions(url))
            if (r.type == type) return r;
        return ContentSettingRecord{.type = 0};
    }
    // Whether the site has no exception of its own: every type listed, each from the default.
    bool all_default(const std::string& url) {
        const auto all = permissions(url);
        // The size is checked because all_of is true for an empty list. Without it a refused
        // listing, which permissions() turns into an empty one, would pass for a site where
        // everything is at its default.
        return all.size() == ProcessSiteSettings::settings_types().size() &&
               std::ranges::all_of(all, [](const auto& r) { return r.is_default == true; });
    }
    // Replaces the fixture's client and view, then waits up to 30 seconds for the client to be
    // told of its browser. After a timeout the returned reference is empty, so a caller that goes
    // on to use it asserts it first. The reference belongs to the caller, who drops it on the
    // loop.
    Ref<Browser> open_page(const std::string& path = "/page") {
        loop.call([&] {
            client = make_ref<PageClient>(heard);
            view = engine->create_browser_view(Ref<Client>(client), server->base_url() + path, {}, context);
        });
        EXPECT_TRUE(poll_until([&] { return loop.call([&] { return bool(client->first); }); }, 30s));
        return loop.call([&] { return client->first; });
    }
    // Counts over the whole test, since the server outlives engine restarts. One "geo=granted"
    // before a restart and one after make 2, which is why the permission test waits for rising
    // totals.
    std::size_t reports(const std::string& query) {
        std::size_t n = 0;
        for (const auto& r : server->received())
            if (r.target == "/report?" + query) ++n;
        return n;
    }

    // Declared first and so destroyed last, after the members that may still refer to it.
    Loop loop;
    fs::path top;
    std::atomic<int> port = 0; // the server's, for a page naming it under another host name
    std::unique_ptr<testing::HttpServer> server;
    std::unique_ptr<ChromiumEngine> engine;
    Ref<RequestContext> context;
    Ref<ExtensionManager> manager;
    Ref<Registration> registration;
    Ref<PageClient> client;
    Ref<BrowserView> view;
    Heard heard;
};

TEST_F(ChromiumHelperTest, AnUnpackedExtensionListsWithItsFieldsAndItsStateSurvivesARestart) {
    ASSERT_NO_FATAL_FAILURE(start(top / "ext"));
    auto all = listed();
    ASSERT_EQ(all.size(), 1u) << "the helper is never listed";
    const auto id = all.begin()->first;
    ASSERT_EQ(id.size(), 32u);
    ASSERT_NE(id, kHelperExtensionId);
    const auto& e = *all.at(id);
    EXPECT_EQ(e.name(), "Sample Extension");
    EXPECT_EQ(e.short_name(), "Sample");
    EXPECT_EQ(e.description(), "A sample");
    EXPECT_EQ(e.version(), "1.2.3");
    EXPECT_EQ(e.path(), (top / "ext").string());
    EXPECT_EQ(e.icon_path(), (top / "ext" / "icon.png").string());
    EXPECT_EQ(e.homepage_url(), "http://127.0.0.1/home");
    EXPECT_TRUE(e.enabled());
    EXPECT_EQ(e.disable_reasons(), 0u);
    const auto pages = e.pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].url, "chrome-extension://" + id + "/popup.html");
    // The popup page takes its title from the action's default_title in the manifest, not from the
    // HTML file's own title, which is "popup".
    EXPECT_EQ(pages[0].title, "Sample action");
    EXPECT_EQ(pages[0].kind, 1);
    EXPECT_EQ(pages[1].kind, 2);
    EXPECT_TRUE(loop.call([&] { return manager->action_icon_png({}, id, 1.0f).has_value(); }));

    // One loaded over the pipe is heard and listed; a folder without a manifest is refused, and
    // the observers hear that too.
    std::promise<Result<std::string>> loaded;
    auto answer = loaded.get_future();
    loop.post([&] { engine->load_unpacked_extension(context, top / "other", [&](Result<std::string> r) { loaded.set_value(r); }); });
    const auto other = MUST(answer.get());
    // The answer to the load and the observer's event are separate, so the event is waited for
    // even though the id is already known.
    ASSERT_TRUE(poll_until([&] { return heard.has("installed " + other); }, 20s));
    EXPECT_EQ(listed().at(other)->name(), "Other");
    std::promise<Result<std::string>> refused;
    auto refusal = refused.get_future();
    loop.post([&] { engine->load_unpacked_extension(context, top / "none", [&](Result<std::string> r) { refused.set_value(r); }); });
    EXPECT_FALSE(refusal.get().has_value());
    // Not polled: the observers must have heard of the failure by the time the refusal is
    // answered.
    EXPECT_TRUE(heard.has("load-error " + (top / "none").string()));

    // Its action popup opens as a popup browser of the tab.
    auto page = open_page();
    ASSERT_TRUE(page);
    EXPECT_EQ(loop.call([&] { return manager->open_action_popup(page, id, {}); }), 1);
    EXPECT_TRUE(poll_until([&] {
        std::lock_guard lock(heard.mutex);
        return !heard.popups.empty();
    }, 20s));
    EXPECT_EQ(loop.call([&] { return manager->close_action_popup(page, id); }), 1);
    // Checked without waiting, so the shell handler has to be told before close_action_popup's
    // call on the loop returns.
    EXPECT_TRUE(heard.has("popup-closed " + id));
    EXPECT_EQ(loop.call([&] { return manager->open_action_popup(page, other, {}); }), 0) << "no popup page";
    // The test's own reference goes here, on the loop, because stop() cannot reach it when the
    // engine is shut down later.
    loop.call([&] { page.reset(); });

    EXPECT_EQ(status_of([&](auto done) { manager->set_enabled_then(id, false, done); }), 0);
    ASSERT_TRUE(poll_until([&] { return heard.has("disabled " + id); }, 20s));
    EXPECT_FALSE(listed().at(id)->enabled());
    EXPECT_EQ(listed().at(id)->disable_reasons(), 1u) << "the user's";
    EXPECT_EQ(status_of([&](auto done) { manager->set_enabled_then(id, true, done); }), 0);
    ASSERT_TRUE(poll_until([&] { return heard.has("enabled " + id); }, 20s));
    EXPECT_TRUE(listed().at(id)->enabled());
    // Disabled a second time so that the restart further down finds the extension in this state.
    EXPECT_EQ(status_of([&](auto done) { manager->set_enabled_then(id, false, done); }), 0);
    // Polls the record, not the event: "disabled" plus this id has been in the list since the
    // first time, so waiting for it would succeed at once and prove nothing.
    ASSERT_TRUE(poll_until([&] { return !listed().at(id)->enabled(); }, 20s));
    // Well formed, but the id of no installed extension, so status 1 comes from the lookup and not
    // from a malformed id.
    EXPECT_EQ(status_of([&](auto done) { manager->set_enabled_then("abcdefghijklmnopabcdefghijklmnop", true, done); }), 1);
    EXPECT_EQ(status_of([&](auto done) { manager->uninstall_then(std::string(kHelperExtensionId), done); }), 1)
        << "the helper is nobody's to remove";

    // A tab an extension opens goes to the shell handler, not to a page of the engine's.
    fs::create_directories(top / "opener");
    ::chmod((top / "opener").c_str(), 0755);
    write_file(top / "opener" / "manifest.json", R"({"manifest_version": 3, "name": "Opener", "version": "1",
        "background": {"service_worker": "background.js"}})");
    // The worker opens the tab as soon as its script runs, so loading the extension is enough to
    // trigger it. The result of the load is ignored, as the recorded event already depends on it.
    write_file(top / "opener" / "background.js",
               "chrome.tabs.create({url: '" + server->base_url() + "/opened'});");
    loop.post([&] { engine->load_unpacked_extension(context, top / "opener", [](Result<std::string>) {}); });
    EXPECT_TRUE(poll_until([&] { return heard.has("open-tab " + server->base_url() + "/opened"); }, 20s));

    // The one loaded over the pipe is removed through it.
    EXPECT_EQ(status_of([&](auto done) { manager->uninstall_then(other, done); }), 0);
    ASSERT_TRUE(poll_until([&] { return heard.has("uninstalled " + other); }, 20s));
    EXPECT_FALSE(listed().contains(other));

    stop();
    // Chromium derives the id of an unpacked extension from its path when the manifest has no key.
    // The same folder therefore gives the same id, and the earlier record can be looked up again.
    ASSERT_NO_FATAL_FAILURE(start(top / "ext"));
    all = listed();
    ASSERT_TRUE(all.contains(id));
    EXPECT_FALSE(all.at(id)->enabled()) << "disabled in the profile";
    EXPECT_FALSE(all.contains(other)) << "removed from the profile";
    // Chromium asks its user before removing any other, which nobody can answer here: refused, visibly.
    EXPECT_EQ(status_of([&](auto done) { manager->uninstall_then(id, done); }), 4);
    EXPECT_TRUE(listed().contains(id));
}

TEST_F(ChromiumHelperTest, SitePermissionsReachThePageAndPersistInTheProfile) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto url = server->base_url() + "/page";
    auto page = open_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(poll_until([&] { return reports("geo=prompt") == 1; }, 20s));
    EXPECT_TRUE(all_default(url)) << "the site has no exception of its own";

    // Type 4 is geolocation here and value 1 means allow. The same URL is given twice, and the
    // page is asked about the setting only after the listing shows it.
    loop.call([&] { context->site_settings()->set_content_setting(url, url, 4, 1); });
    auto geolocation = permission(url, 4);
    EXPECT_EQ(geolocation.value, 1);
    EXPECT_EQ(geolocation.is_default, false);
    EXPECT_EQ(geolocation.is_managed, false);
    EXPECT_EQ(permission(url, 5).is_default, true) << "the other types keep the default";
    // The page queries its permission once, while loading, so it takes a reload to make it report
    // the new state.
    loop.call([&] { page->reload(); });
    ASSERT_TRUE(poll_until([&] { return reports("geo=granted") == 1; }, 20s));

    // Only http and https origins reach the engine.
    loop.call([&] { context->site_settings()->set_content_setting("file:///etc/passwd", "file:///etc/passwd", 4, 1); });
    // The listing is refused outright, which differs from a listing without exceptions, so nullopt
    // is expected and not an empty vector.
    EXPECT_FALSE(listing("file:///etc/passwd").has_value());

    loop.call([&] { page.reset(); });
    stop();
    ASSERT_NO_FATAL_FAILURE(start());
    geolocation = permission(url, 4);
    EXPECT_EQ(geolocation.value, 1) << "kept in the profile";
    EXPECT_EQ(geolocation.is_default, false);
    page = open_page();
    // The count includes the report from before the restart, so 2 means that the newly opened page
    // was granted the permission from the stored profile.
    ASSERT_TRUE(poll_until([&] { return reports("geo=granted") == 2; }, 20s));

    loop.call([&] { context->site_settings()->set_content_setting(url, url, 4, 2); });
    EXPECT_EQ(permission(url, 4).value, 2) << "read back once the engine has it";
    loop.call([&] { page->reload(); });
    ASSERT_TRUE(poll_until([&] { return reports("geo=denied") == 1; }, 20s));

    loop.call([&] { context->site_settings()->clear_site_permissions(url); });
    EXPECT_TRUE(all_default(url));
    loop.call([&] { page->reload(); });
    ASSERT_TRUE(poll_until([&] { return reports("geo=prompt") == 2; }, 20s));
    loop.call([&] { page.reset(); });
}

// Every type the engine keeps, set to each of allow, block and ask: the listing names the value
// set, as the site's own, and so does the listing after a restart on the same profile. In each
// round neighbouring types hold different values, so a listing that gives one type another's
// value, or the status Chromium decides instead of the one kept, is caught.
TEST_F(ChromiumHelperTest, EverySiteSettingListsEachValueItWasSetToAlsoAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(start());
    const auto url = server->base_url() + "/page";
    const auto types = ProcessSiteSettings::settings_types();
    ASSERT_FALSE(types.empty());
    static constexpr const char* kValueNames[] = {"", "allow", "block", "ask"};
    // In round 0 the types at positions 0, 1, 2 and 3 get 1, 2, 3 and 1; in round 1 they get 2, 3,
    // 1 and 2. After three rounds each type has held every value, and neighbours never share one.
    const auto set_to = [](std::size_t index, int round) { return static_cast<int>((index + round) % 3) + 1; };
    const auto check = [&](int round, const char* when) {
        // The listing is compared by position, so it must have the length and order of
        // settings_types(). The ASSERTs leave only this lambda, hence the ASSERT_NO_FATAL_FAILURE
        // around its calls.
        const auto listed = listing(url);
        ASSERT_TRUE(listed.has_value()) << when;
        ASSERT_EQ(listed->size(), types.size()) << when;
        for (std::size_t i = 0; i < types.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << when << ": " << ProcessSiteSettings::settings_type_name(types[i]) << " set to "
                                              << kValueNames[set_to(i, round)]);
            const auto& record = (*listed)[i];
            EXPECT_EQ(record.type, types[i]);
            EXPECT_EQ(record.value, set_to(i, round));
            EXPECT_EQ(record.is_default, false);
            EXPECT_EQ(record.is_managed, false);
        }
    };
    auto page = open_page();
    ASSERT_TRUE(page);
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < types.size(); ++i) {
            // Each write is waited for before the next begins. That keeps the promise and the loop
            // index valid for the callbacks that refer to them, and has every value stored before
            // the listing is read.
            std::promise<void> stored;
            loop.post([&] {
                context->site_settings()->set_content_setting_then(url, url, types[i], set_to(i, round),
                                                                   [&] { stored.set_value(); });
            });
            stored.get_future().get();
        }
        ASSERT_NO_FATAL_FAILURE(check(round, "as set"));
        // The page is dropped before the stop, as it is a reference of the test's own. The listing
        // after the restart then comes from a new engine on the old profile.
        loop.call([&] { page.reset(); });
        stop();
        ASSERT_NO_FATAL_FAILURE(start());
        page = open_page();
        ASSERT_TRUE(page);
        ASSERT_NO_FATAL_FAILURE(check(round, "after a restart"));
    }
    loop.call([&] { context->site_settings()->clear_site_permissions(url); });
    EXPECT_TRUE(all_default(url)) << "a reset leaves every type at its default";
    loop.call([&] { page.reset(); });
}

// What the program still holds once the engine is gone (a page, its host, the request context)
// reaches none of the engine: each answers at once that it has ended, and nothing more is posted
// to the program's loop, as a page's late report would have it ask again.
TEST_F(ChromiumHelperTest, WhatOutlivesTheEngineAnswersAtOnceAndPostsNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto page = open_page();
    ASSERT_TRUE(page);
    ASSERT_TRUE(poll_until([&] { return reports("geo=prompt") == 1; }, 20s));
    auto kept = context;
    loop.call([&] {
        // Ends the engine by hand instead of through stop(), which would also release the context,
        // client and view. Those and `page` are what has to outlive it here.
        registration.reset();
        manager.reset();
        engine->shut_down();
        engine.reset();
    });
    // Taken after the shutdown, so posts made by shutting down are not counted. The loop.call uses
    // below do not raise this number either.
    const auto posts = loop.engine_posts();

    loop.call([&] {
        // The events are handed to the browser directly, as if they had still been on their way
        // when the engine ended: a load starting, its navigation and its completion. Reload and
        // mute then try the other direction, from the program to the page.
        auto* browser = static_cast<ChromiumBrowser*>(page.get());
        browser->on_event("Page.frameStartedLoading", {{"frameId", browser->target()}});
        browser->on_event("Page.frameNavigated", {{"frame", {{"id", browser->target()}, {"url", browser->url()}}}});
        browser->on_event("Page.loadEventFired", Json::object());
        page->reload();
        page->host()->set_audio_muted(true);
    });
    int answers = 0;
    // Starts as an engaged but empty list, so finding nullopt afterwards proves that the callback
    // delivered it. `ended` starts empty for the same reason: false is then distinct from no
    // answer.
    std::optional<std::vector<std::optional<ContentSettingRecord>>> read{std::vector<std::optional<ContentSettingRecord>>{}};
    std::optional<bool> ended;
    // The results are checked straight after this call without polling, so an answer that came in
    // a later task would be too late. That also means no callback should be left holding these
    // local variables.
    loop.call([&] {
        kept->site_settings()->read_site_permissions(server->base_url() + "/page", [&](auto records) {
            ++answers;
            read = std::move(records);
        });
        kept->end([&](bool all) { ended = all; });
    });
    EXPECT_EQ(answers, 1) << "answered at once";
    EXPECT_FALSE(read.has_value()) << "nothing is listed by a process that ended";
    EXPECT_EQ(ended, std::optional<bool>(false)) << "not the context's to end any more";
    EXPECT_EQ(loop.engine_posts(), posts) << "a gone engine posted to the loop";
    loop.call([&] {
        page.reset();
        kept.reset();
    });
}

// A page setting a title in every task is reported a few times a second, the last title always:
// what the engine carries does not follow the number of titles the page sets.
TEST_F(ChromiumHelperTest, APageSettingTitlesInALoopIsReportedAFewTimesASecondAndItsLastTitle) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(open_page("/titles"));
    // Copies the list on the loop, so that the test can examine it while further titles arrive.
    const auto titles = [&] { return loop.call([&] { return client->titles; }); };
    ASSERT_TRUE(poll_until([&] {
        const auto seen = titles();
        return !seen.empty() && seen.back().starts_with("final:");
    }, 60s)) << titles().size() << " titles, the last never came";
    const auto seen = titles();
    // Six characters are cut off, the length of "final:", so "final:1234" gives 1234, the number
    // of titles the page set.
    const int set = std::stoi(seen.back().substr(6));
    // The limit that follows is 600 / 250 + 4, with the division rounded down: 2 + 4 = 6 reports.
    // Requiring more than 50 titles makes it plain that the engine merged them and that the page
    // was not merely slow.
    ASSERT_GT(set, 50) << "the page set too few titles to show anything";
    // One an interval of the loop, its first at once, the last, and the document's own.
    EXPECT_LE(seen.size(), static_cast<std::size_t>(kTitleLoopMs / 250 + 4)) << "of " << set << " titles set";
    EXPECT_NE(std::ranges::find(seen, "start"), seen.end()) << "the title the parser finds goes out at once, before the loop's";
    loop.call([&] { view.reset(); });
}

// What a DevTools call or a helper call answered, once it has; written on the loop.
struct Answered {
    std::mutex mutex;
    bool done = false;
    Json value;
    std::string error;
    bool has() {
        std::lock_guard lock(mutex);
        return done;
    }
    auto devtools() {
        // The error pointer is null on success. On failure the error's message is kept, or the
        // whole object as text if it has none. The lambda points at this object, which must stay
        // in place until the answer has come.
        return [this](const Json& result, const Json* e) {
            std::lock_guard lock(mutex);
            done = true;
            value = result;
            if (e) error = e->value("message", e->dump());
        };
    }
    auto result() {
        // The same record for calls that answer with a Result. `done` is set for a failure too, so
        // waiting on has() ends either way, and `error` then tells why the value is missing.
        return [this](Result<Json> r) {
            std::lock_guard lock(mutex);
            done = true;
            if (r) value = *r;
            else error = r.error().render();
        };
    }
};

// Nothing asks for the tabs' sound while no page may sound. A tab playing is reported audible,
// muted and unmuted, then silent once it stops, and the asking stops again. Each kind of source
// tells that the page may sound, until it ends: an audio context, a media element's player, a
// frame of another site (its own process) with its context.
TEST_F(ChromiumHelperTest, APlayingTabIsAudibleMutedAndSilentAgainAndAQuietProfileAsksNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto page = open_page("/quiet");
    ASSERT_TRUE(page);
    // The process is fetched through the context on the loop and kept for the rest of the test,
    // which lets the test ask the helper directly.
    auto process = loop.call([&] { return static_cast<ChromiumRequestContext*>(context.get())->process(); });
    ASSERT_TRUE(process && process->helper);
    const auto queries = [&] {
        // Asks the helper how many sound queries it has counted so far. A result that is not an
        // integer fails the test with the helper's error, and -1 is returned.
        Answered asked;
        loop.post([&] { process->helper->call("soundQueries", Json::array(), asked.result()); });
        EXPECT_TRUE(poll_until([&] { return asked.has(); }, 20s));
        std::lock_guard lock(asked.mutex);
        EXPECT_TRUE(asked.value.is_number_integer()) << asked.error;
        return asked.value.is_number_integer() ? asked.value.get<int>() : -1;
    };
    // Longer than one turn of the asking: a turn would have asked twice.
    const auto asks_nothing = [&](const char* when) {
        const int before = queries();
        std::this_thread::sleep_for(800ms);
        EXPECT_EQ(queries(), before) << when;
    };
    asks_nothing("with a quiet page");
    // The badge text encodes the state: "A" for audible, "AM" for audible and muted, "M" for muted
    // without sound, and empty for neither. "none" means that there was no badge at all, which
    // keeps it apart from a tab reported silent.
    auto badge = [&] {
        return loop.call([&] {
            auto b = manager->action_badge(page, kAudioStateExtensionId);
            return b ? b->text : std::string("none");
        });
    };
    const auto run = [&](const std::string& script) { loop.call([&] { page->main_frame()->execute_java_script(script, "", 0); }); };
    // Tells whether the page has a source that could sound, which the engine knows before and
    // apart from what the badge reports about the tab.
    const auto may_sound = [&] { return loop.call([&] { return static_cast<ChromiumBrowser*>(page.get())->may_sound(); }); };

    run("play('tone')");
    ASSERT_TRUE(poll_until([&] { return badge() == "A"; }, 30s)) << badge();
    EXPECT_GE(heard.audio_updates, 1) << "the shell handler hears the audio state's action";
    EXPECT_FALSE(loop.call([&] { return page->host()->is_audio_muted(); }));
    loop.call([&] { page->host()->set_audio_muted(true); });
    // Muting is not immediate while the tab is playing, so the muted state is polled and not read
    // right after the call.
    ASSERT_TRUE(poll_until([&] { return loop.call([&] { return page->host()->is_audio_muted(); }); }, 20s));
    EXPECT_TRUE(poll_until([&] { return badge() == "AM"; }, 20s)) << badge();
    loop.call([&] { page->host()->set_audio_muted(false); });
    EXPECT_TRUE(poll_until([&] { return badge() == "A"; }, 20s)) << badge();
    run("quiet()");
    // Each source must be seen to end before the next is started. Otherwise the wait for
    // may_sound() after the next play() could be met by the previous source and would prove
    // nothing about the new one.
    EXPECT_TRUE(poll_until([&] { return !may_sound(); }, 20s)) << "the context's end";
    run("play('wav')");
    EXPECT_TRUE(poll_until([&] { return may_sound(); }, 30s)) << "the element's player";
    run("quiet()");
    EXPECT_TRUE(poll_until([&] { return !may_sound(); }, 20s)) << "the player's end";
    run("play('framed')");
    EXPECT_TRUE(poll_until([&] { return may_sound(); }, 30s)) << "the frame's context, from the frame's own session";
    run("quiet()");
    EXPECT_TRUE(poll_until([&] { return !may_sound(); }, 20s)) << "the frame's end";
    EXPECT_TRUE(poll_until([&] { return badge().empty(); }, 30s)) << "reported silent: " << badge();
    asks_nothing("once the sound stopped");

    // A quiet tab's mute is answered by the call itself.
    loop.call([&] { page->host()->set_audio_muted(true); });
    EXPECT_TRUE(poll_until([&] { return badge() == "M"; }, 20s)) << badge();
    EXPECT_TRUE(loop.call([&] { return page->host()->is_audio_muted(); }));
    loop.call([&] { page.reset(); });
}

TEST_F(ChromiumHelperTest, CallsPendingOnADetachedSessionFailAndTheHelperAttachesAgain) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto process = loop.call([&] { return static_cast<ChromiumRequestContext*>(context.get())->process(); });
    ASSERT_TRUE(process && process->helper);
    Answered first;
    // Puts a counter into the helper worker's global scope. It belongs to the worker and not to a
    // session, so it is still there when the helper attaches again.
    loop.post([&] { process->helper->target().evaluate("globalThis.runs = 0", first.result()); });
    ASSERT_TRUE(poll_until([&] { return first.has(); }, 30s));
    ASSERT_EQ(first.value, 0) << first.error;

    // The helper's worker, the session the helper holds on it and one of our own.
    auto command = [&](std::string method, Json params) {
        std::promise<Json> done;
        auto answer = done.get_future();
        loop.post([&] {
            process->send(method, params, "", [&](const Json& result, const Json* error) {
                done.set_value(error ? Json{{"error", *error}} : result);
            });
        });
        return answer.get();
    };
    std::string worker;
    // The worker is recognised by its type and by a URL under the helper's id, since other
    // extensions may have service workers as well.
    for (const auto& info : command("Target.getTargets", Json::object()).value("targetInfos", Json::array()))
        if (info.value("type", "") == "service_worker" &&
            info.value("url", "").starts_with("chrome-extension://" + std::string(kHelperExtensionId) + "/"))
            worker = info.value("targetId", "");
    ASSERT_FALSE(worker.empty());
    // attached_target maps sessions to targets. The lookup comes before the test attaches a
    // session of its own, because two sessions would then lead to the same worker.
    const auto helper_session = loop.call([&] {
        for (const auto& [session, target] : process->attached_target)
            if (target == worker) return session;
        return std::string();
    });
    ASSERT_FALSE(helper_session.empty());
    // With "flatten" the session shares the existing connection, and its messages are told apart
    // by session id.
    const auto own_session = command("Target.attachToTarget", {{"targetId", worker}, {"flatten", true}}).value("sessionId", "");
    ASSERT_FALSE(own_session.empty());

    // A call of ours and one of the helper's, both held in the worker until their sessions go.
    Answered own;
    Answered held;
    // Neither call can finish at first. Ours awaits a promise that never resolves. The helper's
    // raises the counter from 0 to 1 and gets such a promise as well, while a second run raises it
    // to 2 and returns "again". That word therefore shows that the call was sent anew.
    loop.post([&] {
        process->send("Runtime.evaluate", {{"expression", "new Promise(() => {})"}, {"awaitPromise", true}}, own_session,
                      own.devtools());
        process->helper->target().evaluate("++globalThis.runs === 1 ? new Promise(() => {}) : 'again'", held.result());
    });
    // Both calls must be pending before the sessions are detached; otherwise the test would not
    // exercise calls that are cut off midway.
    ASSERT_TRUE(poll_until([&] { return loop.call([&] { return process->pending_session.size() >= 2; }); }, 10s));
    for (const auto& session : {own_session, helper_session}) command("Target.detachFromTarget", {{"sessionId", session}});

    ASSERT_TRUE(poll_until([&] { return own.has(); }, 10s)) << "a call on a session that went is never answered";
    // The test's own call gets an error and is not repeated, as it names a session that has gone.
    // Only the helper's call is tried again.
    EXPECT_EQ(own.error, "the target's session has detached");
    // The helper's call goes again in a new session, once.
    ASSERT_TRUE(poll_until([&] { return held.has(); }, 30s)) << "the helper hangs on the session that went";
    EXPECT_EQ(held.value, "again") << held.error;
    Answered next;
    // An ordinary helper call afterwards shows that the new session is usable for more than the
    // repeated call.
    loop.post([&] { process->helper->call("extensions", Json::array(), next.result()); });
    ASSERT_TRUE(poll_until([&] { return next.has(); }, 30s));
    EXPECT_TRUE(next.value.is_array()) << next.error;
    EXPECT_TRUE(loop.call([&] {
        return !process->attached_target.contains(own_session) && !process->attached_target.contains(helper_session);
    }));
}

// The protocol's word that a session went, as the browser writes it: the calls pending on that
// session (or on any session of that target) fail at once; another session's call still waits.
struct SessionEnd {
    // Becomes the suffix of the test's name, so it has to be unique and made of characters that
    // gtest accepts.
    const char* name;
    Json event;
};

class SessionEnds : public ::testing::TestWithParam<SessionEnd> {};

TEST_P(SessionEnds, FailTheCallsPendingOnTheSessionOnly) {
    // The process writes its commands into this pipe and nobody reads them; the few short messages
    // fit in its buffer. The replies are made up by the test and passed to on_message().
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto process = std::make_shared<ChromiumProcess>();
    process->write_fd = fds[1];
    // Announces a session as the browser would, which enters it in the map from sessions to
    // targets.
    auto attached = [&](const char* session, const char* target) {
        process->on_message({{"method", "Target.attachedToTarget"},
                             {"params", {{"sessionId", session}, {"targetInfo", {{"targetId", target}, {"type", "service_worker"}}}}}});
    };
    attached("S1", "T1");
    attached("S2", "T2");
    std::vector<std::string> answers;
    auto record = [&](std::string who) {
        return [&answers, who](const Json&, const Json* error) {
            answers.push_back(who + ": " + (error ? error->value("message", "") : std::string("answered")));
        };
    };
    // Commands are numbered from 1 in the order they are sent, so these four get ids 1 to 4. The
    // replies further down use 3 and 4, so reordering these lines would break them.
    process->send("Runtime.evaluate", Json::object(), "S1", record("first"));
    process->send("Runtime.evaluate", Json::object(), "S1", record("second"));
    process->send("Runtime.evaluate", Json::object(), "S2", record("other"));
    process->send("Target.getTargets", Json::object(), "", record("browser"));
    process->on_message(GetParam().event);
    // Compared straight after on_message() returns, so both failures must be delivered within that
    // call and in sending order. The calls on S2 and on the browser itself must not have been
    // touched.
    EXPECT_EQ(answers, (std::vector<std::string>{"first: the target's session has detached",
                                                 "second: the target's session has detached"}));
    EXPECT_FALSE(process->attached_target.contains("S1"));
    // The ones still pending are answered as ever.
    process->on_message({{"id", 3}, {"result", Json::object()}});
    process->on_message({{"id", 4}, {"result", Json::object()}});
    EXPECT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[2], "other: answered");
    EXPECT_EQ(answers[3], "browser: answered");
    // Calls that failed and calls that were answered must both have been taken off the list, or
    // entries would pile up there.
    EXPECT_TRUE(process->pending_session.empty());
    ::close(fds[0]);
    ::close(fds[1]);
}

// The cases come from a function: the instantiation macro compiles a list written inside it twice.
std::vector<SessionEnds::ParamType> session_ends_cases() {
    // Only the first event names the session. The other two give just the target, T1, so the
    // process has to find S1 through its map before it can fail the right calls.
    return {
        SessionEnd{"Detached", {{"method", "Target.detachedFromTarget"}, {"params", {{"sessionId", "S1"}, {"targetId", "T1"}}}}},
        SessionEnd{"Destroyed", {{"method", "Target.targetDestroyed"}, {"params", {{"targetId", "T1"}}}}},
        SessionEnd{"Crashed", {{"method", "Target.targetCrashed"}, {"params", {{"targetId", "T1"}, {"status", "crashed"}}}}},
    };
}

// The generator names the tests after the events, for example
// Events/SessionEnds.FailTheCallsPendingOnTheSessionOnly/Detached, instead of numbering them.
INSTANTIATE_TEST_SUITE_P(Events, SessionEnds, ::testing::ValuesIn(session_ends_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::platform::engine::chromium
