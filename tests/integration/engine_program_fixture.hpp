/*
 * Gives the engine tests a running program, a local page server and a store of the events the
 * program sends. A test calls start(), drives tabs through invoke() and waits for events, while
 * the server answers the browser on threads of its own. Replies and events share one websocket, so
 * invoke() and await() keep each event they read past, and the matching methods search that store.
 * SetUp skips the test without Chromium, and TearDown ends the program before it lets go of held
 * downloads and mounts.
 */
#pragma once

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

// The running program on Debian's Chromium with a local server's pages, for the engine program tests.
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
    static constexpr long long kLargeDownload = 64LL << 20;

    EngineProgram() : ProgramRootTest("mv-engine-") {}

    void SetUp() override {
        ProgramRootTest::SetUp();
        if (::access("/usr/lib/chromium/chromium", X_OK) != 0) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
        // One thread per connection, so a reply that waits in /held does not keep other requests
        // from being answered.
        server = std::make_unique<HttpServer>([this](const HttpServer::Received& r) { return serve(r); },
                                              HttpServer::Serving::thread_per_connection);
        downloads_dir = root / "xdg-downloads";
    }

    void TearDown() override {
        // child is null when SetUp skipped or start() never ran, and TearDown is called in both
        // cases.
        if (child) {
            child->signal(SIGTERM);
            child->wait(60s);
        }
        // Frees a /held reply still waiting, which would otherwise sit out its 60 s.
        release.store(true);
        // Comes after the program's end and before the base's clean-up. MNT_DETACH takes a mount
        // out of the tree even while it is busy.
        for (const auto& mount : mounts) ::umount2(mount.c_str(), MNT_DETACH);
        ProgramRootTest::TearDown();
    }

    // Entries in `pages` win over the built-in paths, and the query is ignored for the choice:
    // "/a?x=1" is looked up as "/a". The download branches return early with their own length and
    // stream; the others fall through to the end, where both are made from the body.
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
            // Announces 1,048,576 bytes while the stream sends 100,000, so the browser sees the
            // transfer break off.
            reply.declared_length = 1 << 20;
            reply.stream = [](const std::function<bool(std::string_view)>& write) { write(std::string(100000, 'c')); };
            return reply;
        } else if (path == "/held" || path == "/big") {
            // /held sends a first part and waits for the test; /big sends 2 MiB at once.
            const bool held = path == "/held";
            reply.headers = {{"Content-Type", "application/octet-stream"},
                             {"Content-Disposition", held ? "attachment; filename=held.bin" : "attachment; filename=big.bin"}};
            reply.declared_length = 2 << 20;
            // The stream runs after serve() has returned, so `held` is captured by value. One
            // chunk of 64 KiB and then 31 more make the declared 2 MiB. The wait's result is not
            // checked: after 60 s the rest is sent even without a release.
            reply.stream = [this, held](const std::function<bool(std::string_view)>& write) {
                const std::string chunk(64 << 10, 'h');
                if (!write(chunk)) return;
                if (held) poll_until([&] { return release.load(); }, 60s);
                for (int i = 1; i < 32; ++i)
                    if (!write(chunk)) return;
            };
            return reply;
        } else if (path == "/large") {
            // kLargeDownload bytes at once, long enough to land that an exit or a kill can come meanwhile.
            reply.headers = {{"Content-Type", "application/octet-stream"}, {"Content-Disposition", "attachment; filename=large.bin"}};
            reply.declared_length = kLargeDownload;
            reply.stream = [](const std::function<bool(std::string_view)>& write) {
                const std::string chunk(2 << 20, 'L');
                // 32 chunks of 2 MiB make up the 64 MiB; a failed write ends the loop early.
                for (long long at = 0; at < kLargeDownload; at += static_cast<long long>(chunk.size()))
                    if (!write(chunk)) return;
            };
            return reply;
        } else if (path == "/bounce") {
            reply.status = 302;
            reply.headers = {{"Location", bounce_to}};
        } else if (path == "/named") {
            // long_name goes between the quotes unescaped, so it must not contain a double quote
            // itself.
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

    // A failed ASSERT returns from start() only, not from the test, and leaves ws null, so check
    // for a fatal failure before calling invoke(). child is set before the first assertion, so
    // TearDown can still end the program.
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

    // Sends one command and reads until the message with its id. Without a reply the test is
    // marked failed but goes on, with an empty object to look into.
    Json invoke(const std::string& cmd, const Json& args) {
        const int id = ++next_id;
        EXPECT_TRUE(ws->send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()).has_value()) << cmd;
        auto reply = ws->read_until(
            [&](const Json& m) {
                // Stored before the id is compared, so an event that arrives ahead of the reply is
                // still there for a later await().
                if (m.contains("event")) events.push_back(m);
                return m.contains("id") && m["id"] == id;
            },
            30s);
        EXPECT_TRUE(reply.has_value()) << cmd << ": no reply";
        return reply ? *reply : Json::object();
    }

    // Reads until `done` holds over the events seen.
    bool await(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
        // What is awaited may have been read already during an invoke(); without this check the
        // call would wait for a second one.
        if (done()) return true;
        return ws->read_until(
                     [&](const Json& m) {
                         // The event is stored first because done() looks at `events`, not at the
                         // message.
                         if (m.contains("event")) events.push_back(m);
                         return done();
                     },
                     timeout)
            .has_value();
    }

    // The data of every event of that name.
    std::vector<Json> data_of(std::string_view name) const {
        std::vector<Json> out;
        // An event without a payload is left out, while a payload without "data" counts as null.
        for (const auto& e : events)
            if (e["event"] == name && e.contains("payload")) out.push_back(e["payload"].value("data", Json()));
        return out;
    }
    // Compares the whole data, so an extra or missing member is no match.
    bool seen(std::string_view name, const Json& data) const {
        return std::ranges::any_of(data_of(name), [&](const Json& d) { return d == data; });
    }
    // An event from earlier in the test satisfies this at once. For a repeated event, note
    // events.size() before the action and use await_since().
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
        // With the error code, a missing log folder gives an empty text instead of an exception.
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
    // Matches only a main-frame load with status 200, so the 404 of "/missing" never satisfies it.
    bool await_load(const std::string& id, const std::string& path, std::chrono::milliseconds timeout = 30s) {
        return await_event("end-load-event",
                           {{"id", id}, {"url", page(path)}, {"status_code", 200}, {"is_main_frame", true}}, timeout);
    }

    // Whether an event of that name and data came at `from` or later.
    bool seen_since(std::size_t from, std::string_view name, const Json& data) const {
        // `from` is a position in `events`: with 5 stored so far, passing 5 looks at the sixth and
        // later ones only.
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
    // Counts by the raw target, query included: "/a" also counts "/ab" and "/a?x=1".
    std::size_t requests_starting(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& r : server->received()) n += r.target.starts_with(prefix) ? 1 : 0;
        return n;
    }

    // Keyed by path without the query. The server's threads read it with no lock, so fill it
    // before the browser asks for a page.
    std::map<std::string, std::string> pages;
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<ChildProcess> child;
    std::unique_ptr<WsClient> ws;
    // Only ever appended to by the methods here, which keeps the positions used by seen_since()
    // valid.
    std::vector<Json> events;
    std::string own_origin;
    std::string long_name;
    std::string bounce_to; // where "/bounce" redirects
    fs::path downloads_dir;
    // Mount points listed here are detached in TearDown.
    std::vector<fs::path> mounts;
    // Atomic because the test's thread sets it while a server thread polls it.
    std::atomic<bool> release{false};
    int next_id = 0;
};

} // namespace
} // namespace merivane::testing
