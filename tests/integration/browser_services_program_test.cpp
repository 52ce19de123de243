/*
 * Checks the password, extension, download, favicon and site permission commands of the running
 * program. One fixture works with or without Chromium and picks the expected answers by its
 * presence; the other needs Chromium and adds an HTTP server with generated files. Commands go
 * through call, while await reads further messages into seen, from which payloads and finished
 * filter what a test needs. Those lists cover everything since the start of the test, so counts
 * add up from step to step. Files are then compared on disk with what the server sent.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "integration/running_program.hpp"
#include "platform/shell/png_file.hpp"
#include "testing/http_server.hpp"
#include "testing/poll.hpp"

// The browser services of the running program: saved passwords and extensions (its engine has
// neither manager), and with Debian's Chromium and a local HTTP server, downloads and favicons.
namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Has no server and no skip: its tests run on machines without Chromium too, so every expectation
// that depends on the engine must cover both cases.
class BrowserServicesProgramTest : public RunningProgramTest {
protected:
    BrowserServicesProgramTest() : RunningProgramTest("mv-services-", MERIVANE_BINARY) {}

    // The program's log files as one text.
    std::string program_logs() const {
        std::string text;
        // With the error code, a folder that does not exist yet gives an empty text instead of an
        // exception, so this can be polled while the program is still starting. The order of the
        // files is unspecified; search the text for single messages, not for a sequence across
        // files.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(root / "data" / "logs", ec)) {
            std::ifstream in(entry.path());
            text.append(std::istreambuf_iterator<char>(in), {});
        }
        return text;
    }
};

TEST_F(BrowserServicesProgramTest, PasswordCommandsAnswerAndTheClosedPickerImportsNothing) {
    // With Chromium the engine's store answers; without it the manager is missing.
    const bool engine = ::access("/usr/lib/chromium/chromium", X_OK) == 0;
    const auto listed = call("get_all_passwords", Json::object(), 60s);
    if (engine) {
        EXPECT_TRUE(listed.value("ok", Json()).is_array()) << listed.dump();
    } else {
        EXPECT_EQ(listed.value("err", Json()), (Json{{"code", 501}, {"message", "Password manager is not available"}}));
    }
    // The password is looked for again in the program's output at the end. Change both places
    // together, or that check passes without proving anything.
    const Json entry{{"url", "https://site.example/login"}, {"username", "ann"}, {"password", "hunter2-secret"}, {"note", ""}};
    const Json added = engine ? Json{{"status", "success"}, {"rawStatus", 0}, {"accepted", true}}
                              : Json{{"status", "pmNotInitialized"}, {"rawStatus", 4294967295u}, {"accepted", false}};
    EXPECT_EQ(call("add_password_entry", entry, 60s).value("ok", Json()), added);
    // The program's file dialog closes unanswered: no file, nothing imported, a null reply.
    const auto picked = call("pick_and_import_passwords_csv", Json::object());
    // A null "ok" is the expected answer, and value("ok", Json()) would give the same null for a
    // missing one. So the key's presence is checked first.
    ASSERT_TRUE(picked.contains("ok")) << picked.dump();
    EXPECT_EQ(picked["ok"], Json());
    EXPECT_TRUE(call("get_all_passwords", Json::object(), 60s).contains(engine ? "ok" : "err"))
        << "the program answers the next call";
    child->signal(SIGTERM);
    child->wait(30s);
    // Read after the program has been told to stop and waited for, so that output written during
    // shutdown is covered as well.
    EXPECT_EQ(child->stderr_text().find("hunter2-secret"), std::string::npos) << "no password in the log";
    child.reset();
}

// Gives the digest as 64 lowercase hex digits, high half of each byte first: 0xAF becomes "af".
// The favicon test uses it to work out a cached file's name on its own.
std::string services_sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) out += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
    return out;
}

// Binary and unchanged. A file that cannot be opened reads as an empty string, so a comparison
// with expected content fails rather than throws.
std::string services_read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A PNG of `width` x `height` whose pixels differ (half transparent in the right half).
std::string services_png(std::uint32_t width, std::uint32_t height) {
    platform::shell::RgbaImage image{.width = width, .height = height};
    // Rows from top to bottom, four bytes per pixel. At width 20, x = 0 to 9 is opaque and x = 10
    // to 19 has alpha 128. The colour values are cut to a byte, so in the 200 wide image x = 26
    // gives 260, stored as 4.
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(x * 10), static_cast<std::uint8_t>(y * 20), 200,
                                                     static_cast<std::uint8_t>(x < width / 2 ? 255 : 128)});
    // write_png takes a descriptor, so the image passes through a file. The random part of the
    // name keeps tests running at the same time apart.
    const auto path = fs::temp_directory_path() / ("mv-icon-" + random::hex_token(6) + ".png");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_TRUE(platform::shell::write_png(fd, image).has_value());
    ::close(fd);
    // The bytes must be read before the file is removed.
    auto bytes = services_read_file(path);
    fs::remove(path);
    return bytes;
}

struct PngHeader {
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0, colour_type = 0;
};
std::optional<PngHeader> services_png_header(const std::string& bytes) {
    // The smallest size is the 8 byte signature plus the whole IHDR chunk: 4 length, 4 type, 13
    // data and 4 checksum, 33 in all. It also covers the reads up to index 25 below.
    if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        // PNG numbers have the high byte first: 00 00 00 80 gives 128. Without the cast to
        // unsigned char, 0x80 could be extended as a negative number and spoil the upper bits.
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return PngHeader{be32(16), be32(20), static_cast<unsigned char>(bytes[24]), static_cast<unsigned char>(bytes[25])};
}

class BrowserServicesChromiumProgram : public RunningProgramTest {
protected:
    BrowserServicesChromiumProgram() : RunningProgramTest("mv-services-cr-", MERIVANE_BINARY) {}

    void SetUp() override {
        // Comes before all other work, so no images, server or program are set up for a test that
        // is skipped.
        if (::access("/usr/lib/chromium/chromium", X_OK) != 0) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
        report = std::string(300 * 1024, '\0');
        // Gives the file varying bytes: i = 1 is 7919 >> 3 = 989, stored as 221. The first byte is
        // zero, so the content has to be handled by length and not as a C string.
        for (std::size_t i = 0; i < report.size(); ++i) report[i] = static_cast<char>((i * 7919) >> 3);
        // The images are made before the server exists. Its threads read them and report without a
        // lock, which holds as long as nothing changes them afterwards.
        icon = services_png(20, 12);
        big_icon = services_png(200, 100);
        // A thread per connection: the engine keeps idle connections open, which would hold a
        // server that serves one at a time.
        server = std::make_unique<HttpServer>([this](const HttpServer::Received& r) {
            HttpServer::Reply reply;
            // Routes ignore the query: "/files/report.pdf?x=1" is served as "/files/report.pdf".
            // Without a "?" find gives npos and substr keeps the whole target.
            const auto path = r.target.substr(0, r.target.find('?'));
            if (path == "/files/report.pdf") {
                reply.headers = {{"Content-Type", "application/pdf"}};
                reply.body = report;
            } else if (path == "/named") {
                // The suggested name is the query after "n=", "%5C" a backslash (escaped in the quoted name).
                auto name = r.target.substr(r.target.find("n=") + 2);
                // Two backslashes in the quoted header value stand for one in the name, so
                // "..%5Cevil2.txt" suggests "..\evil2.txt". The loop ends because the replacement
                // contains no "%5C". Other escapes such as "%20" stay as they are.
                for (std::size_t at; (at = name.find("%5C")) != std::string::npos;) name.replace(at, 3, "\\\\");
                reply.headers = {{"Content-Type", "application/octet-stream"},
                                 {"Content-Disposition", "attachment; filename=\"" + name + "\""}};
                // The body repeats the request target, so a saved file shows which request it came
                // from.
                reply.body = "named " + r.target;
            } else if (path == "/icon.png" || path == "/big.png") {
                reply.headers = {{"Content-Type", "image/png"}};
                reply.body = path == "/icon.png" ? icon : big_icon;
            } else if (path == "/page" || path == "/big") {
                reply.headers = {{"Content-Type", "text/html"}};
                reply.body = "<!doctype html><link rel=icon href=\"" + std::string(path == "/page" ? "/icon.png" : "/big.png") +
                             "\"><title>icon</title><p>icon page";
            } else {
                reply.status = 404;
            }
            return reply;
        }, HttpServer::Serving::thread_per_connection);
        // The path is put into the environment before the base set-up, because a process gets its
        // environment when it starts. The folder itself is not created here.
        downloads_dir = fs::temp_directory_path() / ("mv-xdg-downloads-" + random::hex_token(6));
        extra_env["XDG_DOWNLOAD_DIR"] = downloads_dir.string();
        RunningProgramTest::SetUp();
    }

    void TearDown() override {
        RunningProgramTest::TearDown();
        // With the error code a failed removal does not throw, and a folder that no test caused to
        // exist is no error.
        std::error_code ec;
        fs::remove_all(downloads_dir, ec);
    }

    // create_browser_tab's answer for a tab of the default profile.
    Json create_tab(const std::string& id, const std::string& url) {
        // An answer without "ok" becomes null, so comparing the result with true fails for a
        // refused tab as well.
        return call("create_browser_tab", {{"id", id},
                                           {"url", url},
                                           {"profileId", "default"},
                                           {"rect", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}},
                                           {"scrollPos", {{"x", 0}, {"y", 0}}}})
            .value("ok", Json());
    }

    // Reads messages until `done` holds over everything seen.
    bool await(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
        // The condition may already hold through messages read earlier; waiting for a new one
        // would then run into the timeout. In the loop a message is stored before the condition is
        // tried, so the condition can count it.
        if (done()) return true;
        return ws
            ->read_until(
                [&](const Json& m) {
                    seen.push_back(m);
                    return done();
                },
                timeout)
            .has_value();
    }

    // Gives the "data" part of each event of that name, in order of arrival, or null for a payload
    // without one.
    std::vector<Json> payloads(std::string_view name) const {
        std::vector<Json> out;
        for (const auto& m : seen)
            if (m.contains("event") && m["event"] == name && m.contains("payload")) out.push_back(m["payload"].value("data", Json()));
        return out;
    }

    // Counts "Finished" reports since the start of the test, not files on disk. A later step has
    // to add the earlier downloads to the number it waits for.
    std::vector<Json> finished() const {
        std::vector<Json> out;
        for (auto& d : payloads("download-status"))
            if (d.value("state", "") == "Finished") out.push_back(d);
        return out;
    }

    std::vector<fs::path> files_under(const fs::path& top) const {
        std::vector<fs::path> out;
        std::error_code ec;
        // Errors end the walk instead of throwing: a missing top gives an empty list, and a folder
        // that fails during the walk leaves what was found so far.
        for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file()) out.push_back(it->path());
        return out;
    }

    // The program's log files, for a failure's message.
    std::string program_log() const {
        std::string out;
        for (const auto& file : files_under(root))
            if (file.parent_path().filename() == "logs") out += services_read_file(file);
        return out;
    }

    std::string report;
    std::string icon;
    std::string big_icon;
    // Declared after the report and icons, so it is destroyed before them; its handler reads them
    // through this.
    std::unique_ptr<HttpServer> server;
    fs::path downloads_dir;
};

TEST_F(BrowserServicesChromiumProgram, DownloadsLandInTheContextsFolderUnderSafeNamesWithoutReplacing) {
    EXPECT_EQ(call("cancel_all_downloads", Json::object()).value("ok", Json()), 0);
    EXPECT_EQ(call("has_active_downloads", Json::object()).value("ok", Json()), false);
    // Taken before the first request and again after the last report. Each completed_at must lie
    // between the two, which also catches a value in seconds.
    const auto started = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
    const auto url = server->base_url() + "/files/report.pdf?x=1";
    // The expected answer is null. The "?" default makes an answer without "ok" differ from it.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(call("new_download", {{"url", url}, {"contextId", "ctx1"}, {"profileId", "default"}}).value("ok", Json("?")), Json());
    ASSERT_TRUE(await([&] { return finished().size() == 2; })) << program_log();
    const auto ended = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    std::set<std::string> names;
    fs::path folder;
    for (const auto& d : finished()) {
        // Collected as a set because the two downloads may finish in either order. Two different
        // names, with the full content under each path, show that the second did not replace the
        // first.
        names.insert(d.value("file_name", ""));
        EXPECT_EQ(d.value("context", ""), "ctx1");
        ASSERT_TRUE(d["completed_at"].is_number_integer()) << d.dump();
        EXPECT_GE(d["completed_at"].get<std::int64_t>(), started) << "Unix milliseconds";
        EXPECT_LE(d["completed_at"].get<std::int64_t>(), ended);
        // Overwritten in each pass; the checks after the loop, and the hostile names below, use
        // the folder of the last report.
        folder = fs::path(d.value("full_path", "")).parent_path();
        EXPECT_EQ(services_read_file(d.value("full_path", "")), report) << "byte-identical";
        EXPECT_EQ(d.value("received_bytes", 0), static_cast<std::int64_t>(report.size()));
    }
    EXPECT_EQ(names, (std::set<std::string>{"report.pdf", "report (1).pdf"}));
    EXPECT_EQ(folder.filename(), "Downloads");
    EXPECT_EQ(folder.parent_path().filename(), "ctx1");
    EXPECT_EQ(call("has_active_downloads", Json::object()).value("ok", Json()), false);

    // Hostile suggested names: one safe name each, inside the folder, nothing outside.
    const std::vector<std::string> hostile = {"../../evil.txt", "..%5C..%5Cevil2.txt", "CON.txt", ".hidden"};
    for (const auto& name : hostile)
        call("new_download", {{"url", server->base_url() + "/named?n=" + name}, {"contextId", "ctx1"}, {"profileId", "default"}});
    // The two reports from above are still in the list, so the number to wait for is 2 + 4 = 6.
    ASSERT_TRUE(await([&] { return finished().size() == 2 + hostile.size(); })) << program_log();
    std::set<std::string> landed;
    // Searches the whole root by parts of the names, since the final names may differ from the
    // suggested ones. A file that landed elsewhere under root is found too and fails the folder
    // check.
    for (const auto& file : files_under(root))
        if (file.filename().string().find("evil") != std::string::npos || file.filename().string().find("hidden") != std::string::npos ||
            file.filename().string().find("CON") != std::string::npos) {
            EXPECT_EQ(file.parent_path(), folder) << file;
            landed.insert(file.filename().string());
        }
    // Four different names, so no hostile download took the place of another.
    EXPECT_EQ(landed.size(), hostile.size());
    for (const auto& name : landed) {
        EXPECT_FALSE(name.starts_with(".")) << name;
        EXPECT_EQ(name.find_first_of("/\\"), std::string::npos) << name;
        EXPECT_NE(name, "CON.txt") << "a device name is prefixed";
    }
    EXPECT_EQ(call("cancel_all_downloads", Json::object()).value("ok", Json()), 0) << "the program answers the next call";
}

TEST_F(BrowserServicesChromiumProgram, TabDownloadsGoToTheUsersDownloadFolder) {
    // The response is an attachment, so opening the tab starts a download instead of showing a
    // page. No contextId is involved, and the file goes to XDG_DOWNLOAD_DIR.
    ASSERT_EQ(create_tab("t1", server->base_url() + "/named?n=tab%20file.bin"),
              true);
    ASSERT_TRUE(await([&] { return !finished().empty(); })) << program_log();
    const auto d = finished().front();
    EXPECT_EQ(fs::path(d.value("full_path", "")).parent_path(), downloads_dir);
    EXPECT_EQ(services_read_file(d.value("full_path", "")), "named /named?n=tab%20file.bin");
    // The name itself is not fixed here, only that the reported one is that of the file on disk.
    EXPECT_EQ(d.value("file_name", ""), fs::path(d.value("full_path", "")).filename().string());
    // Looks at the messages read so far, without waiting, so the event has to arrive no later than
    // the "Finished" report.
    EXPECT_EQ(payloads("download-only-tab-event").size(), 1u);
}

TEST_F(BrowserServicesChromiumProgram, PageIconsAreCachedAsRgbaPngsOfTheirSizeAtMost128) {
    struct Case {
        std::string tab, page, icon;
        std::uint32_t width, height;
    };
    // The small icon keeps its 20 x 12. The large one is brought down to 128 on its longer side:
    // 200 x 100 times 0.64 is 128 x 64, so the proportions stay.
    for (const Case& c : {Case{"t1", "/page", "/icon.png", 20, 12}, Case{"t2", "/big", "/big.png", 128, 64}}) {
        SCOPED_TRACE(c.tab);
        ASSERT_EQ(create_tab(c.tab, server->base_url() + c.page),
                  true);
        // The list still holds the first tab's event when the second is awaited, so the tab's id
        // has to decide.
        auto event = [&]() -> std::optional<Json> {
            for (const auto& d : payloads("favicon-event"))
                if (d.value("id", "") == c.tab) return d;
            return std::nullopt;
        };
        ASSERT_TRUE(await([&] { return event().has_value(); })) << program_log();
        const fs::path path = event()->value("favicon_path", "");
        // The name is the hash of the icon's full address, port included, and not of the page's.
        EXPECT_EQ(path.filename().string(), services_sha256_hex(server->base_url() + c.icon) + ".png");
        EXPECT_EQ(path.parent_path().filename(), "favicons");
        const auto header = services_png_header(services_read_file(path));
        ASSERT_TRUE(header.has_value()) << path;
        EXPECT_EQ(header->width, c.width);
        EXPECT_EQ(header->height, c.height);
        EXPECT_EQ(header->bit_depth, 8);
        EXPECT_EQ(header->colour_type, 6) << "RGBA";
    }
}

TEST_F(BrowserServicesChromiumProgram, SitePermissionsOfATabAreSetAndListed) {
    ASSERT_EQ(create_tab("t1", server->base_url() + "/page"),
              true);
    // The icon event serves as the sign that the page is there; the permission commands come after
    // it.
    ASSERT_TRUE(await([&] { return !payloads("favicon-event").empty(); })) << "the page has loaded";
    EXPECT_EQ(call("set_site_permission", {{"id", "t1"}, {"key", "Geolocation"}, {"value", "allow"}}).value("ok", Json()), false)
        << "keys are exact";
    EXPECT_EQ(call("set_site_permission", {{"id", "t1"}, {"key", "geolocation"}, {"value", "allow"}}).value("ok", Json()), true);
    const auto listed = call("list_site_permissions", {{"id", "t1"}}).value("ok", Json());
    ASSERT_TRUE(listed.is_array()) << listed.dump();
    const auto geolocation = std::ranges::find_if(listed, [](const Json& p) { return p.value("key", "") == "geolocation"; });
    // Must stop the test when the entry is missing, because the iterator is dereferenced next.
    ASSERT_NE(geolocation, listed.end()) << listed.dump();
    EXPECT_EQ((*geolocation)["value"], "allow");
    EXPECT_EQ((*geolocation)["values"], (Json{"allow", "block", "ask"}));
    EXPECT_EQ((*geolocation)["isDefault"], false);
    EXPECT_EQ(call("reset_site_permissions", {{"id", "t1"}}).value("ok", Json()), true);
    const auto reset = call("list_site_permissions", {{"id", "t1"}}).value("ok", Json());
    // all_of is true for an empty list, so the list must be shown to have entries. In the check
    // that follows, an entry without "isDefault" counts as changed.
    ASSERT_TRUE(reset.is_array() && !reset.empty()) << reset.dump();
    EXPECT_TRUE(std::ranges::all_of(reset, [](const Json& p) { return p.value("isDefault", false); })) << reset.dump();
    EXPECT_EQ(call("set_site_permission", {{"id", "nope"}, {"key", "geolocation"}, {"value", "allow"}}).value("ok", Json()), false)
        << "an unknown tab";
}

bool services_has_chromium() { return ::access("/usr/lib/chromium/chromium", X_OK) == 0; }

TEST_F(BrowserServicesProgramTest, ExtensionCommandsAnswerAtOnceBeforeAnyProfileRuns) {
    // With Chromium the manager exists but no profile runs yet: nothing is installed and no id is
    // known. Without it there is no manager at all.
    const std::string id = "abcdefghijklmnopabcdefghijklmnop";
    const std::string unknown = services_has_chromium() ? "unknownId" : "noRegistry";
    EXPECT_EQ(call("list_extensions", Json::object()).value("ok", Json()), Json::array());
    EXPECT_EQ(call("set_extension_enabled", Json{{"id", id}, {"enabled", true}}).value("ok", Json()), unknown);
    EXPECT_EQ(call("uninstall_extension", Json{{"id", id}}).value("ok", Json()), unknown);
    // Expected with and without an engine: a malformed id is answered as unknown even where there
    // is no registry.
    EXPECT_EQ(call("uninstall_extension", Json{{"id", "../x"}}).value("ok", Json()), "unknownId");
    // The default of 1 tells a missing "ok" from the null that is expected.
    EXPECT_EQ(call("get_extension", Json{{"id", id}}).value("ok", Json(1)), Json());
    EXPECT_EQ(call("get_extension_action_icon", Json{{"browserId", "nope"}, {"extId", id}}).value("ok", Json(1)), Json());
}

TEST_F(BrowserServicesProgramTest, TheEngineStartReachesTheApplicationsExtensionAndPasswordStates) {
    // Each registration runs, and says the manager is missing, only once it found the state the
    // running application manages; with Chromium the extension and password managers are there.
    const bool chromium = services_has_chromium();
    // Reads the logs anew on each call, as the program is still writing them. With Chromium the
    // password observer's line is enough; without it both extension messages and the password
    // message must be there.
    const auto registered = [&] {
        const auto log = program_logs();
        return (chromium || (log.contains("[extensions] register_observer: extension_manager_get_global returned None") &&
                             log.contains("[extensions] register_shell_handler: extension_manager_get_global returned None"))) &&
               log.contains(chromium ? "init_password_observer: observer registered"
                                     : "init_password_observer: password_manager_get_global returned None");
    };
    ASSERT_TRUE(poll_until(registered, 20s)) << program_logs();
    if (chromium) {
        EXPECT_FALSE(program_logs().contains("extension_manager_get_global returned None")) << program_logs();
    }
    // That a message is absent says something only after the registrations have run, so these
    // checks must stay behind the poll.
    EXPECT_FALSE(program_logs().contains("the application has no extension state"));
    EXPECT_FALSE(program_logs().contains("the application has no password state"));
}

} // namespace
} // namespace merivane::testing
