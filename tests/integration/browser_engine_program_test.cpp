#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/inotify.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/page_server.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"
#include "testing/http_server.hpp"
#include "testing/poll.hpp"
#include "testing/profile_processes.hpp"

// The running program's tabs on Debian's Chromium, with a local server's pages: what the handlers
// report for links, frames, popups, errors and history; that hostile pages stay contained; and how
// downloads end.
namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
using framework::testing::WsClient;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;


// The display form of a loopback address with a plain path.
Json engine_presented(const std::string& url) {
    const auto path_at = url.find('/', url.find("//") + 2);
    const auto path = url.substr(path_at);
    return {{"origin", url.substr(0, path_at)}, {"encodedTail", path}, {"readableTail", path}};
}

class EngineProgram : public ProgramRootTest {
protected:
    EngineProgram() : ProgramRootTest("mv-engine-") {}

    void SetUp() override {
        ProgramRootTest::SetUp();
        if (::access("/usr/lib/chromium/chromium", X_OK) != 0) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
        server = std::make_unique<HttpServer>([this](const HttpServer::Received& r) { return serve(r); },
                                              HttpServer::Serving::thread_per_connection);
        downloads_dir = root / "xdg-downloads";
    }

    void TearDown() override {
        if (child) {
            child->signal(SIGTERM);
            child->wait(60s);
        }
        release.store(true);
        for (const auto& mount : mounts) ::umount2(mount.c_str(), MNT_DETACH);
        ProgramRootTest::TearDown();
    }

    HttpServer::Reply serve(const HttpServer::Received& r) {
        HttpServer::Reply reply;
        reply.headers = {{"Content-Type", "text/html"}};
        const auto path = r.target.substr(0, r.target.find('?'));
        if (auto it = pages.find(path); it != pages.end()) {
            reply.body = it->second;
        } else if (path == "/missing") {
            reply.status = 404;
            reply.body = "<!doctype html><title>missing</title>";
        } else if (path == "/cut") {
            // Half of what it announces, then the connection ends.
            reply.headers = {{"Content-Type", "application/octet-stream"}, {"Content-Disposition", "attachment; filename=cut.bin"}};
            reply.declared_length = 1 << 20;
            reply.stream = [](const std::function<bool(std::string_view)>& write) { write(std::string(100000, 'c')); };
            return reply;
        } else if (path == "/held" || path == "/big") {
            // /held sends a first part and waits for the test; /big sends 2 MiB at once.
            const bool held = path == "/held";
            reply.headers = {{"Content-Type", "application/octet-stream"},
                             {"Content-Disposition", held ? "attachment; filename=held.bin" : "attachment; filename=big.bin"}};
            reply.declared_length = 2 << 20;
            reply.stream = [this, held](const std::function<bool(std::string_view)>& write) {
                const std::string chunk(64 << 10, 'h');
                if (!write(chunk)) return;
                if (held) poll_until([&] { return release.load(); }, 60s);
                for (int i = 1; i < 32; ++i)
                    if (!write(chunk)) return;
            };
            return reply;
        } else if (path == "/bounce") {
            reply.status = 302;
            reply.headers = {{"Location", bounce_to}};
        } else if (path == "/named") {
            reply.headers = {{"Content-Type", "application/octet-stream"},
                             {"Content-Disposition", "attachment; filename=\"" + long_name + "\""}};
            reply.body = "named";
        } else {
            reply.body = "<!doctype html><title>page</title><p>" + r.target;
        }
        reply.declared_length = static_cast<long long>(reply.body.size());
        reply.stream = [body = reply.body](const std::function<bool(std::string_view)>& write) { write(body); };
        return reply;
    }

    void start() {
        auto environment = env();
        environment["XDG_DOWNLOAD_DIR"] = downloads_dir.string();
        child = std::make_unique<ChildProcess>(MERIVANE_BINARY, std::vector<std::string>{}, environment, root.string());
        auto window = first_window_line(*child, 30s);
        ASSERT_TRUE(window.has_value()) << child->stderr_text();
        own_origin = "http://127.0.0.1:" + std::to_string(window->port);
        auto connected = WsClient::connect(window->port, "/ipc?token=" + window->token);
        ASSERT_TRUE(connected.has_value()) << connected.error().render();
        ws = std::move(*connected);
    }

    Json invoke(const std::string& cmd, const Json& args) {
        const int id = ++next_id;
        EXPECT_TRUE(ws->send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()).has_value()) << cmd;
        auto reply = ws->read_until(
            [&](const Json& m) {
                if (m.contains("event")) events.push_back(m);
                return m.contains("id") && m["id"] == id;
            },
            30s);
        EXPECT_TRUE(reply.has_value()) << cmd << ": no reply";
        return reply ? *reply : Json::object();
    }

    // Reads until `done` holds over the events seen.
    bool await(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
        if (done()) return true;
        return ws->read_until(
                     [&](const Json& m) {
                         if (m.contains("event")) events.push_back(m);
                         return done();
                     },
                     timeout)
            .has_value();
    }

    // The data of every event of that name.
    std::vector<Json> data_of(std::string_view name) const {
        std::vector<Json> out;
        for (const auto& e : events)
            if (e["event"] == name && e.contains("payload")) out.push_back(e["payload"].value("data", Json()));
        return out;
    }
    bool seen(std::string_view name, const Json& data) const {
        return std::ranges::any_of(data_of(name), [&](const Json& d) { return d == data; });
    }
    bool await_event(std::string_view name, const Json& data, std::chrono::milliseconds timeout = 30s) {
        return await([&] { return seen(name, data); }, timeout);
    }

    std::string events_text() const {
        std::string out;
        for (const auto& e : events)
            if (e["event"] != "lang-change-event" && e["event"] != "browser-loading-event") out += e.dump().substr(0, 400) + "\n";
        return out;
    }

    // The program's log files, for a failure's message.
    std::string program_log() const {
        std::string out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root / "data" / "logs", ec)) {
            std::ifstream in(entry.path());
            out.append(std::istreambuf_iterator<char>(in), {});
        }
        return out;
    }

    Json create_tab(const std::string& id, const std::string& path) {
        return invoke("create_browser_tab", {{"id", id},
                                             {"url", page(path)},
                                             {"profileId", "default"},
                                             {"rect", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}},
                                             {"scrollPos", {{"x", 0}, {"y", 0}}}});
    }
    bool await_load(const std::string& id, const std::string& path, std::chrono::milliseconds timeout = 30s) {
        return await_event("end-load-event",
                           {{"id", id}, {"url", page(path)}, {"status_code", 200}, {"is_main_frame", true}}, timeout);
    }

    // Whether an event of that name and data came at `from` or later.
    bool seen_since(std::size_t from, std::string_view name, const Json& data) const {
        for (auto i = from; i < events.size(); ++i)
            if (events[i]["event"] == name && events[i].contains("payload") && events[i]["payload"].value("data", Json()) == data)
                return true;
        return false;
    }
    bool await_since(std::size_t from, std::string_view name, const Json& data) {
        return await([&] { return seen_since(from, name, data); });
    }
    static Json nav_state(const std::string& id, bool can_back, bool can_forward) {
        return {{"id", id}, {"is_loading", false}, {"can_back", can_back}, {"can_forward", can_forward}, {"popup_open", false}};
    }

    std::string page(const std::string& path) const { return server->base_url() + path; }
    std::size_t requests_starting(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& r : server->received()) n += r.target.starts_with(prefix) ? 1 : 0;
        return n;
    }

    std::map<std::string, std::string> pages;
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<ChildProcess> child;
    std::unique_ptr<WsClient> ws;
    std::vector<Json> events;
    std::string own_origin;
    std::string long_name;
    std::string bounce_to; // where "/bounce" redirects
    fs::path downloads_dir;
    std::vector<fs::path> mounts;
    std::atomic<bool> release{false};
    int next_id = 0;
};

TEST_F(EngineProgram, RealPagesAnswerAsTheHandlersSay) {
    pages["/first"] = "<!doctype html><title>first</title><p>first";
    pages["/second"] = "<!doctype html><title>second</title><p>second";
    pages["/link"] = "<!doctype html><title>link</title><a id=a href=/second>next</a><script>"
                     "addEventListener('load', () => document.getElementById('a').click())</script>";
    const auto refused = "http://127.0.0.1:" + std::to_string(refused_loopback_port()) + "/";
    pages["/framed"] = "<!doctype html><title>framed</title><iframe src=/inner></iframe><iframe src=/missing></iframe>"
                       "<iframe src=\"" + refused + "frame\"></iframe>";
    pages["/inner"] = "<!doctype html><title>inner</title><p>inner";
    pages["/pop"] = "<!doctype html><title>pop</title><script>window.open('/popped', 'x', 'width=300,height=200')</script>";
    pages["/popped"] = "<!doctype html><title>Popped title</title><p>popped";
    start();

    // One tab walks the table; each row's events are the handlers' payloads.
    ASSERT_EQ(create_tab("h1", "/first").value("ok", Json()), true);
    struct Row {
        std::string what;
        std::function<void()> act;
        std::string event;
        Json data;
    };
    const std::vector<Row> rows = {
        {"an address change has its presentation", [] {}, "address-change-event",
         {{"id", "h1"}, {"new_url", page("/first")}, {"presentation", engine_presented(page("/first"))}}},
        {"the first page cannot go back to the engine's blank page", [] {}, "nav-state-event",
         {{"id", "h1"}, {"is_loading", false}, {"can_back", false}, {"can_forward", false}, {"popup_open", false}}},
        {"loading reaches 100 percent", [] {}, "browser-loading-event", {{"id", "h1"}, {"percent", 100.0}}},
        {"a followed link is the tab's next address", [&] { invoke("edit_browser_link", {{"id", "h1"}, {"newUrl", page("/link")}}); },
         "address-change-event", {{"id", "h1"}, {"new_url", page("/second")}, {"presentation", engine_presented(page("/second"))}}},
        {"the page it left is behind it", [] {}, "nav-state-event",
         {{"id", "h1"}, {"is_loading", false}, {"can_back", true}, {"can_forward", false}, {"popup_open", false}}},
        {"back leads to the page before", [&] { invoke("go_back_page", {{"id", "h1"}}); }, "address-change-event",
         {{"id", "h1"}, {"new_url", page("/link")}, {"presentation", engine_presented(page("/link"))}}},
        {"a sub-frame's load end", [&] { invoke("edit_browser_link", {{"id", "h1"}, {"newUrl", page("/framed")}}); },
         "end-load-event", {{"id", "h1"}, {"url", page("/inner")}, {"status_code", 200}, {"is_main_frame", false}}},
        {"a sub-frame's status", [] {}, "end-load-event",
         {{"id", "h1"}, {"url", page("/missing")}, {"status_code", 404}, {"is_main_frame", false}}},
        {"a sub-frame's load error has no presentation", [] {}, "error-loading-event",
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
             invoke("open_browser_tab", {{"id", "h1"}});
             invoke("edit_browser_link", {{"id", "h1"}, {"newUrl", page("/pop")}});
         },
         "popup-header-event",
         {{"parent_id", "h1"}, {"active", true}, {"url", nullptr}, {"title", "Popped title"}, {"favicon_path", nullptr},
          {"presentation", nullptr}}},
    };
    // A missed row's wait leaves the socket unusable, so the rows after it stop there.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.act();
        ASSERT_TRUE(await_event(row.event, row.data)) << events_text() << program_log() << child->stderr_text();
    }
    EXPECT_EQ(requests_starting("/popped"), 1u);
    invoke("go_back_page", {{"id", "h1"}}); // closes the popup

    // Every show of a tab ends in a presented frame, also after another tab was made and shown.
    ASSERT_EQ(create_tab("h2", "/first").value("ok", Json()), true);
    ASSERT_TRUE(await_load("h2", "/first"));
    const auto presented = [&](const std::string& id) {
        return static_cast<std::size_t>(std::ranges::count(data_of("frame-presented-event"), Json{{"id", id}}));
    };
    for (int round = 0; round < 2; ++round) {
        for (const std::string id : {"h2", "h1"}) {
            SCOPED_TRACE(id + " round " + std::to_string(round));
            const auto before = presented(id);
            invoke("hide_browser_tab", {{"id", id == "h1" ? "h2" : "h1"}});
            invoke("open_browser_tab", {{"id", id}});
            EXPECT_TRUE(await([&] { return presented(id) > before; })) << events_text();
        }
    }

    // The exit drain waits for the tabs and the popup open over one of them, and the program ends cleanly.
    invoke("edit_browser_link", {{"id", "h1"}, {"newUrl", page("/pop")}});
    ASSERT_TRUE(await([&] { return requests_starting("/popped") == 2; })) << events_text();
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(60s), 0) << program_log();
    child.reset();
    const auto log = program_log();
    EXPECT_NE(log.find("drain_for_app_exit: closing "), std::string::npos) << log;
    EXPECT_NE(log.find("drain_for_app_exit: all browsers closed"), std::string::npos) << log;
}

TEST_F(EngineProgram, HostilePagesAreContained) {
    pages["/plain"] = "<!doctype html><title>plain</title><p>plain";
    pages["/merivane-internal"] = "<!doctype html><title>merivane-internal</title><p>only a name";
    pages["/console"] = "<!doctype html><title>logging</title><script>setTimeout(() => {"
                        " const line = 'x'.repeat(64 << 20); for (let i = 0; i < 2; ++i) console.log(line);"
                        " document.title = 'logged' }, 100)</script>";
    pages["/windows"] = "<!doctype html><title>windows</title><script>for (let i = 0; i < 40; ++i) {"
                        " window.open('/w' + i, 'w' + i, 'width=200,height=100'); window.open('/t' + i); }"
                        " document.title = 'opened'</script>";
    start();
    pages["/escape"] = "<!doctype html><title>escape</title><script>location = '" + own_origin +
                       "/'; setTimeout(() => { document.title = 'stayed' }, 1500)</script>";

    // A tab's usual load time once its profile's Chromium runs, to weigh the others by.
    ASSERT_EQ(create_tab("base", "/plain").value("ok", Json()), true);
    ASSERT_TRUE(await_load("base", "/plain"));
    const auto t0 = Clock::now();
    ASSERT_EQ(create_tab("usual", "/plain?usual").value("ok", Json()), true);
    ASSERT_TRUE(await_load("usual", "/plain?usual"));
    const auto usual = std::max<Clock::duration>(Clock::now() - t0, 250ms);
    // Chromium refuses the flood's 77 windows one by one, a few DevTools round trips each: 5 s on
    // an idle machine, 45 to 65 s on two cores that other browsers and servers also load.
    constexpr auto flood_wait = 120s;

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
             EXPECT_TRUE(seen("address-change-event", {{"id", "named"},
                                                       {"new_url", page("/merivane-internal?merivane-internal")},
                                                       {"presentation",
                                                        {{"origin", server->base_url()},
                                                         {"encodedTail", "/merivane-internal?merivane-internal"},
                                                         {"readableTail", "/merivane-internal?merivane-internal"}}}}));
         }},
        {"a huge console line stalls no other tab of its profile", "console", "/console",
         [&] {
             ASSERT_TRUE(await_event("browser-title-event", {{"id", "console"}, {"title", "logging"}})) << events_text();
             const auto t1 = Clock::now();
             ASSERT_EQ(create_tab("after-console", "/plain?after").value("ok", Json()), true);
             EXPECT_TRUE(await_load("after-console", "/plain?after", 30s)) << events_text();
             EXPECT_LT(Clock::now() - t1, 4 * usual + 1s) << "usual load: "
                                                           << std::chrono::duration_cast<std::chrono::milliseconds>(usual).count() << " ms";
             EXPECT_TRUE(await_event("browser-title-event", {{"id", "console"}, {"title", "logged"}}, 60s)) << events_text();
         }},
        {"a page opening window after window gets a few, no more", "windows", "/windows",
         [&] {
             EXPECT_TRUE(await_event("browser-title-event", {{"id", "windows"}, {"title", "opened"}}, flood_wait)) << events_text() << program_log();
             // The last opens are still settling: wait a moment for them to be refused or fetched.
             poll_until([] { return false; }, 1s);
             EXPECT_LE(requests_starting("/w") + requests_starting("/t"), 3u);
             EXPECT_LE(data_of("open-new-tab-event").size(), 3u);
         }},
        {"a hidden tab's page opening windows is not held by them", "hidden-windows", "/windows?hidden",
         [&] {
             EXPECT_TRUE(await_event("browser-title-event", {{"id", "hidden-windows"}, {"title", "opened"}}, flood_wait))
                 << events_text() << program_log();
         },
         false},
        {"a page's navigation to the program's own page server is cancelled", "escape", "/escape",
         [&] {
             EXPECT_TRUE(await_event("browser-title-event", {{"id", "escape"}, {"title", "stayed"}})) << events_text();
             for (const auto& d : data_of("address-change-event"))
                 EXPECT_FALSE(d.value("new_url", "").starts_with(own_origin)) << d.dump();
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
    long_name = std::string(251, 'n') + ".bin";
    start();
    const auto download = [&](const std::string& path) {
        EXPECT_EQ(invoke("new_download", {{"url", page(path)}, {"contextId", "ctx1"}, {"profileId", "default"}}).value("ok", Json("?")),
                  Json());
    };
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
    ASSERT_TRUE(await([&] { return ended(page("/named")).has_value(); })) << events_text();
    download("/named?again");
    ASSERT_TRUE(await([&] { return ended(page("/named?again")).has_value(); })) << events_text();
    for (const auto& url : {page("/named"), page("/named?again")}) {
        const auto d = *ended(url);
        EXPECT_EQ(d.value("state", ""), "Finished") << d.dump();
        EXPECT_LE(d.value("file_name", "").size(), 255u);
        EXPECT_TRUE(fs::exists(d.value("full_path", ""))) << d.dump();
    }
    EXPECT_TRUE(ended(page("/named?again"))->value("file_name", "").ends_with(" (1).bin"));

    // The server cuts one short: an Error, and nothing is left running.
    download("/cut");
    ASSERT_TRUE(await([&] { return ended(page("/cut")).has_value(); }, 60s)) << events_text();
    EXPECT_EQ(ended(page("/cut"))->value("state", ""), "Error");
    EXPECT_EQ(active(), false);

    // The user's cancel is a Cancel.
    download("/held");
    ASSERT_TRUE(await([&] {
        return std::ranges::any_of(data_of("download-status"), [&](const Json& d) {
            return d.value("url", "") == page("/held") && d.value("received_bytes", 0) > 0;
        });
    })) << events_text();
    std::string id;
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
    if (::geteuid() != 0 || !engine || !fs::is_directory(staging)) GTEST_SKIP() << "no small filesystem can be made here";
    const auto options = "size=256k,mode=0700,uid=" + std::to_string(engine->pw_uid) + ",gid=" + std::to_string(engine->pw_gid);
    if (::mount("tmpfs", staging.c_str(), "tmpfs", 0, options.c_str()) != 0) GTEST_SKIP() << "mount: " << std::strerror(errno);
    mounts.push_back(staging);
    download("/big");
    ASSERT_TRUE(await([&] { return ended(page("/big")).has_value(); }, 60s)) << events_text();
    EXPECT_EQ(ended(page("/big"))->value("state", ""), "Error");
    EXPECT_EQ(active(), false);
}

TEST_F(EngineProgram, ProfileFoldersAreTheirIdsAndTheFormerLayoutMovesOnce) {
    pages["/plain"] = "<!doctype html><title>plain</title><p>plain";
    const auto user_data = root / "data" / "User Data";
    fs::create_directories(user_data / "Profiles" / "default" / "Default");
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
    EXPECT_TRUE(poll_until([&] { return program_log().find("invalid profile id: \"../elsewhere\"") != std::string::npos; }, 20s))
        << program_log();
    EXPECT_FALSE(fs::exists(root / "data" / "elsewhere"));
    EXPECT_EQ(requests_starting("/plain?other"), 0u);
}

// Entries the engine account may plant where it writes: each of its steps is one system call.
struct EngineStep {
    enum Kind { link, remove_folder, append } kind;
    fs::path path;
    fs::path target = {};
};

// Runs the steps as the engine account in a child of the test (raw system calls only after the
// fork); the errno of each, 0 for a success.
std::vector<int> as_engine_account(const passwd& engine, const std::vector<EngineStep>& steps) {
    std::vector<int> results(steps.size(), -1);
    int report[2];
    if (::pipe(report) != 0) return results;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(engine.pw_gid) != 0 || ::setuid(engine.pw_uid) != 0) ::_exit(1);
        for (const auto& step : steps) {
            int rc = -1;
            switch (step.kind) {
            case EngineStep::link: rc = ::symlink(step.target.c_str(), step.path.c_str()); break;
            case EngineStep::remove_folder: rc = ::rmdir(step.path.c_str()); break;
            case EngineStep::append: {
                const int fd = ::open(step.path.c_str(), O_WRONLY | O_APPEND);
                rc = fd < 0 ? -1 : static_cast<int>(::close(fd));
                break;
            }
            }
            const int error = rc == 0 ? 0 : errno;
            (void)!::write(report[1], &error, sizeof error);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    for (auto& result : results)
        if (::read(report[0], &result, sizeof result) != sizeof result) break;
    ::close(report[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return results;
}

// Root's files and folder that the engine account points its links at.
struct RootOnly {
    fs::path path;
    std::string content; // empty: a folder
    struct stat st {};
    std::string now() const {
        struct stat cur {};
        if (::lstat(path.c_str(), &cur) != 0) return "missing";
        std::string text;
        if (!content.empty()) {
            std::ifstream in(path);
            text.assign(std::istreambuf_iterator<char>(in), {});
        } else {
            for (const auto& entry : fs::directory_iterator(path)) text += entry.path().filename().string() + ";";
        }
        return fmt::format("{} mode {:o} owner {}:{}", text, cur.st_mode, cur.st_uid, cur.st_gid);
    }
};

TEST_F(EngineProgram, LinksTheEngineAccountPlantsAreNeverFollowed) {
    const passwd* found = ::getpwnam("merivane-engine");
    if (::geteuid() != 0 || !found) GTEST_SKIP() << "needs root and the engine account (scripts/setup)";
    const passwd engine = *found;
    pages["/plain"] = "<!doctype html><title>plain</title><p>plain";
    pages["/mail"] = "<!doctype html><title>mail</title><script>location = 'mailto:a@b.c'</script>";
    long_name = "landed.bin";

    const auto secret = root / "root-only";
    fs::create_directories(secret / "folder");
    std::ofstream(secret / "folder" / "kept") << "kept";
    std::vector<RootOnly> targets;
    for (const char* name : {"requests", "xdg-open", "xdg-email", "output"}) {
        std::ofstream(secret / name) << "root's " << name << "\n";
        ::chmod((secret / name).c_str(), 0640);
        targets.push_back({secret / name, std::string("root's ") + name + "\n"});
    }
    ::chmod((secret / "folder").c_str(), 0750);
    targets.push_back({secret / "folder", ""});
    ::chmod(secret.c_str(), 0755); // the account may reach them, as it may reach root's files anywhere
    std::vector<std::string> before;
    for (const auto& t : targets) before.push_back(t.now());
    const auto unchanged = [&] {
        for (std::size_t i = 0; i < targets.size(); ++i) EXPECT_EQ(targets[i].now(), before[i]) << targets[i].path;
    };

    // An earlier version's layout: the root cache folder the engine account's, links at every name
    // the program then wrote, chmodded or chowned through.
    const auto user_data = root / "data" / "User Data";
    const auto engine_dir = user_data / "Engine";
    fs::create_directories(engine_dir / "bin");
    for (const auto& folder : {user_data, engine_dir, engine_dir / "bin"}) {
        ASSERT_EQ(::chown(folder.c_str(), engine.pw_uid, engine.pw_gid), 0);
        ::chmod(folder.c_str(), 0700);
    }
    const std::vector<EngineStep> earlier = {
        {EngineStep::link, engine_dir / "external-requests.log", secret / "requests"},
        {EngineStep::link, engine_dir / "bin" / "xdg-open", secret / "xdg-open"},
        {EngineStep::link, engine_dir / "bin" / "xdg-email", secret / "xdg-email"},
        {EngineStep::link, engine_dir / "chromium.log", secret / "output"},
        {EngineStep::link, user_data / "default", secret / "folder"},
        {EngineStep::link, user_data / "Engine Tools", secret / "folder"},
    };
    EXPECT_EQ(as_engine_account(engine, earlier), std::vector<int>(earlier.size(), 0));

    start();
    ASSERT_EQ(create_tab("t1", "/plain").value("ok", Json()), true);
    ASSERT_TRUE(await_load("t1", "/plain")) << events_text() << program_log();
    unchanged();
    child->signal(SIGTERM);
    ASSERT_TRUE(child->wait(60s).has_value());

    // Now the root cache folder and the program's tools are the program's: the account can add
    // nothing there, and still appends to the requests log.
    const auto tools = user_data / "Engine Tools";
    const auto staging = user_data / "default" / "Merivane Downloads";
    const std::vector<EngineStep> now = {
        {EngineStep::link, user_data / "planted", secret / "folder"},
        {EngineStep::link, tools / "planted", secret / "folder"},
        {EngineStep::link, tools / "bin" / "planted", secret / "folder"},
        {EngineStep::append, tools / "external-requests.log"},
        {EngineStep::append, tools / "chromium.log"},
        {EngineStep::append, tools / "bin" / "xdg-open"},
        // Where it still writes, links at the names the program makes or hands over.
        {EngineStep::remove_folder, staging},
        {EngineStep::link, staging, secret / "folder"},
    };
    EXPECT_EQ(as_engine_account(engine, now), (std::vector<int>{EACCES, EACCES, EACCES, 0, EACCES, EACCES, 0, 0}));

    events.clear();
    start();
    ASSERT_EQ(create_tab("t2", "/plain?again").value("ok", Json()), true);
    ASSERT_TRUE(await_load("t2", "/plain?again")) << events_text() << program_log();
    // The openers on the engine's PATH still record what a page asked the desktop to open.
    invoke("edit_browser_link", {{"id", "t2"}, {"newUrl", page("/mail")}});
    EXPECT_TRUE(await([&] {
        return std::ranges::any_of(events, [](const Json& e) {
            return e["event"] == "external-protocol-event" && e.contains("payload") &&
                   (e["payload"] == "mailto:a@b.c" || (e["payload"].is_object() && e["payload"].value("data", Json()) == "mailto:a@b.c"));
        });
    })) << events_text() << program_log();
    // Downloads still land through the staging folder, made anew for the engine.
    EXPECT_EQ(invoke("new_download", {{"url", page("/named")}, {"contextId", "ctx1"}, {"profileId", "default"}})
                  .value("ok", Json("?")),
              Json());
    EXPECT_TRUE(await([&] {
        return std::ranges::any_of(data_of("download-status"), [&](const Json& d) {
            return d.value("url", "") == page("/named") && d.value("state", "") == "Finished" &&
                   fs::exists(d.value("full_path", ""));
        });
    })) << events_text();
    struct stat st {};
    ASSERT_EQ(::lstat(staging.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, engine.pw_uid);
    unchanged();
}

// The program's page server under other spellings of its address, straight or through a redirect:
// the page stays where it is.
TEST_F(EngineProgram, NoSpellingOfTheOwnServerLoadsInAPage) {
    pages["/plain"] = "<!doctype html><title>plain</title><p>plain";
    start();
    const auto port = own_origin.substr(own_origin.rfind(':') + 1);
    bounce_to = "http://localhost:" + port + "/";
    const std::vector<std::string> spellings = {"http://u:p@127.0.0.1:" + port + "/", "http://localhost:" + port + "/",
                                                "http://LOCALHOST.:" + port + "/",    "http://0.0.0.0:" + port + "/",
                                                "http://[::ffff:127.0.0.1]:" + port + "/", "http://0x7f.1:" + port + "/",
                                                page("/bounce")};
    for (std::size_t i = 0; i < spellings.size(); ++i) {
        SCOPED_TRACE(spellings[i]);
        const auto id = "escape" + std::to_string(i);
        pages["/" + id] = "<!doctype html><title>escape</title><script>location = '" + spellings[i] +
                          "'; setTimeout(() => { document.title = 'stayed' }, 1500)</script>";
        ASSERT_EQ(create_tab(id, "/" + id).value("ok", Json()), true);
        invoke("open_browser_tab", {{"id", id}});
        // A missed wait leaves the socket unusable: the rows after it stop here.
        ASSERT_TRUE(await_event("browser-title-event", {{"id", id}, {"title", "stayed"}})) << events_text() << program_log();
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
    for (const std::string name : {"a", "b"})
        pages["/kept-" + name] = "<!doctype html><title>" + name + "</title><script>let n = 0; addEventListener('pageshow', e => {"
                                 " if (e.persisted) document.title = '" + name + " restored ' + ++n })</script><p>" + name;
    start();
    ASSERT_EQ(create_tab("bf", "/kept-a").value("ok", Json()), true);
    ASSERT_TRUE(await_load("bf", "/kept-a")) << events_text();
    invoke("open_browser_tab", {{"id", "bf"}});
    invoke("edit_browser_link", {{"id", "bf"}, {"newUrl", page("/kept-b")}});
    ASSERT_TRUE(await_load("bf", "/kept-b")) << events_text();
    ASSERT_TRUE(await_event("nav-state-event", nav_state("bf", true, false))) << events_text();
    const auto restores = [&] {
        int n = 0;
        for (const auto& d : data_of("browser-title-event")) n += d.value("title", "").find(" restored ") != std::string::npos;
        return n;
    };
    for (int round = 0; round < 8 && restores() < 4; ++round) {
        for (const bool back : {true, false}) {
            const std::string path = back ? "/kept-a" : "/kept-b";
            SCOPED_TRACE("round " + std::to_string(round) + " to " + path);
            const auto from = events.size();
            invoke(back ? "go_back_page" : "go_forward_page", {{"id", "bf"}});
            ASSERT_TRUE(await_since(from, "address-change-event",
                                    {{"id", "bf"}, {"new_url", page(path)}, {"presentation", engine_presented(page(path))}}))
                << events_text();
            ASSERT_TRUE(await_since(from, "browser-loading-event", {{"id", "bf"}, {"percent", 60.0}})) << events_text();
            ASSERT_TRUE(await_since(from, "browser-loading-event", {{"id", "bf"}, {"percent", 100.0}})) << events_text();
            ASSERT_TRUE(await_since(from, "end-load-event",
                                    {{"id", "bf"}, {"url", page(path)}, {"status_code", 200}, {"is_main_frame", true}}))
                << events_text();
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
    pages["/live"] = "<!doctype html><title>L0</title><script>let n = 0; const t = setInterval(() => {"
                     " document.title = 'L' + ++n; if (n === 3) clearInterval(t) }, 200)</script><p>live";
    pages["/opens-blank"] = "<!doctype html><title>opens</title><script>const w = window.open('', 'blank', 'width=300,height=200');"
                            " w.document.title = 'W0'; setTimeout(() => { w.document.title = 'W1' }, 300)</script>";
    start();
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

// Removing a profile ends its browser process before its folder goes: nothing writes it back.
TEST_F(EngineProgram, ARemovedProfilesEngineEndsBeforeItsFolderGoes) {
    pages["/plain"] = "<!doctype html><title>plain</title><p>plain";
    start();
    const std::string profile = "5b0c9c1e-3d7a-4f55-9a0e-1c2d3e4f5a6b";
    const auto made = invoke("db_execute_mutation", {{"input", {{"name", "cefProfile.create"}, {"args", Json::array({profile, "Work"})}}}});
    ASSERT_TRUE(made.contains("ok")) << made.dump();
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
    ASSERT_GT(processes_of_profile(folder).size(), 1u) << "the profile's engine and its children run";

    const auto removed = invoke("db_remove_cef_profile_with_cleanup", {{"profileId", profile}});
    EXPECT_EQ(removed.value("ok", Json("?")), Json()) << removed.dump();
    EXPECT_TRUE(processes_of_profile(folder).empty()) << "no process of the profile is left";
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_FALSE(poll_until([&] { return fs::exists(folder); }, 2s)) << "nothing writes the folder back";
    EXPECT_FALSE(fs::exists(user_data / "pending-removals.json"));
    const auto log = program_log();
    EXPECT_NE(log.find("delete_cef_profile: profile '" + profile + "' scheduled for deletion"), std::string::npos) << log;

    // The program answers on, the default profile's engine untouched.
    ASSERT_EQ(create_tab("after", "/plain?after").value("ok", Json()), true);
    EXPECT_TRUE(await_load("after", "/plain?after")) << events_text();
}

// The engine account's swap of a finished download: it watches the staging folder and, the moment
// Chromium gives the staged file its final name, exchanges it for its link `planted` (one
// renameat2 after the fork). `swapped` reads 0 when the link took the name before the program
// moved the file, else the exchange's errno (the file was gone already).
struct EngineSwap {
    pid_t pid = -1;
    int report = -1;
    int swapped() {
        int result = -1;
        if (::read(report, &result, sizeof result) != sizeof result) result = -1;
        ::close(report);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return result;
    }
};

EngineSwap engine_swaps_the_next_download(const passwd& engine, const fs::path& staging, const fs::path& link_target) {
    int report[2];
    if (::pipe(report) != 0) return {};
    const auto folder = staging.string();
    const auto planted = (staging / "planted").string();
    const auto target = link_target.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        int result = -1;
        if (::setgroups(0, nullptr) != 0 || ::setgid(engine.pw_gid) != 0 || ::setuid(engine.pw_uid) != 0) ::_exit(1);
        const int watch = ::inotify_init1(IN_CLOEXEC);
        ::unlink(planted.c_str());
        if (watch >= 0 && ::inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO) >= 0 && ::symlink(target.c_str(), planted.c_str()) == 0) {
            (void)!::write(report[1], &result, sizeof result); // ready
            alignas(inotify_event) char buffer[4096];
            pollfd wait{watch, POLLIN, 0};
            for (bool done = false; !done && ::poll(&wait, 1, 30000) == 1;) {
                const auto n = ::read(watch, buffer, sizeof buffer);
                for (ssize_t at = 0; n > 0 && at < n && !done;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    const std::string_view name(event->len ? event->name : "");
                    if (name.empty() || name.ends_with(".crdownload") || name.starts_with("planted")) continue;
                    const std::string moved = folder + "/" + std::string(name);
                    result = ::renameat2(AT_FDCWD, planted.c_str(), AT_FDCWD, moved.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
                    done = true;
                }
            }
        }
        (void)!::write(report[1], &result, sizeof result);
        ::_exit(0);
    }
    ::close(report[1]);
    int ready = 0;
    if (::read(report[0], &ready, sizeof ready) != sizeof ready) {
        ::close(report[0]);
        ::waitpid(pid, nullptr, 0);
        return {};
    }
    return {pid, report[0]};
}

TEST_F(EngineProgram, AStagedDownloadSwappedForALinkIsRefusedAndTheNextOneLands) {
    const passwd* found = ::getpwnam("merivane-engine");
    if (::geteuid() != 0 || !found) GTEST_SKIP() << "needs root and the engine account (scripts/setup)";
    const passwd engine = *found;
    long_name = "swapped.bin";
    const auto secret = root / "root-only";
    fs::create_directories(secret);
    ::chmod(secret.c_str(), 0755);
    RootOnly file{secret / "file", "root's file\n"};
    std::ofstream(file.path) << file.content;
    // Root's, with a group of its own: handing the file to the program's account would show.
    ASSERT_EQ(::chown(file.path.c_str(), 0, 1), 0);
    ::chmod(file.path.c_str(), 0640);
    const auto before = file.now();
    start();
    const auto staging = root / "data" / "User Data" / "default" / "Merivane Downloads";
    const auto ended = [&](const std::string& url) -> std::optional<Json> {
        for (const auto& d : data_of("download-status"))
            if (d.value("url", "") == url && (d.value("state", "") == "Finished" || d.value("state", "") == "Error")) return d;
        return std::nullopt;
    };
    const auto download = [&](const std::string& url) {
        EXPECT_EQ(invoke("new_download", {{"url", url}, {"contextId", "ctx1"}, {"profileId", "default"}}).value("ok", Json("?")), Json());
        EXPECT_TRUE(await([&] { return ended(url).has_value(); }, 60s)) << events_text() << program_log();
        return ended(url).value_or(Json::object());
    };
    // The staging folder is made with the profile's first browser process.
    download(page("/named?first"));
    ASSERT_TRUE(fs::is_directory(staging));

    // The swap races the program's move: an attempt whose exchange came too late lands the real
    // file, as it should; one whose link took the name must fail without touching root's file.
    int refused = 0;
    for (int attempt = 0; attempt < 10 && refused == 0; ++attempt) {
        SCOPED_TRACE(attempt);
        auto swap = engine_swaps_the_next_download(engine, staging, file.path);
        ASSERT_GT(swap.pid, 0);
        const auto url = page("/named?try=" + std::to_string(attempt));
        const auto d = download(url);
        const int swapped = swap.swapped();
        ASSERT_TRUE(swapped == 0 || swapped == ENOENT) << std::strerror(swapped);
        const auto path = d.value("full_path", "");
        if (swapped == 0) {
            ++refused;
            EXPECT_EQ(d.value("state", ""), "Error") << d.dump() << program_log();
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "nothing lands at " << path;
            EXPECT_NE(program_log().find("could not be moved into place"), std::string::npos) << program_log();
        } else {
            EXPECT_EQ(d.value("state", ""), "Finished") << d.dump();
            EXPECT_FALSE(fs::is_symlink(path));
        }
        EXPECT_EQ(file.now(), before);
    }
    EXPECT_EQ(refused, 1) << "the link never took the staged name in time";

    // The next download lands, the program's own file, and root's file is as it was.
    const auto d = download(page("/named?after"));
    ASSERT_EQ(d.value("state", ""), "Finished") << d.dump() << program_log();
    struct stat st {};
    const auto path = d.value("full_path", "");
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "named");
    EXPECT_EQ(file.now(), before);
}

} // namespace
} // namespace merivane::testing
