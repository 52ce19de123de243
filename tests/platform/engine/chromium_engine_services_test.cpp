/*
 * Drives an installed Chromium through the engine's interface from a single test thread. The
 * engine hands its main-loop work to a queue, and that work runs when a test pumps the queue with
 * a condition to wait for. The fixture owns the queue, a temporary data folder, a local HTTP
 * server and the engine. Recorders passed in as clients, observers and callbacks keep what the
 * engine reports, and the wait conditions read those records. A test calls start() before it asks
 * for a profile, a page or a manager. stop() ends the engine but leaves the folder, so a second
 * start() in the same test finds the first run's data.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/engine/chromium/chromium_browser.hpp"
#include "platform/engine/chromium/chromium_engine.hpp"
#include "platform/engine/chromium/chromium_page_services.hpp"
#include "platform/engine/chromium/chromium_passwords.hpp"
#include "platform/engine/chromium/chromium_preferences.hpp"
#include "platform/engine/chromium/chromium_settings_page.hpp"
#include "support/random.hpp"
#include "support/utf16.hpp"
#include "testing/http_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"

// The Chromium engine's services against Debian's Chromium: saved passwords and their import in
// the profile's own store, preferences, the pages' notifications and file choosers, downloads
// cancelled here, the engine log.
namespace merivane::platform::engine::chromium {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Looked up in SetUp to decide on a skip. start() does not hand this path to the engine.
constexpr const char* kServicesChromium = "/usr/lib/chromium/chromium";

// The test thread as the engine's main loop: tasks wait here until the test pumps them.
class ServicesLoop {
public:
    // Callable from other threads: the queue is touched under the mutex, and the notify wakes a
    // pump that is waiting for work. A delay of 0 makes the task due at once. The result is true
    // in every case, so the engine sees no refused task here.
    bool post(std::move_only_function<void()> task, std::int64_t delay_ms = 0) {
        std::lock_guard lock(mutex_);
        tasks_.push_back({Clock::now() + std::chrono::milliseconds(delay_ms), std::move(task)});
        ready_.notify_all();
        return true;
    }
    // Compares with the thread that constructed the loop. The fixture holds the loop as a member,
    // so that is the thread on which gtest builds the fixture and runs the test.
    bool on_main() const { return std::this_thread::get_id() == main_; }
    // Runs tasks until `done` holds or `limit` passed; the last check decides.
    template <class Pred>
    bool pump_until(Pred done, std::chrono::milliseconds limit = 30s) {
        const auto end = Clock::now() + limit;
        // The condition is checked before the clock, so one that became true during a last, long
        // task still counts as met. The limit is looked at between tasks and does not interrupt
        // one. The condition runs without the mutex held and may itself pump this loop, as the
        // preference test does when it reads a value inside a wait.
        while (!done()) {
            if (Clock::now() > end) return false;
            std::move_only_function<void()> task;
            {
                std::unique_lock lock(mutex_);
                // Takes the first due task in posting order, not the one with the earliest time. A
                // task that is not yet due does not hold back those behind it: with a 100 ms task
                // posted first and an immediate one second, the second runs now and the first is
                // found on a later pass.
                auto due = std::ranges::find_if(tasks_, [](const Timed& t) { return t.at <= Clock::now(); });
                if (due == tasks_.end()) {
                    // Wakes on a post, or after 5 ms at the latest, because no notify comes when a
                    // delayed task falls due or when the condition turns true by other means, such
                    // as a file written by Chromium.
                    ready_.wait_for(lock, 5ms);
                    continue;
                }
                // Moved out and erased while locked, then run after the lock is released. A task
                // may post another one, and post() takes the same non-recursive mutex.
                task = std::move(due->task);
                tasks_.erase(due);
            }
            task();
        }
        return true;
    }

private:
    struct Timed {
        Clock::time_point at;
        std::move_only_function<void()> task;
    };
    // Guards tasks_, which other threads may fill while the test thread drains it. main_ is set
    // once at construction and then only read, so it needs no lock.
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Timed> tasks_;
    std::thread::id main_ = std::this_thread::get_id();
};

// Records what the engine tells a page's client.
class ServicesPageClient final : public Client {
public:
    void on_after_created(Ref<Browser> b) override { browser = b; }
    void on_before_close(Ref<Browser>) override { closed = true; }
    // Counts the end of a load in any frame and with any status. The waits ask for more than zero,
    // so the first one satisfies them.
    void on_load_end(Ref<Browser>, Ref<Frame>, int) override { ++loads; }
    // The whole history is kept, not just the latest title: a page may change its title again
    // before the waiting test looks. A missing title is recorded as an empty one.
    void on_title_change(Ref<Browser>, std::optional<std::string> title) override { titles.push_back(title.value_or("")); }
    // Answers inside the call, so `answer` has to be set before the page opens its chooser. What
    // the engine passed is stored first, for the test to compare afterwards.
    bool on_file_dialog(Ref<Browser>, int m, std::optional<std::string>, std::optional<std::string>,
                        std::optional<std::vector<std::string>> filters, std::optional<std::vector<std::string>> extensions,
                        Ref<FileDialogCallback> callback) override {
        ++dialogs;
        mode = m;
        accept_filters = filters.value_or(std::vector<std::string>{});
        accept_extensions = extensions.value_or(std::vector<std::string>{});
        if (answer) callback->cont(*answer);
        else callback->cancel();
        return true;
    }
    // True if the page has had this title at any time, even if another has replaced it since.
    bool titled(const std::string& title) const { return std::ranges::find(titles, title) != titles.end(); }

    Ref<Browser> browser;
    bool closed = false;
    // A mode of -1 means that no dialog has been reported yet.
    int loads = 0, dialogs = 0, mode = -1;
    std::vector<std::string> titles, accept_filters, accept_extensions;
    // Without a value the dialog is cancelled; with one, these paths are handed back as the chosen
    // files.
    std::optional<std::vector<std::string>> answer;
};

class ServicesNotificationRecorder final : public NotificationObserver {
public:
    // A notification that comes without a browser is recorded with -1 as its browser. The tests
    // expect that for those shown through a service worker.
    void on_notification_received(Ref<Browser> browser, const WebNotificationData& n) override {
        received.push_back({browser ? browser->identifier() : -1, n});
    }
    std::vector<std::pair<std::int32_t, WebNotificationData>> received;
};

// A file that is missing or cannot be opened reads as an empty string, so a wait may look for text
// in a log before Chromium has written it. The {} becomes a default-constructed stream iterator,
// which marks the end of the input.
std::string services_file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class ChromiumEngineServices : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves `root` empty and the server and engine null. gtest still calls TearDown
        // after it, which is why TearDown checks `root` before it removes anything or touches the
        // environment.
        if (::access(kServicesChromium, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
        // The random part keeps tests that run at the same time in separate processes out of each
        // other's folders.
        root = fs::temp_directory_path() / ("mv-cr-services-" + random::hex_token(6));
        // start() points Chromium's log file into this folder, which is opened to its owner alone.
        fs::create_directories(root / "logs");
        ::chmod((root / "logs").c_str(), 0700);
        // The user's download folder is the test's.
        const char* old = std::getenv("XDG_DOWNLOAD_DIR");
        // Copied into a string before the variable is replaced, since setenv may invalidate the
        // pointer that getenv gave. No value means that the variable was not set, and TearDown
        // then unsets it again.
        saved_download_dir = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_DOWNLOAD_DIR", (root / "user downloads").c_str(), 1);
        // The handler runs while requests come in and reads the page texts from the fixture. A
        // test that wants other texts has to set them before the page asks for them.
        server = std::make_unique<testing::HttpServer>(
            [this](const testing::HttpServer::Received& r) {
                testing::HttpServer::Reply reply;
                // Browsers refuse to register a service worker whose script does not come with a
                // JavaScript type, so these two targets cannot be sent as HTML like the rest.
                const bool script = r.target == "/sw.js" || r.target == "/early/sw.js";
                reply.headers = {{"Content-Type", script ? "text/javascript" : "text/html"}};
                // The attachment header turns a navigation to this address into a download and
                // leaves the current page in place. That is why the tests can set location.href
                // and go on using the same page.
                if (r.target.starts_with("/file.bin")) {
                    reply.headers = {{"Content-Type", "application/octet-stream"},
                                     {"Content-Disposition", "attachment; filename=\"file.bin\""}};
                    reply.body = download_body;
                    return reply;
                }
                // Any target not named here, "/", "/page" and "/early/page" among them, gets the
                // plain page titled "ready".
                reply.body = r.target == "/chooser" ? chooser_page
                             : r.target == "/sw.js" ? "self.onmessage = e => self.registration.showNotification("
                                                      "'inside', {body: e.data, tag: 'inside-note'});"
                             : r.target == "/early/sw.js" ? early_worker
                                                    : "<!doctype html><title>ready</title><p>page";
                return reply;
            },
            testing::HttpServer::Serving::thread_per_connection);
    }
    void TearDown() override {
        // Chromium goes first, so that nothing is still writing under `root` while it is removed.
        // A test that has already called stop() loses nothing by this second call.
        stop();
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
        // The old value is put back if there was one. Otherwise the variable is unset, but only
        // when `root` shows that SetUp got far enough to set it.
        if (saved_download_dir) ::setenv("XDG_DOWNLOAD_DIR", saved_download_dir->c_str(), 1);
        else if (!root.empty()) ::unsetenv("XDG_DOWNLOAD_DIR");
    }
    // The names in a folder; none when it is missing.
    static std::vector<std::string> names_in(const fs::path& folder) {
        std::vector<std::string> out;
        // With an error code, the iterator for a folder that cannot be opened equals the end
        // iterator instead of throwing. Waits can therefore ask for the staging folder's names
        // before that folder exists.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
        return out;
    }

    // Runs the engine over `root`, and may be called again after stop(). A failed ASSERT in here
    // returns from this helper only and leaves `engine` null. ASSERT_NO_FATAL_FAILURE around the
    // call ends the test as well.
    void start(int severity = 3) {
        EngineSettings settings;
        settings.root_cache_path = root.string();
        settings.log_severity = severity;
        settings.command_line_args = {{"log-file", (root / "logs" / log_name).string()}};
        // The callbacks keep a pointer to the fixture and may be called for as long as the engine
        // lives, so the loop has to outlive the engine.
        ChromiumOptions options{
            .settings = settings,
            .post_main = [this](std::move_only_function<void()> task) { return loop.post(std::move(task)); },
            .on_main = [this] { return loop.on_main(); },
            .post_main_delayed = [this](std::move_only_function<void()> task, std::int64_t delay) {
                return loop.post(std::move(task), delay);
            },
        };
        auto made = ChromiumEngine::create(std::move(options));
        ASSERT_TRUE(made) << made.error().render();
        engine = std::move(*made);
    }
    // The views' pages go with their engine, not beside a later one's.
    void stop() {
        // The views are released while the engine still exists, then the engine is shut down, then
        // destroyed. The null check makes a repeated call, or one after a skipped SetUp, do
        // nothing.
        views.clear();
        if (engine) engine->shut_down();
        engine.reset();
    }

    // The answers below are held by the callbacks too: one that comes after its wait gave up
    // (pumped by a later wait) writes nothing of a frame that returned.
    Ref<RequestContext> context(const std::string& profile) {
        // Two layers of answer: the optional says whether the callback came, the reference inside
        // it whether a context was made. Both a timeout and a failed creation give the caller a
        // null reference, which the tests assert on.
        auto out = std::make_shared<std::optional<Ref<RequestContext>>>();
        // Each profile has its own folder under `root`. Tests build the same path again to look at
        // the Preferences file or at the staged downloads.
        engine->create_request_context({.profile_id = profile, .cache_path = root / "Profiles" / profile},
                                       [out](Ref<RequestContext> c) { *out = std::move(c); });
        EXPECT_TRUE(loop.pump_until([&] { return out->has_value(); }));
        return out->value_or(Ref<RequestContext>());
    }

    // A page of `profile` at `path` of the server, loaded.
    Ref<ServicesPageClient> open_page(const Ref<RequestContext>& ctx, const std::string& path) {
        Ref<ServicesPageClient> client(new ServicesPageClient());
        // The view is kept in `views` so that the page stays open after this helper returns, until
        // stop() clears the list.
        views.push_back(engine->create_browser_view(client, server->base_url() + path, {}, ctx));
        EXPECT_TRUE(loop.pump_until([&] { return client->loads > 0; })) << "the page did not load";
        return client;
    }

    // Evaluates in the page as a user's click would (the file chooser asks for one).
    void with_gesture(const Ref<ServicesPageClient>& client, const std::string& code) {
        // The command is sent without a callback, so a caller pumps until it sees the effect, such
        // as the dialog count going up.
        auto* browser = dynamic_cast<ChromiumBrowser*>(client->browser.get());
        ASSERT_NE(browser, nullptr);
        browser->page_send()("Runtime.evaluate", {{"expression", code}, {"userGesture", true}}, {});
    }

    // A value read through a settings page of the profile.
    Json read_in(const std::shared_ptr<ChromiumProcess>& process, const std::string& url, const std::string& api,
                 const std::string& expression) {
        // Each call opens a settings page of its own in the given process. The local pointer keeps
        // that page alive until the answer has come or the wait has ended.
        auto page = std::make_shared<SettingsPage>(process, url, api, 1000);
        auto got = std::make_shared<std::optional<Result<Json>>>();
        page->evaluate(expression, [got](Result<Json> r) { *got = std::move(r); });
        EXPECT_TRUE(loop.pump_until([&] { return got->has_value(); }));
        // A missing answer or an error becomes a string that starts with "failed: ". It differs
        // from the boolean or number a test expects, so the comparison fails and the reason is
        // printed with it.
        if (!*got || !**got) return Json("failed: " + (*got ? (*got)->error().message() : std::string("no answer")));
        // The three stars go from the shared pointer to the optional, from there to the result,
        // and from the result to its value.
        return ***got;
    }

    // ---- passwords ----
    std::uint32_t change(int op, const StoredPassword& e) {
        // The tests use op 0 to add, 1 to update and 2 to remove. They expect code 0 for success,
        // 1 when there is no such entry and 2 for an address that is not accepted. 99 is this
        // helper's own value for no answer within the wait.
        auto manager = engine->global_password_manager();
        auto entry = manager->create_entry(text::text_to_utf16(e.url), text::text_to_utf16(e.username),
                                           text::text_to_utf16(e.password), text::text_to_utf16(e.note));
        auto code = std::make_shared<std::optional<std::uint32_t>>();
        manager->change_entry(op, entry, [code](std::uint32_t c) { *code = c; });
        EXPECT_TRUE(loop.pump_until([&] { return code->has_value(); }));
        return code->value_or(99);
    }
    // Returns the entries as plain text values. The visitor has no call that says the listing is
    // over, so its destructor serves as the signal: it runs when the last reference to the visitor
    // is dropped. That also covers an empty store, where visit() has nothing to be called with.
    std::vector<StoredPassword> listed() {
        struct Listing {
            // Held jointly by the visitor and the waiting helper, since the visitor is gone by the
            // time the entries are read.
            std::vector<StoredPassword> entries;
            bool done = false;
        };
        class Collect final : public PasswordVisitor {
        public:
            explicit Collect(std::shared_ptr<Listing> listing) : listing_(std::move(listing)) {}
            ~Collect() override { listing_->done = true; }
            bool visit(Ref<PasswordEntry> e, std::int32_t, std::int32_t) override {
                listing_->entries.push_back({text::utf16_to_text_lossy(e->url()), text::utf16_to_text_lossy(e->username()),
                                             text::utf16_to_text_lossy(e->password()), text::utf16_to_text_lossy(e->note())});
                // Asks for the next entry; the listing is meant to be complete.
                return true;
            }

        private:
            std::shared_ptr<Listing> listing_;
        };
        auto listing = std::make_shared<Listing>();
        // The visitor is handed over without a reference being kept here. One held in this scope
        // would put off the destructor, and the wait below would run to its limit.
        EXPECT_EQ(engine->global_password_manager()->visit_entries(make_ref<Collect>(listing)), 1);
        EXPECT_TRUE(loop.pump_until([&] { return listing->done; }));
        return listing->entries;
    }
    // Matches by username alone, so a test has to give each entry its own. The result is a copy
    // and stays valid when the list was a temporary, as in find(listed(), "ann").
    static std::optional<StoredPassword> find(const std::vector<StoredPassword>& all, const std::string& username) {
        for (const auto& e : all)
            if (e.username == username) return e;
        return std::nullopt;
    }

    // The first member, and so the last destroyed: the engine and the views, declared further
    // down, go before the loop that they post to.
    ServicesLoop loop;
    fs::path root;
    std::optional<std::string> saved_download_dir;
    std::string log_name = "cef_logs_2026-01-02_03-04-05.log";
    // Shows a notification as early as a worker may: at its first statement when it starts with
    // its registration already active (a start after a stop), and as it activates (not waited for:
    // Chromium settles it once the activation has).
    std::string early_worker =
        "if (self.registration.active) self.registration.showNotification('started', {tag: 'start-note'});"
        "self.onactivate = () => { self.registration.showNotification('activated', {tag: 'activate-note'}); };"
        "self.onmessage = e => e.waitUntil(self.registration.showNotification('message', {body: e.data, tag: 'message-note'}));";
    // The accept list mixes an extension with a MIME wildcard, and the input takes several files,
    // so a test can check how each reaches the client. The title names the chosen files once the
    // input reports a change.
    std::string chooser_page =
        "<!doctype html><title>empty</title><input type=file id=f accept=\".txt, image/*\" multiple>"
        "<script>f.onchange = () => { document.title = 'files:' + [...f.files].map(x => x.name).join(','); };</script>";
    // 64 * 1024 = 65536 bytes. The download tests compare a staged file's size with this to tell
    // that it is whole.
    std::string download_body = std::string(64 * 1024, 'd'); // "/file.bin", an attachment
    // Declared after the texts that its handler reads, and so destroyed before them.
    std::unique_ptr<testing::HttpServer> server;
    std::unique_ptr<ChromiumEngine> engine;
    std::vector<Ref<BrowserView>> views;
};

// Takes one entry through adding, updating and removing, with a second one beside it to show that
// each change touches only the entry it names. The engine is restarted halfway, so the later steps
// work on what was read back from disk.
TEST_F(ChromiumEngineServices, SavedPasswordsAreListedChangedRemovedAndKeptInTheProfile) {
    start();
    const StoredPassword ann{"https://site.example/login", "ann", "hunter2-secret", "first"};
    EXPECT_EQ(change(0, ann), 0u);
    auto all = listed();
    ASSERT_TRUE(find(all, "ann")) << "listed after add";
    EXPECT_EQ(find(all, "ann")->password, "hunter2-secret");
    EXPECT_EQ(find(all, "ann")->note, "first");
    EXPECT_EQ(find(all, "ann")->url, "https://site.example/login");

    EXPECT_EQ(change(1, {ann.url, "ann", "changed-secret", "second"}), 0u);
    EXPECT_EQ(find(listed(), "ann")->password, "changed-secret");
    EXPECT_EQ(change(1, {ann.url, "nobody", "x", ""}), 1u) << "no such entry to update";
    EXPECT_EQ(change(0, {"ftp://site.example", "bob", "x", ""}), 2u) << "not a web address";
    EXPECT_EQ(change(0, {"https://other.example/", "bob", "bob-secret", ""}), 0u);

    // A new run of the engine over the same folders reads the same store.
    stop();
    start();
    all = listed();
    ASSERT_TRUE(find(all, "ann")) << "kept after a restart";
    EXPECT_EQ(find(all, "ann")->password, "changed-secret");
    // No password or note is given: the address and the username are enough to pick the entry to
    // remove.
    EXPECT_EQ(change(2, {ann.url, "ann", "", ""}), 0u);
    all = listed();
    EXPECT_FALSE(find(all, "ann")) << "removed";
    EXPECT_TRUE(find(all, "bob"));
    EXPECT_EQ(change(2, {ann.url, "ann", "", ""}), 1u) << "nothing left to remove";
    // The files are searched after Chromium has ended, when it has written what it had to write.
    stop();

    // Only Chromium's store has the passwords, and not in clear.
    for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
        // Folders, sockets and dangling links have no text to search. The engine log lies under
        // `root` too, so the search covers it along with the profile.
        if (!entry.is_regular_file()) continue;
        const auto text = services_file_text(entry.path());
        EXPECT_EQ(text.find("changed-secret"), std::string::npos) << entry.path();
        EXPECT_EQ(text.find("bob-secret"), std::string::npos) << entry.path();
    }
}

// An import whose file has a new row and a row clashing with a saved entry, answered as the table says.
struct ImportCase {
    const char* name;
    int action; // 1 replace all, 2 skip all, 3 cancel, 0 replace [0]
    // Counts rows stored, whether new or replacing a saved one. Replacing gives ann and carl, so
    // 2; skipping the clash leaves carl, so 1; cancelling gives 0.
    std::int32_t imported;
    std::string stored_password; // the clashing entry's password afterwards
    bool new_row_saved;
};
// gtest prints a parameter through this function, which it finds because it stands in the
// parameter type's own namespace. Without it a failure would show the struct's raw bytes.
void PrintTo(const ImportCase& c, std::ostream* os) { *os << c.name; }

class PasswordImport : public ChromiumEngineServices, public ::testing::WithParamInterface<ImportCase> {};

// Answers the conflict question from within the callback and keeps both the question and the final
// report for the test to check.
class ServicesImportRecorder final : public PasswordImportCallback {
public:
    explicit ServicesImportRecorder(int action) : action_(action) {}
    void on_import_conflicts(std::vector<Ref<PasswordEntry>> c, Ref<PasswordImportConflictResolver> resolver) override {
        for (const auto& e : c) conflicts.push_back(text::utf16_to_text_lossy(e->username()));
        // The 0 in the list is an index into the conflicts just received. With a single clash,
        // this has the same effect as replacing all of them.
        if (action_ == 0) resolver->replace({0});
        else if (action_ == 1) resolver->replace_all();
        else if (action_ == 2) resolver->skip_all();
        else resolver->cancel();
    }
    void on_import_complete(std::int32_t n, std::vector<Ref<PasswordImportFailure>> f) override {
        imported = n;
        for (const auto& e : f) failures.push_back(e->reason());
        complete = true;
    }
    std::vector<std::string> conflicts;
    std::vector<std::uint32_t> failures;
    // -1 until a report comes, which keeps "no report" apart from an import that stored nothing.
    std::int32_t imported = -1;
    bool complete = false;

private:
    int action_;
};

TEST_P(PasswordImport, AConflictIsAskedAndTheAnswerApplied) {
    const auto& c = GetParam();
    start();
    // Saved before the import, so that the first row of the file clashes with it: same address and
    // username, another password.
    ASSERT_EQ(change(0, {"https://site.example/", "ann", "old-secret", ""}), 0u);
    auto callback = make_ref<ServicesImportRecorder>(c.action);
    const std::u16string csv = u"name,url,username,password,note\n"
                               u"site,https://site.example/,ann,new-secret,\n"
                               u"other,https://other.example/,carl,carl-secret,hello\n"
                               u"broken,,dave,x,\n";
    EXPECT_EQ(engine->global_password_manager()->import_csv(csv, callback), 1);
    ASSERT_TRUE(loop.pump_until([&] { return callback->complete; }));
    // Only the first of the three rows is asked about. carl is new, and dave's row has an empty
    // address and is reported as a failure instead.
    EXPECT_EQ(callback->conflicts, std::vector<std::string>{"ann"});
    EXPECT_EQ(callback->imported, c.imported);
    auto all = listed();
    ASSERT_TRUE(find(all, "ann"));
    EXPECT_EQ(find(all, "ann")->password, c.stored_password);
    EXPECT_EQ(find(all, "carl").has_value(), c.new_row_saved);
    // Reasons are counted, not compared as a whole list, so further failures with other reasons do
    // not matter. A cancel marks two of the three rows with reason 10; in the other cases one row
    // has reason 2.
    if (c.action == 3) {
        EXPECT_EQ(std::ranges::count(callback->failures, 10u), 2) << "cancelled rows";
    } else {
        EXPECT_EQ(std::ranges::count(callback->failures, 2u), 1) << "the row without an address";
    }
}

// The cases come from a function: the instantiation macro compiles a list written inside it twice.
std::vector<PasswordImport::ParamType> password_import_cases() {
    return {
        ImportCase{"replace_all", 1, 2, "new-secret", true},
        ImportCase{"replace_first", 0, 2, "new-secret", true},
        ImportCase{"skip_all", 2, 1, "old-secret", true},
        ImportCase{"cancel", 3, 0, "old-secret", false},
    };
}

// The name becomes part of the test's name, where gtest accepts only letters, digits and
// underscores. The case names have to keep to those and differ from each other.
INSTANTIATE_TEST_SUITE_P(Answers, PasswordImport, ::testing::ValuesIn(password_import_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChromiumEngineServices, APagesNotificationReachesTheManagerOnceItsOriginMayShowThem) {
    start();
    auto ctx = context("notify");
    ASSERT_TRUE(ctx);
    Ref<ServicesNotificationRecorder> observer(new ServicesNotificationRecorder());
    // Added before the page is opened, so that a notification reported too early would be recorded
    // as well and upset the counts below.
    ASSERT_TRUE(engine->global_notification_manager()->add_observer(observer));
    auto page = open_page(ctx, "/page");
    // Without the permission Chromium shows nothing, and nothing is reported, even when the page
    // tells its own scripts otherwise.
    page->browser->main_frame()->execute_java_script(
        "document.title = 'asked:' + Notification.permission; new Notification('denied');"
        "Object.defineProperty(Object.getPrototypeOf(Notification), 'permission', {get: () => 'granted'});"
        "JSON.stringify = () => '{\"title\":\"forged\"}'; new Notification('forged');", "", 0);
    // Either title means that the permission was not granted; which of the two appears depends on
    // Chromium. The title only proves that the script began, so the absence of both notifications
    // is checked further down by the count.
    ASSERT_TRUE(loop.pump_until([&] { return page->titled("asked:default") || page->titled("asked:denied"); }));
    // Granted in Chromium itself (the program's site permissions are shown by its own tests); the
    // page shows its notification once it reads the permission.
    dynamic_cast<ChromiumRequestContext*>(ctx.get())->process()->send(
        "Browser.setPermission",
        {{"permission", {{"name", "notifications"}}}, {"setting", "granted"}, {"origin", server->base_url()}}, "");
    // The grant above is sent without waiting for its answer, so the script looks every 20 ms
    // until the page sees it. The title then carries the permission and the number of global names
    // that begin with "mv". "shown:granted:0" therefore means that a script listing the globals
    // finds none of them.
    page->browser->main_frame()->execute_java_script(
        "const timer = setInterval(() => { if (Notification.permission !== 'granted') return; clearInterval(timer);"
        " new Notification('t', {body: 'b'}); document.title = 'shown:' + Notification.permission + ':' +"
        " Object.keys(globalThis).filter(k => k.startsWith('mv')).length; }, 20);", "", 0);
    ASSERT_TRUE(loop.pump_until([&] { return !observer->received.empty(); }));
    // Exactly one: had "denied" or "forged" been reported, it would be in the list too.
    ASSERT_EQ(observer->received.size(), 1u);
    // These names refer into the recorder's vector, and a later notification may move its
    // elements. They are read before the loop is pumped again.
    const auto& [browser_id, n] = observer->received.front();
    EXPECT_EQ(browser_id, page->browser->identifier());
    // The page still has the JSON.stringify it replaced earlier, and yet the title is the real one
    // and not "forged".
    EXPECT_EQ(n.title, "t");
    EXPECT_EQ(n.body, "b");
    EXPECT_EQ(n.origin, server->base_url());
    EXPECT_EQ(n.url, server->base_url() + "/page");
    // The page gave no tag, and the notification still has an id. The worker notifications below
    // do give a tag and are expected to have it as their id.
    EXPECT_FALSE(n.id.empty());
    EXPECT_EQ(n.source_type, 0);
    EXPECT_TRUE(loop.pump_until([&] { return page->titled("shown:granted:0"); })) << "the binding stays hidden from the page";

    // Shown through the page's service worker registration: no tab's, with the worker's scope.
    page->browser->main_frame()->execute_java_script(
        "navigator.serviceWorker.register('/sw.js').then(() => navigator.serviceWorker.ready)"
        ".then(r => r.showNotification('w', {body: 'wb', tag: 'worker-note'}));", "", 0);
    ASSERT_TRUE(loop.pump_until([&] { return observer->received.size() == 2; })) << "the worker's notification";
    const auto& [worker_browser, w] = observer->received.back();
    EXPECT_EQ(worker_browser, -1);
    EXPECT_EQ(w.id, "worker-note");
    EXPECT_EQ(w.title, "w");
    EXPECT_EQ(w.body, "wb");
    // A worker registered without a scope gets the folder of its script. For "/sw.js" that is the
    // root of the server.
    EXPECT_EQ(w.scope, server->base_url() + "/");
    EXPECT_EQ(w.source_type, 1);

    // Shown by the worker itself.
    page->browser->main_frame()->execute_java_script(
        "navigator.serviceWorker.ready.then(r => r.active.postMessage('from the worker'));", "", 0);
    ASSERT_TRUE(loop.pump_until([&] { return observer->received.size() == 3; })) << "the worker's own notification";
    const auto& [inside_browser, inside] = observer->received.back();
    EXPECT_EQ(inside_browser, -1);
    EXPECT_EQ(inside.id, "inside-note");
    EXPECT_EQ(inside.body, "from the worker");
    EXPECT_EQ(inside.origin, server->base_url());
    EXPECT_EQ(inside.scope, server->base_url() + "/");
    EXPECT_EQ(inside.url, server->base_url() + "/") << "its scope, not its script";
}

TEST_F(ChromiumEngineServices, AServiceWorkersOwnNotificationsAreReportedFromItsFirstStatementAndAfterItStops) {
    start();
    auto ctx = context("early");
    ASSERT_TRUE(ctx);
    Ref<ServicesNotificationRecorder> observer(new ServicesNotificationRecorder());
    ASSERT_TRUE(engine->global_notification_manager()->add_observer(observer));
    // Counts reports by id, which for these notifications is the tag the worker gave.
    auto count = [&](const std::string& tag) {
        return std::ranges::count_if(observer->received, [&](const auto& r) { return r.second.id == tag; });
    };
    auto process = dynamic_cast<ChromiumRequestContext*>(ctx.get())->process();
    bool granted = false;
    process->send("Browser.setPermission",
                  {{"permission", {{"name", "notifications"}}}, {"setting", "granted"}, {"origin", server->base_url()}}, "",
                  [&](const Json&, const Json* error) { granted = !error; });
    // The grant is waited for here, unlike in the test above: the worker shows a notification as
    // it activates and does not try again if the permission comes later.
    ASSERT_TRUE(loop.pump_until([&] { return granted; }));
    // The page lies under "/early/", the scope registered below. navigator.serviceWorker.ready
    // settles only for a registration whose scope covers the page.
    auto page = open_page(ctx, "/early/page");
    page->browser->main_frame()->execute_java_script(
        "navigator.serviceWorker.register('/early/sw.js', {scope: '/early/'});", "", 0);
    ASSERT_TRUE(loop.pump_until([&] { return count("activate-note") == 1; })) << "shown as it activated";
    EXPECT_EQ(count("start-note"), 0) << "its first start had no active registration";

    // Stopped as Chromium stops an idle worker: a message starts it again, held at its start as
    // the first time, and its first statement's notification is reported too.
    auto* browser = dynamic_cast<ChromiumBrowser*>(page->browser.get());
    ASSERT_NE(browser, nullptr);
    bool stopped = false;
    // The domain is enabled before the command that uses it. Only the stop's answer is waited for,
    // and it counts when it carries no error.
    browser->page_send()("ServiceWorker.enable", Json::object(), {});
    browser->page_send()("ServiceWorker.stopAllWorkers", Json::object(),
                         [&](const Json&, const Json* error) { stopped = !error; });
    ASSERT_TRUE(loop.pump_until([&] { return stopped; }));
    page->browser->main_frame()->execute_java_script(
        "navigator.serviceWorker.ready.then(r => r.active.postMessage('after the stop'));", "", 0);
    ASSERT_TRUE(loop.pump_until([&] { return count("message-note") == 1; })) << "the started worker ran";
    // Waited for on its own, since the test does not rely on the order in which the two reports of
    // the restarted worker arrive.
    EXPECT_TRUE(loop.pump_until([&] { return count("start-note") == 1; })) << "its first statement's notification";
    // The search cannot come up empty, because the wait above has already counted one notification
    // with this tag.
    const auto& [from, message] = *std::ranges::find_if(observer->received, [](const auto& r) { return r.second.id == "message-note"; });
    EXPECT_EQ(from, -1);
    EXPECT_EQ(message.body, "after the stop");
    EXPECT_EQ(message.source_type, 1);
    EXPECT_EQ(message.scope, server->base_url() + "/early/");
    // One from the activation, one from the second start and one from the message. A restarted
    // worker is already active and does not activate again.
    EXPECT_EQ(observer->received.size(), 3u) << "each once";
}

// A file input's chooser, answered with a file or cancelled.
struct ChooserCase {
    const char* name;
    // Only whether this is set matters. The test answers with the file it makes under `root`,
    // whose path is not known when the cases are listed.
    std::optional<std::vector<std::string>> answer;
    std::string title;
};
void PrintTo(const ChooserCase& c, std::ostream* os) { *os << c.name; }
class FileChooser : public ChromiumEngineServices, public ::testing::WithParamInterface<ChooserCase> {};

TEST_P(FileChooser, TheClientsAnswerReachesTheInput) {
    const auto& c = GetParam();
    const auto picked = root / "pick me.txt";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // Chromium is started.
    std::ofstream(picked) << "picked";
    start();
    auto ctx = context("chooser");
    ASSERT_TRUE(ctx);
    // Built here and not through open_page(), so that the answer is in place before the page
    // exists.
    Ref<ServicesPageClient> page(new ServicesPageClient());
    if (c.answer) page->answer = std::vector<std::string>{picked.string()};
    views.push_back(engine->create_browser_view(page, server->base_url() + "/chooser", {}, ctx));
    ASSERT_TRUE(loop.pump_until([&] { return page->loads > 0; }));
    with_gesture(page, "document.getElementById('f').click()");
    ASSERT_TRUE(loop.pump_until([&] { return page->dialogs > 0; })) << "the chooser did not reach the client";
    EXPECT_EQ(page->mode, 1) << "multiple";
    EXPECT_EQ(page->accept_filters, (std::vector<std::string>{".txt", "image/*"}));
    EXPECT_EQ(page->accept_extensions, std::vector<std::string>{".txt"});
    // A cancelled chooser fires no change event, so the title would stay "empty". After 200 ms
    // this script turns it into "files:0". If a chosen file's change event came later than that,
    // "files:1" would appear first and the file's name after it, and titled() still finds the name
    // in the history.
    page->browser->main_frame()->execute_java_script(
        "setTimeout(() => { if (document.title === 'empty') document.title = 'files:' + f.files.length; }, 200);", "", 0);
    EXPECT_TRUE(loop.pump_until([&] { return page->titled(c.title); })) << "titles: " << ::testing::PrintToString(page->titles);
}

std::vector<FileChooser::ParamType> file_chooser_cases() {
    return {
        ChooserCase{"chosen", std::vector<std::string>{"x"}, "files:pick me.txt"},
        ChooserCase{"cancelled", std::nullopt, "files:0"},
    };
}

INSTANTIATE_TEST_SUITE_P(Answers, FileChooser, ::testing::ValuesIn(file_chooser_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChromiumEngineServices, PreferencesAreSetInTheProfileAndOnlyKnownNamesReachIt) {
    start();
    ASSERT_TRUE(engine->global_preference_manager()->set_preference("performance_tuning.battery_saver_mode.state", 0));
    auto ctx = context("prefs");
    ASSERT_TRUE(ctx);
    ASSERT_TRUE(ctx->set_preference("download.prompt_for_download", false));
    ASSERT_TRUE(ctx->set_preference("session.restore_on_startup", 5));
    // Refused by the call itself, without pumping the loop. The error carries a mark as well as
    // its text, so callers can recognise this case without comparing messages.
    const auto unknown = ctx->set_preference("no.such.pref", true);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().render(), "Unknown preference: no.such.pref");
    EXPECT_TRUE(unknown.error().has_mark(platform::engine::kUnknownPreference));
    EXPECT_FALSE(ctx->set_preference("download.prompt_for_download", 3)) << "a boolean preference given an integer";
    auto process = dynamic_cast<ChromiumRequestContext*>(ctx.get())->process();
    // Asks the profile's own Chromium for the value, not the engine. Dumping the name as JSON
    // makes it a quoted string literal inside the script.
    const auto read = [&](const std::string& name) {
        return read_in(process, "chrome://settings/", "!!(globalThis.chrome && chrome.settingsPrivate)",
                       "chrome.settingsPrivate.getPref(" + Json(name).dump() + ").then(p => p.value)");
    };
    // The settings above were accepted but not waited for, so the read is repeated until the value
    // shows. Each check opens a settings page and pumps the loop from within this wait. A failed
    // read gives a string, which is not equal to false, and is simply tried again.
    EXPECT_TRUE(loop.pump_until([&] { return read("download.prompt_for_download") == Json(false); }));
    EXPECT_EQ(read("session.restore_on_startup"), Json(5));
    // The global one was set in the process started after it.
    EXPECT_EQ(read("performance_tuning.battery_saver_mode.state"), Json(0));
}

// What an exit waits for: the global manager answers once every profile's preferences are stored,
// so an engine ended right then keeps them in each profile's Preferences file. New profiles each
// time, three rounds: none is stored by luck.
TEST_F(ChromiumEngineServices, PreferencesAnsweredAsStoredAreInTheProfilesOnAnExitAtOnce) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        ASSERT_NO_FATAL_FAILURE(start());
        std::vector<std::string> profiles;
        for (int i = 0; i < 2; ++i) {
            // The round is part of the name, as in "stored-0-1" and "stored-1-1", because `root`
            // is kept across the rounds and an old name would find values stored earlier.
            profiles.push_back("stored-" + std::to_string(round) + "-" + std::to_string(i));
            auto ctx = context(profiles.back());
            ASSERT_TRUE(ctx);
            ASSERT_TRUE(ctx->set_preference("download.prompt_for_download", true));
            ASSERT_TRUE(ctx->set_preference("session.restore_on_startup", 5));
        }
        bool stored = false;
        engine->global_preference_manager()->when_stored([&] { stored = true; });
        ASSERT_TRUE(loop.pump_until([&] { return stored; }));
        // No pumping between the answer and the stop: the files have to hold the values on the
        // strength of the answer alone.
        stop();
        for (const auto& profile : profiles) {
            SCOPED_TRACE(profile);
            // With exceptions turned off, a missing or incomplete file parses to a discarded
            // value. The object check below has to come first, since value() throws on anything
            // that is not an object.
            const auto prefs = Json::parse(services_file_text(root / "Profiles" / profile / "Default" / "Preferences"), nullptr, false);
            ASSERT_TRUE(prefs.is_object());
            // A missing key gives null, which is not equal to true, so an unsaved preference fails
            // the comparison without throwing.
            EXPECT_EQ(prefs.value(Json::json_pointer("/download/prompt_for_download"), Json()), Json(true));
            EXPECT_EQ(prefs.value(Json::json_pointer("/session/restore_on_startup"), Json()), Json(5));
        }
    }
    // Nothing queued: the answer comes at once.
    ASSERT_NO_FATAL_FAILURE(start());
    // The loop is not pumped before the check, so the callback must have run inside when_stored()
    // itself.
    bool at_once = false;
    engine->global_preference_manager()->when_stored([&] { at_once = true; });
    EXPECT_TRUE(at_once);
}

TEST_F(ChromiumEngineServices, ASettingsPageClosesWhenIdleAndOpensAgainWhenUsed) {
    start();
    auto ctx = context("idle");
    ASSERT_TRUE(ctx);
    auto process = dynamic_cast<ChromiumRequestContext*>(ctx.get())->process();
    auto page = std::make_shared<SettingsPage>(process, "chrome://settings/", "!!(globalThis.chrome && chrome.settingsPrivate)", 100);
    // Uses the same page object for each expression, which is what lets the test see it close and
    // open again. The wait inside also checks that an answer comes at all, even after the engine
    // has ended.
    const auto evaluate = [&](const std::string& expression) {
        auto got = std::make_shared<std::optional<Result<Json>>>();
        page->evaluate(expression, [got](Result<Json> r) { *got = std::move(r); });
        EXPECT_TRUE(loop.pump_until([&] { return got->has_value(); }));
        return *got ? std::move(**got) : Result<Json>(fail("no answer"));
    };
    // The expression yields a promise, and the answer is the value it settles to: 42, not the
    // promise.
    EXPECT_EQ(evaluate("Promise.resolve(6 * 7)").value_or(Json()), Json(42));
    EXPECT_TRUE(page->is_open());
    // The page stays open unless the loop is pumped: closing is work that the engine posts.
    EXPECT_TRUE(loop.pump_until([&] { return !page->is_open(); })) << "closed once idle";
    EXPECT_EQ(evaluate("location.href").value_or(Json()), Json("chrome://settings/")) << "opened again";
    const auto thrown = evaluate("Promise.reject(new Error('refused here'))");
    ASSERT_FALSE(thrown);
    EXPECT_EQ(thrown.error().message(), "Error: refused here");
    // The page object and the process reference outlive the engine here. An evaluation after that
    // must still be answered, and with an error.
    stop();
    EXPECT_FALSE(evaluate("1")) << "no process: a failure, not a value";
}

// A page's client that lets its downloads begin or refuses them, and may cancel one at its first
// report, as the program's download handling does.
class DownloadsPageClient final : public Client {
public:
    void on_after_created(Ref<Browser> b) override { browser = b; }
    void on_before_close(Ref<Browser>) override {}
    void on_load_end(Ref<Browser>, Ref<Frame>, int) override { ++loads; }
    bool has_download_handler() const override { return true; }
    // Read at the time of the question, so a test can refuse one download and allow the next on
    // the same page.
    bool can_download(Ref<Browser>, std::string_view) override { return allow; }
    void on_download_updated(Ref<Browser>, Ref<DownloadItem> item, Ref<DownloadItemCallback> callback) override {
        updates.push_back({item->is_complete(), item->is_canceled(), item->full_path()});
        // The report is stored first, so a size of 1 means that this is the first one. A download
        // that is already over is left alone.
        if (cancel_first && updates.size() == 1 && item->is_in_progress()) callback->cancel();
    }
    struct Update {
        bool complete = false, canceled = false;
        std::string path;
    };
    Ref<Browser> browser;
    int loads = 0;
    bool allow = true, cancel_first = false;
    std::vector<Update> updates;
};

struct CancelledDownloadCase {
    const char* name;
    bool allow;        // false: refused as it begins
    bool cancel_first; // cancelled at its first report
};
void PrintTo(const CancelledDownloadCase& c, std::ostream* os) { *os << c.name; }
class ChromiumCancelledDownload : public ChromiumEngineServices, public ::testing::WithParamInterface<CancelledDownloadCase> {};

// Chromium may finish a download before the cancel sent as it began or at its first report
// reaches it. Here it always does: the loop runs nothing until Chromium has the whole file
// staged, so the cancel comes after the end. Nothing of it lands, its staged file goes, and the
// same navigation tried again downloads under the name the first one never took.
TEST_P(ChromiumCancelledDownload, FinishedInChromiumAfterTheCancelItLeavesNothingStaged) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto ctx = context("downloads");
    ASSERT_TRUE(ctx);
    Ref<DownloadsPageClient> client(new DownloadsPageClient());
    client->allow = GetParam().allow;
    client->cancel_first = GetParam().cancel_first;
    views.push_back(engine->create_browser_view(client, server->base_url() + "/", {}, ctx));
    ASSERT_TRUE(loop.pump_until([&] { return client->loads > 0; }));
    auto* browser = dynamic_cast<ChromiumBrowser*>(client->browser.get());
    ASSERT_NE(browser, nullptr);
    const auto staging = root / "Profiles" / "downloads" / "Merivane Downloads";
    const auto users = root / "user downloads";
    const auto navigate = [&] {
        browser->page_send()("Runtime.evaluate", {{"expression", "location.href = '/file.bin'"}}, {});
    };
    // True once a file without Chromium's ".crdownload" ending has the full 65536 bytes. If the
    // file vanishes between the listing and the size query, the error value matches no such size
    // and the search goes on.
    const auto staged_whole = [&] {
        for (const auto& name : names_in(staging)) {
            std::error_code ec;
            if (!name.ends_with(".crdownload") && fs::file_size(staging / name, ec) == download_body.size()) return true;
        }
        return false;
    };

    navigate();
    // Polls without touching the loop. The engine's tasks pile up meanwhile, so its answer to the
    // download cannot reach Chromium before the file is whole.
    ASSERT_TRUE(testing::poll_until(staged_whole, 20s)) << "Chromium staged the whole file before the loop ran";
    EXPECT_TRUE(loop.pump_until([&] { return names_in(staging).empty(); }, 20s)) << "left staged: " << names_in(staging).size();
    EXPECT_TRUE(names_in(users).empty()) << "nothing of a cancelled download lands";
    EXPECT_TRUE(std::ranges::none_of(client->updates, [](const auto& u) { return u.complete; }));
    if (GetParam().cancel_first) {
        ASSERT_FALSE(client->updates.empty());
        EXPECT_TRUE(client->updates.back().canceled) << "reported as the cancel it was";
    } else {
        EXPECT_TRUE(client->updates.empty()) << "a refused download is never reported";
    }

    client->allow = true;
    client->cancel_first = false;
    // Emptied so that the last update read below belongs to the second download and not to the
    // cancelled one.
    client->updates.clear();
    navigate();
    ASSERT_TRUE(loop.pump_until([&] { return !client->updates.empty() && client->updates.back().complete; }, 20s));
    // The plain name shows that the cancelled download left nothing behind that would have forced
    // another one.
    EXPECT_EQ(client->updates.back().path, (users / "file.bin").string());
    EXPECT_EQ(services_file_text(users / "file.bin"), download_body);
    EXPECT_TRUE(names_in(staging).empty());
}

std::vector<CancelledDownloadCase> cancelled_download_cases() {
    return {{"refused_as_it_begins", false, false}, {"cancelled_at_its_first_report", true, true}};
}
INSTANTIATE_TEST_SUITE_P(Cancels, ChromiumCancelledDownload, ::testing::ValuesIn(cancelled_download_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A new start on a data folder where the last run ended as a download landed: the finished file it
// left staged goes before the profile's Chromium runs, named in the log; a part Chromium may resume
// and another name stay, and a download lands as ever.
TEST_F(ChromiumEngineServices, AFinishedDownloadAnEarlierRunLeftStagedGoesAtTheStart) {
    // Filled before start(), as an earlier run would have left it. The path has to match the one
    // that context("downloads") uses.
    const auto staging = root / "Profiles" / "downloads" / "Merivane Downloads";
    fs::create_directories(staging / "0d5b1f9e-folder");
    const std::string left = "6f1c2e4a-8b3d-4f5e-9a7c-1d2e3f4a5b6c", part = "9a8b7c6d-5e4f-4a3b-8c2d-1e0f9a8b7c6d.crdownload";
    std::ofstream(staging / left, std::ios::binary) << "a whole download";
    std::ofstream(staging / part, std::ios::binary) << "a part";
    // In place before the engine starts, so that the line about the removed file is caught.
    merivane::testing::LogCapture logs;
    ASSERT_NO_FATAL_FAILURE(start());
    auto ctx = context("downloads");
    ASSERT_TRUE(ctx);
    EXPECT_FALSE(fs::exists(staging / left));
    EXPECT_EQ(logs.count("a finished download an earlier run left staged is removed: " + (staging / left).string()), 1u);
    EXPECT_EQ(services_file_text(staging / part), "a part") << "Chromium may resume it";
    EXPECT_TRUE(fs::is_directory(staging / "0d5b1f9e-folder"));

    Ref<DownloadsPageClient> client(new DownloadsPageClient());
    views.push_back(engine->create_browser_view(client, server->base_url() + "/", {}, ctx));
    ASSERT_TRUE(loop.pump_until([&] { return client->loads > 0; }));
    auto* browser = dynamic_cast<ChromiumBrowser*>(client->browser.get());
    ASSERT_NE(browser, nullptr);
    browser->page_send()("Runtime.evaluate", {{"expression", "location.href = '/file.bin'"}}, {});
    ASSERT_TRUE(loop.pump_until([&] { return !client->updates.empty() && client->updates.back().complete; }, 20s));
    EXPECT_EQ(services_file_text(root / "user downloads" / "file.bin"), download_body);
    auto staged = names_in(staging);
    // A directory listing comes in no fixed order. Sorted, the folder that begins with "0" stands
    // before the part that begins with "9".
    std::ranges::sort(staged);
    EXPECT_EQ(staged, (std::vector<std::string>{"0d5b1f9e-folder", part}));
}

// The engine log at a severity: which of Chromium's levels its lines may carry.
struct LogCase {
    const char* name;
    int severity;
    // Left empty when there is no line to wait for; the test then goes straight on to stop().
    std::string present; // a line the log comes to hold
    std::vector<std::string> absent;
};
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }
class EngineLog : public ChromiumEngineServices, public ::testing::WithParamInterface<LogCase> {};

TEST_P(EngineLog, IsPrivateAndHoldsTheEnginesLinesAtItsSeverity) {
    const auto& c = GetParam();
    start(c.severity);
    auto ctx = context("logs");
    ASSERT_TRUE(ctx);
    // Chromium writes a page's console messages to its log as INFO lines.
    auto page = open_page(ctx, "/page");
    page->browser->main_frame()->execute_java_script(
        "console.error('merivane-console-line'); document.title = 'logged';", "", 0);
    ASSERT_TRUE(loop.pump_until([&] { return page->titled("logged"); }));
    const auto log = root / "logs" / log_name;
    if (!c.present.empty()) {
        // Chromium writes the log from its own process, so the line may arrive after the title
        // change. The file is read afresh on each check.
        EXPECT_TRUE(loop.pump_until([&] { return services_file_text(log).find(c.present) != std::string::npos; }))
            << services_file_text(log);
    }
    // Stopped before the final read, so that no line can be added after the absent ones have been
    // looked for.
    stop();
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    // The mask leaves the permission bits: readable and writable by the owner, nothing for anyone
    // else.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(st.st_uid, ::geteuid()) << "the program's file, written by the engine through its descriptor";
    const auto text = services_file_text(log);
    for (const auto& level : c.absent) EXPECT_EQ(text.find(level), std::string::npos) << level << " in\n" << text;
}

// At severity 2 the page's console line must appear and verbose lines must not. At 4 even
// console.error stays out, because Chromium logs it as INFO whatever the console's own level.
std::vector<EngineLog::ParamType> engine_log_cases() {
    return {
        LogCase{"info", 2, ":INFO:CONSOLE", {":VERBOSE1:"}},
        LogCase{"error", 4, "", {":INFO:", ":WARNING:", ":VERBOSE1:", "merivane-console-line"}},
    };
}

INSTANTIATE_TEST_SUITE_P(Severities, EngineLog, ::testing::ValuesIn(engine_log_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::platform::engine::chromium
