/*
 * Runs the program on a root directory that outlives it, so a test can stop it, start it again and
 * see what the engine kept. start() launches the process, reads the port and token from its window
 * line and connects the socket; stop() ends it and adds its standard error to output. Commands go
 * through call(), and the messages collected in seen are searched for events. The log checks read
 * the files under data/logs together with output, and they come after stop() where a run's
 * complete standard error is needed.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/page_server.hpp"
#include "integration/program_root.hpp"
#include "integration/running_program.hpp"
#include "integration/window_line.hpp"
#include "testing/http_server.hpp"

// The engine's services through the running program and Debian's Chromium: saved passwords in
// the engine's own store across a restart, a page's notification in the hub, the starts' logs
// with every manager present, and a site's permissions in the profile across a restart.
namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using framework::testing::WsClient;

// The page logs a line and asks for nothing: once its origin may show notifications it shows one, once.
constexpr const char* kNotifyingPage =
    "<!doctype html><title>notify</title><script>"
    "console.log('the page runs');"
    "const timer = setInterval(() => {"
    "  if (Notification.permission !== 'granted') return;"
    "  clearInterval(timer);"
    "  new Notification('t', {body: 'b', tag: 'page-note'});"
    "}, 50);"
    "</script>";

// Holds the process itself, unlike a fixture that starts it once, so that a test can call stop()
// and start() in its middle while root and server stay the same.
class BrowserEngineStoresProgram : public ProgramRootTest {
protected:
    BrowserEngineStoresProgram() : ProgramRootTest("mv-engine-stores-") {}

    void SetUp() override {
        ProgramRootTest::SetUp();
        if (::access("/usr/lib/chromium/chromium", X_OK) != 0) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
        // Every target gets the same page, so the tests can open the server's root.
        server = html_page_server([](const std::string&) { return std::string(kNotifyingPage); });
        start();
    }

    void TearDown() override {
        // Ends the program before the base class's tear-down runs. It does nothing when the test
        // has already stopped it or set-up was skipped.
        stop();
        ProgramRootTest::TearDown();
    }

    // The assertions return from this function only. A caller that goes on after a failed start
    // has no connected socket in ws.
    void start() {
        auto environment = env();
        // The notification test waits for an :INFO: line in the engine's log, which depends on
        // this level.
        environment["MERIVANE_CEF_LOG_LEVEL"] = "info";
        child = std::make_unique<ChildProcess>(MERIVANE_BINARY, std::vector<std::string>{}, environment, root.string());
        // The window line carries the port and the token needed for the socket, so no connection
        // can be tried before it has been printed.
        const auto window = first_window_line(*child, 30s);
        ASSERT_TRUE(window.has_value()) << child->stderr_text();
        auto connected = WsClient::connect(window->port, "/ipc?token=" + window->token);
        ASSERT_TRUE(connected.has_value()) << connected.error().render();
        ws = std::move(*connected);
    }

    // Ends the program; what it wrote to its standard error is kept.
    void stop() {
        // Makes a second call harmless: tests stop the program themselves and TearDown() calls
        // this again.
        if (!child) return;
        child->signal(SIGTERM);
        child->wait(30s);
        // Read after the wait, so that lines written during shutdown are included, and appended,
        // so that output covers each run of a test that restarts the program.
        output += child->stderr_text();
        child.reset();
        ws.reset();
    }

    // next_id and seen are members, not tied to one connection, so they carry on across a restart.
    Json call(const std::string& cmd, const Json& args, std::chrono::milliseconds timeout = 60s) {
        return call_program(*ws, next_id, seen, cmd, args, timeout);
    }

    // Joins the contents of the files in the log directory. The order of the files is not fixed,
    // so the result suits a search for a phrase but not a check of sequence.
    std::string logs() const {
        std::string text;
        std::error_code ec;
        // With the error code, a directory that does not exist gives an empty range and thus an
        // empty text, where the other overload would throw.
        for (const auto& entry : fs::directory_iterator(root / "data" / "logs", ec)) {
            std::ifstream in(entry.path(), std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), {});
        }
        return text;
    }

    // The address and the note are the same in each entry; username and password are what tell
    // entries apart, and has() checks all four.
    static Json entry(const std::string& username, const std::string& password) {
        return {{"url", "https://site.example/login"}, {"username", username}, {"password", password}, {"note", "n"}};
    }
    Json listed() { return call("get_all_passwords", Json::object()).value("ok", Json()); }
    // A reply that is not an array counts as not holding the entry. A password left at its old
    // value does not match either, which is how an update is verified.
    static bool has(const Json& list, const std::string& username, const std::string& password) {
        return list.is_array() && std::ranges::any_of(list, [&](const Json& e) {
                   return e.value("username", "") == username && e.value("password", "") == password &&
                          e.value("url", "") == "https://site.example/login" && e.value("note", "") == "n";
               });
    }

    std::unique_ptr<HttpServer> server;
    std::unique_ptr<ChildProcess> child;
    std::unique_ptr<WsClient> ws;
    std::vector<Json> seen;
    std::string output;
    int next_id = 0;
};

TEST_F(BrowserEngineStoresProgram, SavedPasswordsLiveInTheEnginesStoreAcrossARestart) {
    // Compared as a whole, so a missing, additional or changed field in the reply fails the test.
    const Json success{{"status", "success"}, {"rawStatus", 0}, {"accepted", true}};
    EXPECT_EQ(call("add_password_entry", entry("ann", "first-secret-1")).value("ok", Json()), success);
    EXPECT_EQ(call("add_password_entry", entry("bob", "bob-secret-2")).value("ok", Json()), success);
    EXPECT_TRUE(has(listed(), "ann", "first-secret-1")) << listed().dump();
    EXPECT_EQ(call("update_password_entry", entry("ann", "second-secret-3")).value("ok", Json()), success);
    // The password is empty here although bob was saved with one: the removal is expected to
    // succeed without the stored password.
    EXPECT_EQ(call("remove_password_entry", entry("bob", "")).value("ok", Json()), success);
    const auto after = listed();
    EXPECT_TRUE(has(after, "ann", "second-secret-3")) << after.dump();
    EXPECT_FALSE(has(after, "bob", "bob-secret-2")) << "removed";

    // The new process gets the same root, so what it lists has to come from what the first one
    // left on disk.
    stop();
    start();
    const auto restarted = listed();
    EXPECT_TRUE(has(restarted, "ann", "second-secret-3")) << "kept by the engine: " << restarted.dump();
    // One entry means that ann's update replaced the first password instead of adding a second
    // entry, and that bob did not come back.
    EXPECT_EQ(restarted.size(), 1u);
    // The search below needs the second run's standard error in output, and files that the program
    // is no longer writing.
    stop();

    // No password in the program's output, its logs or any file of the root (the engine's own
    // store keeps them encrypted).
    for (const std::string secret : {"first-secret-1", "bob-secret-2", "second-secret-3"}) {
        EXPECT_EQ(output.find(secret), std::string::npos) << secret << " in the program's output";
        // The whole root is walked again for each secret, and directories that may not be read are
        // passed over.
        for (const auto& file : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
            if (!file.is_regular_file()) continue;
            std::ifstream in(file.path(), std::ios::binary);
            // Reads the file as raw bytes, so a password stored as plain text inside a binary file
            // is found too.
            const std::string text((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << file.path();
        }
    }
}

TEST_F(BrowserEngineStoresProgram, APagesNotificationIsPublishedAndNoStartMissesAManager) {
    ASSERT_EQ(call("create_browser_tab", {{"id", "n1"},
                                          {"url", server->base_url() + "/"},
                                          {"profileId", "default"},
                                          {"rect", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}},
                                          {"scrollPos", {{"x", 0}, {"y", 0}}}})
                  .value("ok", Json()),
              true);
    // The permission reaches Chromium once the page has an address.
    ASSERT_TRUE(poll_until(
        [&] {
            // Until the command answers true it is sent again; repeating it sets the same value.
            // Once the permission is granted, the page's 50 ms timer shows the notification and
            // stops itself.
            return call("set_site_permission", {{"id", "n1"}, {"key", "notifications"}, {"value", "allow"}}).value("ok", Json()) ==
                   Json(true);
        },
        30s));
    // Searches the message's text, so the check does not depend on where in the payload the id
    // sits. The id joins "cef:", the server's base address and the page's tag "page-note".
    const auto published = [&](const Json& m) {
        return m.value("event", "") == "notification-published-event" &&
               m.dump().find("cef:" + server->base_url() + ":page-note") != std::string::npos;
    };
    std::optional<Json> event;
    // The event can arrive while call() is still reading for a reply, and it then sits in seen.
    // Waiting on the socket alone would miss it.
    if (auto early = std::ranges::find_if(seen, published); early != seen.end()) event = *early;
    else if (auto later = ws->read_until(published, 60s)) event = *later;
    ASSERT_TRUE(event.has_value()) << logs();
    const auto text = event->dump();
    // The quotation marks are part of the search: they match "t" as a complete JSON string, not
    // the letter inside some other word.
    EXPECT_NE(text.find("\"t\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"b\""), std::string::npos) << text;
    // The engine's log: the program's, private, with the engine's lines at the level asked for.
    std::vector<fs::path> engine_logs;
    for (const auto& file : fs::directory_iterator(root / "data" / "logs"))
        if (file.path().filename().string().starts_with("cef_logs_")) engine_logs.push_back(file.path());
    // The program has been started once on this root, and one start is expected to leave one
    // engine log.
    ASSERT_EQ(engine_logs.size(), 1u);
    // The line may be written later than the event, so the file is opened and read afresh on each
    // try.
    EXPECT_TRUE(poll_until([&] {
        std::ifstream in(engine_logs.front(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        return text.find(":INFO:") != std::string::npos;
    }, 30s)) << "no INFO line of the engine";
    struct stat st {};
    ASSERT_EQ(::stat(engine_logs.front().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions: 0600 is read and
    // write for the owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // Brings the program's standard error into output; the phrases below may stand there or in a
    // log file.
    stop();
    const auto all = logs() + output;
    for (const char* present : {"init_password_observer: observer registered", "init_notification_observer: observer registered"})
        EXPECT_NE(all.find(present), std::string::npos) << present << " in\n" << all;
    for (const char* absent : {"password_manager_get_global returned None", "notification_manager_get_global returned None",
                               "preference_manager_get_global returned None", "cannot be set over DevTools"})
        EXPECT_EQ(all.find(absent), std::string::npos) << absent;
}

// Every key Chromium keeps a setting for, each with a value other than its default where the
// engine reads one back: set through the program and read back after a restart on the same profile.
struct KeptPermission {
    const char* key;
    const char* value;
};
// The number of rows is checked as well: the list has to hold exactly these 34 keys, both before
// any change and after the restart. A new row must therefore be a key that the program lists.
// Blocking "javascript" stops the page's own script, but this test reads everything through
// commands and does not wait for the page.
constexpr KeptPermission kKeptPermissions[] = {
    {"geolocation", "allow"},       {"mediastreamCamera", "block"},     {"mediastreamMic", "allow"},
    {"sensors", "block"},           {"notifications", "block"},         {"javascript", "block"},
    {"images", "block"},            {"popups", "allow"},                {"windowManagement", "ask"},
    {"ads", "allow"},               {"backgroundSync", "block"},        {"sound", "block"},
    {"automaticDownloads", "allow"}, {"midiSysex", "allow"},            {"clipboardReadWrite", "allow"},
    {"usbGuard", "block"},          {"hidGuard", "block"},              {"serialGuard", "block"},
    {"fileSystemWriteGuard", "block"}, {"localFonts", "allow"},         {"bluetoothGuard", "block"},
    {"bluetoothScanning", "block"}, {"handTracking", "allow"},          {"vr", "allow"},
    {"ar", "allow"},                {"idleDetection", "allow"},         {"federatedIdentityApi", "block"},
    {"autoPictureInPicture", "allow"}, {"capturedSurfaceControl", "allow"}, {"automaticFullscreen", "allow"},
    {"keyboardLock", "block"},      {"webAppInstallation", "allow"},    {"localNetwork", "allow"},
    {"loopbackNetwork", "block"},
};
// Keys of the program's table that this Chromium keeps no setting for.
constexpr const char* kUnkeptKeys[] = {"cameraPanTiltZoom", "protectedMediaIdentifier", "webPrinting", "pointerLock"};

TEST_F(BrowserEngineStoresProgram, EverySitePermissionChromiumKeepsSurvivesARestart) {
    // Hides the fixture's listed(), which would give the saved passwords instead of the
    // permissions.
    const auto listed = [&] { return call("list_site_permissions", {{"id", "p1"}}).value("ok", Json()); };
    // A failed assertion leaves just this lambda, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // end the test. The poll also goes on after an error reply, because listed() is then null and
    // a null value counts as empty.
    const auto open_tab = [&] {
        ASSERT_EQ(call("create_browser_tab", {{"id", "p1"},
                                              {"url", server->base_url() + "/"},
                                              {"profileId", "default"},
                                              {"rect", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}},
                                              {"scrollPos", {{"x", 0}, {"y", 0}}}})
                      .value("ok", Json()),
                  true);
        // Listed once the page has an address.
        ASSERT_TRUE(poll_until([&] { return !listed().empty(); }, 30s)) << logs();
    };
    // Returns a copy of the entry, or null when the key is not listed; the checks on the unkept
    // keys rely on that null.
    const auto find = [](const Json& list, std::string_view key) {
        auto it = std::ranges::find_if(list, [&](const Json& p) { return p.value("key", "") == key; });
        return it == list.end() ? Json() : *it;
    };
    // The exact size also rules out the empty list, for which all_of would hold.
    const auto all_default = [](const Json& list) {
        return list.size() == std::size(kKeptPermissions) &&
               std::ranges::all_of(list, [](const Json& p) { return p.value("isDefault", false); });
    };

    ASSERT_NO_FATAL_FAILURE(open_tab());
    EXPECT_TRUE(all_default(listed())) << "no exception of the site's own yet: " << listed().dump();
    for (const auto& p : kKeptPermissions)
        EXPECT_EQ(call("set_site_permission", {{"id", "p1"}, {"key", p.key}, {"value", p.value}}).value("ok", Json()), true)
            << p.key;
    // Refusal is an "ok" of false. An error reply without "ok" gives null and fails this check.
    for (const char* key : kUnkeptKeys)
        EXPECT_EQ(call("set_site_permission", {{"id", "p1"}, {"key", key}, {"value", "block"}}).value("ok", Json()), false)
            << key;
    // Taken after all the changes, as the state that the restarted program has to reproduce.
    const auto before = listed();

    stop();
    start();
    // The new process has to open the tab again, since the permissions are asked for by tab id.
    // The address is the same because the server keeps running, so the exceptions belong to the
    // same site.
    ASSERT_NO_FATAL_FAILURE(open_tab());
    const auto after = listed();
    // Fatal, with the whole list printed, before the entries are looked at one by one.
    ASSERT_EQ(after.size(), std::size(kKeptPermissions)) << after.dump();
    for (const auto& p : kKeptPermissions) {
        SCOPED_TRACE(p.key);
        const auto entry = find(after, p.key);
        ASSERT_TRUE(entry.is_object()) << after.dump();
        EXPECT_EQ(entry.value("value", ""), p.value);
        EXPECT_EQ(entry.value("isDefault", true), false) << "the site's own exception, from the profile";
        EXPECT_EQ(entry.value("isManaged", true), false);
        // Compares the complete entries, which also covers fields that are not checked by name
        // above.
        EXPECT_EQ(find(before, p.key), entry) << "as listed before the restart";
    }
    for (const char* key : kUnkeptKeys) EXPECT_TRUE(find(after, key).is_null()) << key;

    // Resets exceptions that were loaded from the profile, not ones set by this process.
    EXPECT_EQ(call("reset_site_permissions", {{"id", "p1"}}).value("ok", Json()), true);
    EXPECT_TRUE(all_default(listed())) << listed().dump();
    stop();
    // The refusals happened in the first run. Their messages are still found because output keeps
    // the text of both runs and the log directory is in the same root.
    const auto all = logs() + output;
    for (const char* key : kUnkeptKeys)
        EXPECT_NE(all.find(std::string("site_permissions::set: unknown permission key '") + key + "'"), std::string::npos)
            << key;
}

} // namespace
} // namespace merivane::testing
