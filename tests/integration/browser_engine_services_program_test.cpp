/*
 * Checks site permissions and tab muting from both ends: a command changes the setting, then a
 * page or an event has to confirm it. The permission page fetches a /report address carrying the
 * state it read, and reports() counts those requests in the local server. The mute test listens on
 * the program's socket instead: await() gathers messages into seen, and payloads() picks the data
 * of one event out of them. Both tests work on the tab "t1" and wait for its page's first report
 * before changing anything.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "integration/page_server.hpp"
#include "integration/running_program.hpp"
#include "testing/http_server.hpp"
#include "testing/poll.hpp"

// The running program's site permissions and a tab's mute with Debian's Chromium and a local HTTP
// server: what the commands set is what the page sees, and the engine's answer reaches the pages.
namespace merivane::testing {
namespace {

using namespace std::chrono_literals;

class BrowserEngineServicesProgram : public RunningProgramTest {
protected:
    BrowserEngineServicesProgram() : RunningProgramTest("mv-engine-services-", MERIVANE_BINARY) {}

    // GTEST_SKIP returns from this function, so without Chromium neither the server nor the base
    // class's set-up is reached.
    void SetUp() override {
        if (::access("/usr/lib/chromium/chromium", X_OK) != 0) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
        server = html_page_server([](const std::string& target) -> std::string {
            // The query runs on each load, so a reload sends a fresh report. With the permission
            // allowed, p.state is "granted" and the request's target becomes /report?geo=granted.
            if (target.starts_with("/geo"))
                return "<!doctype html><script>navigator.permissions.query({name: 'geolocation'})"
                       ".then(p => fetch('/report?geo=' + p.state));</script>";
            if (target.starts_with("/sound")) return "<!doctype html><script>fetch('/report?loaded');</script>";
            return {};
        });
        RunningProgramTest::SetUp();
    }

    // Gives the command's "ok" value, or null when the reply has none, so comparing with true also
    // fails on an error reply. The context id is the one the mute test looks for in the events.
    Json create_tab(const std::string& id, const std::string& url) {
        return call("create_browser_tab", {{"id", id},
                                           {"url", url},
                                           {"profileId", "default"},
                                           {"contextId", "ctx1"},
                                           {"rect", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}},
                                           {"scrollPos", {{"x", 0}, {"y", 0}}}})
            .value("ok", Json());
    }
    // Matches the whole target and counts from the start of the test; nothing resets the count
    // between reloads.
    std::size_t reports(const std::string& query) const {
        const auto all = server->received();
        return static_cast<std::size_t>(std::ranges::count_if(all, [&](const auto& r) { return r.target == "/report?" + query; }));
    }
    std::vector<Json> payloads(std::string_view name) const {
        std::vector<Json> out;
        for (const auto& m : seen)
            if (m.contains("event") && m["event"] == name && m.contains("payload")) out.push_back(m["payload"].value("data", Json()));
        return out;
    }
    // Reads the program's messages until `done` holds.
    bool await(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
        // The messages already in seen may satisfy the condition, and waiting for another one
        // could then run into the timeout.
        if (done()) return true;
        return ws->read_until([&](const Json& m) {
                     // Stored before done() is asked, because the condition looks for its event in
                     // seen.
                     seen.push_back(m);
                     return done();
                 }, timeout).has_value();
    }

    Json listed() { return call("list_site_permissions", {{"id", "t1"}}).value("ok", Json()); }
    // Gives a null value when the key is missing or the list is not an array; callers tell the
    // cases apart with is_object().
    static Json listed_key(const Json& list, std::string_view key) {
        for (const auto& p : list.is_array() ? list : Json::array())
            if (p.value("key", "") == key) return p;
        return Json();
    }
    // Every permission listed, none an exception of the site's own.
    static bool all_default(const Json& list) {
        // The empty list is ruled out first, since all_of holds for an empty range. An entry
        // without isDefault counts as not default.
        return list.is_array() && !list.empty() &&
               std::ranges::all_of(list, [](const Json& p) { return p.value("isDefault", false); });
    }

    std::unique_ptr<HttpServer> server;
};

TEST_F(BrowserEngineServicesProgram, ASitePermissionIsWhatThePageReads) {
    ASSERT_EQ(create_tab("t1", server->base_url() + "/geo"), true);
    ASSERT_TRUE(poll_until([&] { return reports("geo=prompt") == 1; }, 30s));
    EXPECT_TRUE(all_default(listed())) << listed().dump();
    EXPECT_EQ(call("set_site_permission", {{"id", "t1"}, {"key", "geolocation"}, {"value", "allow"}}).value("ok", Json()), true);
    const auto geolocation = listed_key(listed(), "geolocation");
    ASSERT_TRUE(geolocation.is_object()) << listed().dump();
    EXPECT_EQ(geolocation.value("value", ""), "allow");
    // The fallback is the opposite of what is expected, so a missing field fails the check instead
    // of passing it.
    EXPECT_EQ(geolocation.value("isDefault", true), false);
    EXPECT_EQ(geolocation.value("isManaged", true), false);
    // Success here is an "ok" that is present and null. The fallback of 1 keeps a reply without
    // "ok" from looking the same.
    EXPECT_EQ(call("reload_page", {{"id", "t1"}}).value("ok", Json(1)), Json());
    ASSERT_TRUE(poll_until([&] { return reports("geo=granted") == 1; }, 30s));

    EXPECT_EQ(call("set_site_permission", {{"id", "t1"}, {"key", "geolocation"}, {"value", "block"}}).value("ok", Json()), true);
    call("reload_page", {{"id", "t1"}});
    ASSERT_TRUE(poll_until([&] { return reports("geo=denied") == 1; }, 30s));
    EXPECT_EQ(listed_key(listed(), "geolocation").value("value", ""), "block");

    EXPECT_EQ(call("reset_site_permissions", {{"id", "t1"}}).value("ok", Json()), true);
    EXPECT_TRUE(all_default(listed())) << listed().dump();
    call("reload_page", {{"id", "t1"}});
    // The first load already reported geo=prompt once, so a count of 2 proves that the page read
    // the state again after the reset.
    ASSERT_TRUE(poll_until([&] { return reports("geo=prompt") == 2; }, 30s));
    EXPECT_EQ(call("list_extensions", Json::object()).value("ok", Json()), Json::array()) << "the helper is never listed";
}

// The program's engine starts no sound unasked (the page would need its user's gesture); that a
// playing tab is reported audible is the engine test's. Muting is the engine's, and its answer
// reaches the pages.
TEST_F(BrowserEngineServicesProgram, AMutedTabIsMutedInTheEngineAndThePagesAreTold) {
    ASSERT_EQ(create_tab("t1", server->base_url() + "/sound"), true);
    ASSERT_TRUE(poll_until([&] { return reports("loaded") == 1; }, 30s));
    EXPECT_EQ(call("is_mute", {{"id", "t1"}}).value("ok", Json()), false);
    // Builds a condition for await(). The inner lambda copies muted, because the parameter is gone
    // by the time the condition runs.
    const auto told = [&](bool muted) {
        return [&, muted] {
            // Looks through the whole history for the tab's event. Both fallbacks, !muted and
            // true, are the unwanted values, so an event lacking either field does not match.
            for (const auto& d : payloads("browser-audio-state"))
                if (d.value("id", "") == "t1" && d.value("context_id", "") == "ctx1" && d.value("is_muted", !muted) == muted &&
                    d.value("is_started", true) == false)
                    return true;
            return false;
        };
    };
    EXPECT_EQ(call("set_mute_browser", {{"id", "t1"}, {"mute", true}}).value("ok", Json(1)), Json());
    ASSERT_TRUE(await(told(true))) << "muted in the engine";
    EXPECT_EQ(call("is_mute", {{"id", "t1"}}).value("ok", Json()), true);
    EXPECT_EQ(call("set_mute_browser", {{"id", "t1"}, {"mute", false}}).value("ok", Json(1)), Json());
    ASSERT_TRUE(await(told(false)));
    EXPECT_EQ(call("is_mute", {{"id", "t1"}}).value("ok", Json()), false);
}

} // namespace
} // namespace merivane::testing
