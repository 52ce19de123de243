/*
 * Runs the built program against a real identity provider and a scripted sync server, signs a user
 * in and checks how server rows, local edits, refusals and refreshes show up in the pages' pools.
 * SetUp fills the server and writes the certificates both sides trust; start() launches the
 * program and connects, and sign_in() must follow it, as sync begins only with a session. After
 * that the tests change the server's rows or script an answer, then poll the program by commands
 * until the effect is visible. Events are collected only while a command waits for its reply,
 * whereas a background thread gathers the program's output all along.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"
#include "peers/real_provider.hpp"
#include "peers/test_tls.hpp"
#include "plugins/db/sync/sync_peer.hpp"
#include "plugins/db/sync/write_peer.hpp"
#include "support/env.hpp"
#include "support/http/http.hpp"
#include "testing/poll.hpp"

// The built program as a user meets server sync: signed in through the identity provider over the
// loopback redirect, it reads the sync peer's shapes with the provider's bearer, follows the live
// changes, halts on a refused token and starts again after "auth_refresh".
namespace merivane::testing::sync_sign_in_program_test {
namespace {

using namespace std::chrono_literals;
using framework::testing::WsClient;
namespace fs = std::filesystem;

// The same id is the provider's signed-in user and the user_id of the server's rows. The rows form
// a chain: the note names its context, and the context names its profile.
constexpr const char* kSignInUser = "6a7b8c9d-0e1f-4a2b-8c3d-4e5f6a7b8c9d";
constexpr const char* kSignInProfile = "6b000000-0000-4000-8000-000000000001";
constexpr const char* kSignInContext = "6c000000-0000-4000-8000-000000000002";
constexpr const char* kSignInNote = "6d000000-0000-4000-8000-000000000003";
// Not on the server at first. The first test adds it while sync is halted, so its arrival shows
// that reading went on.
constexpr const char* kSignInLateNote = "6d000000-0000-4000-8000-000000000004";

// Turns a table name into its shape name: "canvas_note" becomes "canvas-note".
std::string shape_of(const std::string& table) {
    std::string shape = table;
    for (auto& c : shape)
        if (c == '_') c = '-';
    return shape;
}

// Only the id and the content vary, so two versions of one note differ in content alone; even
// updated_at stays the same.
Json sign_in_note(const std::string& id, const std::string& content) {
    return Json{{"id", id},          {"context_id", kSignInContext}, {"group_id", nullptr}, {"position_x", 1.0},
                {"position_y", 2.0}, {"scale", 1.0},                 {"color", "#F7EECC"},  {"content", content},
                {"created_at", "2026-01-01T00:00:00Z"},               {"updated_at", "2026-01-02T00:00:00Z"}};
}

// Gives an empty string for a file that cannot be opened.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Owns the provider, the sync server, the program and the connection to it for one test. The order
// in which they end matters: first the output thread, then the program, then the servers it talks
// to.
class SyncSignInProgram : public ProgramRootTest {
protected:
    SyncSignInProgram() : ProgramRootTest("mv-syncsignin-") {}

    void SetUp() override {
        ProgramRootTest::SetUp();
        auto started = auth::testing::RealProvider::start(kSignInUser);
        // The skip leaves SetUp early and the test body does not run. TearDown still does, with
        // `child` and the peers null, which its check and the resets allow for.
        if (!started) GTEST_SKIP() << started.error().render();
        provider = std::move(*started);
        peer = std::make_unique<db::test::SyncPeer>(1000ms);
        writes = std::make_unique<db::test::WritePeer>(*peer, kSignInUser);
        writes->echo_into_tables();
        // The first test counts ten distinct shapes in the first read, so its numbers have to
        // follow this list.
        for (const char* table : {"cef_profile", "context", "messenger_added_chat", "canvas_group", "search_history",
                                  "canvas_app", "canvas_note", "canvas_file", "canvas_split", "usage_event"})
            peer->rotate(shape_of(table));
        // The rows are put parents first: the profile, then the context that refers to it, then
        // the note.
        peer->put("cef-profile", Json{{"id", kSignInProfile}, {"user_id", kSignInUser}, {"name", "Server"},
                                      {"is_default", false}, {"created_at", "2026-01-01T00:00:00Z"},
                                      {"updated_at", "2026-01-01T00:00:00Z"}});
        peer->put("context", Json{{"id", kSignInContext}, {"user_id", kSignInUser}, {"cef_profile_id", kSignInProfile},
                                  {"title", "From the server"}, {"description", ""}, {"color", "#48C2FF"},
                                  {"archived", false}, {"last_visit_at", "2026-01-01T00:00:00Z"},
                                  {"created_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-01T00:00:00Z"}});
        peer->put("canvas-note", sign_in_note(kSignInNote, "written elsewhere"));

        // One trust file for both peers: the program's and this test's HTTP clients read it.
        ca_bundle = root / "trusted.pem";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before anyone reads it.
        std::ofstream(ca_bundle) << file_bytes(auth::testing::test_certificate().cert_pem) << file_bytes(peer->ca_file());
        // Sets the variable for this test process; the program gets its own copy through the
        // environment built in start().
        env::set("SSL_CERT_FILE", ca_bundle.string());
    }
    void TearDown() override {
        if (child) {
            // Assigning an empty jthread asks the old one to stop and joins it. This comes before
            // the signal and the wait, so the thread no longer uses `child` while it is being
            // ended.
            drainer = {};
            child->signal(SIGTERM);
            EXPECT_EQ(child->wait(30s), 0);
        }
        // `writes` was built on *peer, so it goes first.
        writes.reset();
        peer.reset();
        provider.reset();
        ProgramRootTest::TearDown();
    }

    // Fatal assertions in here only leave this function, so a test wraps the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void start() {
        auto environment = env();
        // The URL is passed with a blank on either side and a trailing slash, so the sync tests
        // also depend on the program coping with those.
        environment["MERIVANE_API_URL"] = " " + peer->api_url() + "/ ";
        environment["MERIVANE_AUTH_ISSUER_URL"] = provider->issuer();
        environment["MERIVANE_AUTH_CLIENT_ID"] = "merivane-desktop";
        environment["SSL_CERT_FILE"] = ca_bundle.string();
        // Home, data and settings all lie below `root`, which is the folder the first test
        // searches for the token.
        environment["HOME"] = (root / "home").string();
        environment["XDG_DATA_HOME"] = (root / "home" / "data").string();
        environment["XDG_CONFIG_HOME"] = (root / "home" / "config").string();
        child = std::make_unique<ChildProcess>(MERIVANE_BINARY, std::vector<std::string>{}, environment, root.string());
        const auto window = first_window_line(*child, 30s);
        ASSERT_TRUE(window.has_value()) << child->stderr_text();
        auto connected = WsClient::connect(window->port, "/ipc?token=" + window->token);
        ASSERT_TRUE(connected.has_value()) << connected.error().render();
        ws = std::move(*connected);
        // Started only after the window line has been read, as two readers would take lines from
        // each other. The 20 ms limit on each read lets the loop notice a stop request soon even
        // when the program is silent.
        drainer = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (auto line = child->read_line(20ms)) {
                    std::lock_guard lock(output_mutex);
                    output += *line + "\n";
                }
                // stderr_text() returns all the text so far, so only the part past stderr_seen is
                // added: with 100 bytes seen and 130 now, the last 30 are appended.
                std::string err = child->stderr_text();
                std::lock_guard lock(output_mutex);
                if (err.size() > stderr_seen) {
                    output += err.substr(stderr_seen);
                    stderr_seen = err.size();
                }
            }
        });
    }

    // The reply to one command; the events that came before it are kept.
    Json call(const std::string& cmd, const Json& args = Json::object(), std::chrono::milliseconds timeout = 30s) {
        // Failures come back as an "err" reply instead of a test failure, so a poll can simply try
        // again. Ids start at 1 and are not reused on the connection.
        const int id = ++next_id;
        if (!ws->send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump())) return Json{{"err", "not sent"}};
        auto reply = ws->read_until(
            [&](const Json& m) {
                if (m.contains("event")) events.push_back(m);
                return m.contains("id") && m["id"] == id;
            },
            timeout);
        return reply ? *reply : Json{{"err", "no reply"}};
    }
    // Polls the program with `probe` (a command) until `done` holds for its reply.
    bool until(const std::function<Json()>& probe, const std::function<bool(const Json&)>& done,
               std::chrono::milliseconds timeout = 40s) {
        // Each round sends a command, which also brings in the events waiting on the connection.
        return merivane::testing::poll_until([&] { return done(probe()); }, timeout);
    }
    // The program started and nobody signed in: the user signs in at the provider, and the browser
    // comes back to the loopback listener.
    void sign_in() {
        // A failed reply turns into an empty object here; the lookups then give null, and the
        // comparison fails without an exception.
        ASSERT_EQ(call("auth_init").value("ok", Json::object())["session"]["status"], "unauthenticated");
        EXPECT_TRUE(peer->seen().empty()) << "no sync before sign-in";
        const Json login = call("auth_start_login");
        ASSERT_TRUE(login.contains("ok")) << login.dump();
        // Plays the browser's part at the provider and yields the address to which the browser
        // would be sent back.
        auto callback = auth::testing::browser_authorize(login["ok"]["authorizeUrl"], provider->issuer());
        ASSERT_TRUE(callback) << callback.error().render();
        http::Request back;
        back.url = *callback;
        ASSERT_TRUE(http::send(back));
        // The session is polled because the callback's answer alone does not show that the program
        // has finished signing in.
        ASSERT_TRUE(until([&] { return call("auth_get_session"); },
                          [](const Json& r) { return r.value("ok", Json::object())["session"]["status"] == "authenticated"; }))
            << program_output();
    }
    // Subscribes anew on each call. The initial changes of the reply are the pool's current rows,
    // so this serves as a read.
    Json notes() { return call("db_subscribe_pool_changes", {{"input", {{"name", "pool.canvasNote.byContext"}, {"contextId", kSignInContext}}}}); }
    // Returns an empty string for a row that is absent, and also for a reply without "ok".
    static std::string content_of(const Json& reply, const std::string& id) {
        if (!reply.contains("ok")) return {};
        for (const auto& row : reply["ok"]["initialChanges"])
            if (row.value("id", "") == id) return row.value("content", "");
        return {};
    }
    Json sync_status() { return call("get_db_embedded_status").value("ok", Json::object()).value("sync", Json::object()); }
    // Server changes the pages were told of, as server echoes.
    bool echoed(const std::string& id) {
        // Looks only at events collected so far; a caller that waits for one must keep sending
        // commands. The id and the origin may stand anywhere in the payload, as its dumped text is
        // searched.
        for (const auto& e : events) {
            if (e["event"] != "db-pool-changes-event") continue;
            const std::string text = e["payload"].dump();
            if (text.find(id) != std::string::npos && text.find("\"server-echo\"") != std::string::npos) return true;
        }
        return false;
    }
    std::string program_output() {
        std::lock_guard lock(output_mutex);
        return output;
    }

    std::unique_ptr<auth::testing::RealProvider> provider;
    std::unique_ptr<db::test::SyncPeer> peer;
    std::unique_ptr<db::test::WritePeer> writes; // the local default profile and edits leave through it
    fs::path ca_bundle;
    std::unique_ptr<ChildProcess> child;
    std::unique_ptr<WsClient> ws;
    int next_id = 0;
    std::vector<Json> events;
    // Guards `output`, which the drainer appends to while the test reads it. stderr_seen needs no
    // guard, being used by the drainer alone.
    std::mutex output_mutex;
    std::string output;
    std::size_t stderr_seen = 0;
    std::jthread drainer; // after the child: stopped before it goes
};

TEST_F(SyncSignInProgram, SignedInUserReadsTheServerFollowsItAndResumesAfterRefresh) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(sign_in());

    // Sync starts by itself and the pages' pools get the server's rows.
    ASSERT_TRUE(until([&] { return notes(); }, [](const Json& r) { return content_of(r, kSignInNote) == "written elsewhere"; }))
        << program_output();
    // Either status will do: the poll may come right after a pass that brought rows or after one
    // that found nothing new.
    EXPECT_TRUE(until([&] { return sync_status(); }, [](const Json& s) {
        return (s["read"]["lastStatus"] == "applied" || s["read"]["lastStatus"] == "idle") && s["schedulerRunning"] == true;
    })) << sync_status().dump();
    const auto seen = peer->seen();
    // A fresh start: each shape once from offset -1, the profiles first, then the contexts.
    ASSERT_GE(seen.size(), 10u);
    EXPECT_EQ(seen[0].shape, "cef-profile");
    EXPECT_EQ(seen[1].shape, "context");
    std::set<std::string> fresh;
    for (std::size_t i = 0; i < 10; ++i) {
        // The whole query is compared, so a fresh read may carry nothing but the offset. Ten
        // requests of this form with ten distinct names mean that each shape was asked for once.
        EXPECT_EQ(seen[i].query, (std::map<std::string, std::string>{{"offset", "-1"}})) << seen[i].shape;
        fresh.insert(seen[i].shape);
    }
    EXPECT_EQ(fresh.size(), 10u);
    bool context_read = false;
    for (const auto& s : seen) {
        if (s.shape == "context" && s.query == std::map<std::string, std::string>{{"offset", "-1"}}) context_read = true;
        // Every request recorded so far must carry the same authorization, which makes the first
        // one good for the checks below.
        EXPECT_EQ(s.authorization, seen.front().authorization);
    }
    EXPECT_TRUE(context_read);
    const std::string bearer = seen.front().authorization;
    ASSERT_TRUE(bearer.starts_with("Bearer ")) << bearer;
    // "Bearer " is 7 characters long, so this leaves the bare token for the search at the end.
    const std::string token = bearer.substr(7);
    // The bearer is the provider's access token of the signed-in user.
    http::Request userinfo;
    userinfo.url = provider->issuer() + "/me";
    userinfo.headers = {{"Authorization", bearer}};
    auto me = http::send(userinfo);
    ASSERT_TRUE(me && me->status == 200) << (me ? me->body : me.error().error.render());
    EXPECT_EQ(Json::parse(me->body)["sub"], kSignInUser);

    // A change on the server reaches the pool while the live request is held.
    peer->put("canvas-note", sign_in_note(kSignInNote, "changed on the server"));
    ASSERT_TRUE(until([&] { return notes(); },
                      [](const Json& r) { return content_of(r, kSignInNote) == "changed on the server"; }))
        << program_output();
    // The command's reply is not used. It is sent because events are read only while a call waits.
    EXPECT_TRUE(merivane::testing::poll_until([&] {
        call("auth_get_session");
        return echoed(kSignInNote);
    }, 10s));

    // The server refuses the token: sync halts, and nothing it sends arrives.
    peer->script("context", {401, {{"content-type", "application/json"}}, R"({"message":"token refused"})"});
    // Waiting for the halt before the next put matters: a note added earlier could still be read
    // by the running sync. A refusal of the context shape alone is enough to stop the scheduler.
    ASSERT_TRUE(until([&] { return sync_status(); },
                      [](const Json& s) { return s["read"]["lastStatus"] == "terminal_failure" && s["schedulerRunning"] == false; }))
        << program_output();
    // The halt leaves the sign-in settings in place and reports the message from the server's own
    // answer.
    EXPECT_EQ(sync_status()["authConfigured"], true);
    EXPECT_EQ(sync_status()["read"]["lastMessage"], "token refused");
    peer->put("canvas-note", sign_in_note(kSignInLateNote, "sent while halted"));
    // The empty string here means that the late note has no row in the pool.
    EXPECT_EQ(content_of(notes(), kSignInLateNote), "");
    // A local edit is kept and answers as usual, but does not lift the halt.
    const Json edited = call("db_execute_mutation",
                             {{"input", {{"name", "canvasNote.update"}, {"args", {{"id", kSignInNote}, {"content", "edited here"}}}}}});
    EXPECT_TRUE(edited.contains("ok")) << edited.dump();
    EXPECT_EQ(content_of(notes(), kSignInNote), "edited here");
    EXPECT_EQ(sync_status()["schedulerRunning"], false);

    // The user's refresh of the session starts sync again, from where it stopped.
    peer->forget();
    // The peer's record was cleared just before, so the requests looked at below are those made
    // from here on.
    const Json refreshed = call("auth_refresh");
    ASSERT_EQ(refreshed.value("ok", Json::object())["session"]["status"], "authenticated") << refreshed.dump();
    ASSERT_TRUE(until([&] { return notes(); }, [](const Json& r) { return content_of(r, kSignInLateNote) == "sent while halted"; }))
        << program_output();
    EXPECT_EQ(sync_status()["schedulerRunning"], true);
    const auto resumed = peer->seen();
    const auto context = std::ranges::find_if(resumed, [](const auto& s) { return s.shape == "context"; });
    ASSERT_NE(context, resumed.end());
    // A kept handle together with an offset other than -1 shows a read that continues; a fresh one
    // would send offset -1 alone, as checked above.
    EXPECT_EQ(context->query.at("handle"), "handle-context-1");
    EXPECT_NE(context->query.at("offset"), "-1");

    // No token in the program's output, its status or its files.
    EXPECT_EQ(program_output().find(token), std::string::npos);
    EXPECT_EQ(call("get_db_embedded_status").dump().find(token), std::string::npos);
    // The program is still running, so the walk covers what it has written below `root` up to now,
    // the database's files included.
    for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied))
        if (entry.is_regular_file()) {
            EXPECT_EQ(file_bytes(entry.path()).find(token), std::string::npos) << entry.path();
        }
}

// A hostile backend answers the running program's notes shape: each answer halts sync with the
// refusal as its message, the table keeps its rows, the pages are answered as before, and the
// user's refresh reads on from the server.
TEST_F(SyncSignInProgram, HostileShapeAnswersHaltSyncWhileThePagesAreAnswered) {
    // The notes must have arrived before the first hostile answer, since each round edits the one
    // from the server and expects it to be still there.
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(sign_in());
    ASSERT_TRUE(until([&] { return notes(); }, [](const Json& r) { return content_of(r, kSignInNote) == "written elsewhere"; }))
        << program_output();

    // A valid note except for its id, so the refusal can only be about the id. Its quote would end
    // a string literal if the text were pasted into an SQL statement.
    auto injected_id = sign_in_note(kSignInLateNote, "never");
    injected_id["id"] = "'; DROP TABLE canvas_note; --";
    // `message` is only the beginning of the expected text, as the database may add more after it.
    struct Case {
        const char* name;
        testing::HttpServer::Reply reply;
        const char* message;
    };
    // The second body is valid JSON, an empty array padded with blanks, so only its size can be
    // refused. 64 << 20 is 67108864 blanks, and the two brackets make 67108866 bytes, two more
    // than the bound.
    const std::vector<Case> cases = {
        {"an id that is no uuid",
         {200, {{"content-type", "application/json"}},
          Json::array({Json{{"headers", {{"operation", "insert"}}}, {"value", injected_id}}}).dump()},
         "shape apply failed for table canvas_note: failed to query sync SQL: ERROR:  invalid input syntax for type uuid"},
        {"a body past the bound",
         {200, {{"content-type", "application/json"}}, "[" + std::string(64u << 20, ' ') + "]"},
         "Invalid shape response: body exceeds 67108864 bytes"},
    };
    // Numbers the edits and the later notes, so no round can pass on the content of the one
    // before. In round 1 the edit is "edited after 1" and the new note's id ends in 0101. The
    // number fills the last digit of a uuid, so it has to stay below 10.
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        peer->script("canvas-note", c.reply);
        ASSERT_TRUE(until([&] { return sync_status(); },
                          [](const Json& s) { return s["read"]["lastStatus"] == "terminal_failure" && s["schedulerRunning"] == false; }))
            << sync_status().dump();
        const std::string message = sync_status()["read"]["lastMessage"].get<std::string>();
        EXPECT_TRUE(message.starts_with(c.message)) << message;

        // The pages are answered: the notes are there, and an edit is written.
        const std::string content = "edited after " + std::to_string(++round);
        // Sync is halted at this point, so the edit shows that local writes do not depend on it.
        const Json edited = call("db_execute_mutation",
                                 {{"input", {{"name", "canvasNote.update"}, {"args", {{"id", kSignInNote}, {"content", content}}}}}});
        EXPECT_TRUE(edited.contains("ok")) << edited.dump();
        EXPECT_EQ(content_of(notes(), kSignInNote), content);

        // The refresh reads on: a note the server got meanwhile arrives.
        const std::string later = "6d000000-0000-4000-8000-00000000010" + std::to_string(round);
        peer->put("canvas-note", sign_in_note(later, "after the refusal"));
        const Json refreshed = call("auth_refresh");
        ASSERT_EQ(refreshed.value("ok", Json::object())["session"]["status"], "authenticated") << refreshed.dump();
        ASSERT_TRUE(until([&] { return notes(); }, [&](const Json& r) { return content_of(r, later) == "after the refusal"; }))
            << program_output();
        // Sync has to be running again before the next round, whose wait for a halt would
        // otherwise be met by the old one.
        EXPECT_EQ(sync_status()["schedulerRunning"], true);
    }
}

} // namespace
} // namespace merivane::testing::sync_sign_in_program_test
