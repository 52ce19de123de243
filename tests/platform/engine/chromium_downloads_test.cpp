#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "platform/engine/chromium/chromium_downloads.hpp"
#include "platform/engine/recording_download_client.hpp"
#include "support/files/download_names.hpp"
#include "support/files/path_utils.hpp"
#include "support/random.hpp"
#include "testing/log_capture.hpp"

#include <fmt/format.h>

// The Chromium engine's downloads against a recorded DevTools pipe.
namespace merivane::platform::engine::chromium {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

struct DownloadSent {
    std::string method;
    Json params;
};

struct DownloadsPipe {
    std::vector<DownloadSent> sent;
    // While set, answers wait for `answer`.
    bool hold_answers = false;
    std::vector<DevtoolsReply> held;
    DevtoolsSend send() {
        return [this](std::string_view method, Json params, DevtoolsReply done) {
            sent.push_back({std::string(method), params});
            if (done && hold_answers) held.push_back(std::move(done));
            else if (done) done(Json::object(), nullptr);
        };
    }
    void answer() {
        for (auto& done : std::exchange(held, {})) done(Json::object(), nullptr);
    }
    std::size_t count(std::string_view method) const {
        return static_cast<std::size_t>(std::ranges::count_if(sent, [&](const DownloadSent& s) { return s.method == method; }));
    }
};

class ChromiumDownloads : public ::testing::Test {
protected:
    void SetUp() override {
        top = fs::temp_directory_path() / ("mv-cr-downloads-" + random::hex_token(6));
        fs::create_directories(top / "staging");
        const char* old = std::getenv("XDG_DOWNLOAD_DIR");
        saved_download_dir = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("XDG_DOWNLOAD_DIR", (top / "user downloads").c_str(), 1);
        downloads = make_downloads();
    }
    // The downloads of "frame-1", whose staged files are `account_uid`'s (the test's own when unset).
    std::unique_ptr<ProcessDownloads> make_downloads(std::optional<unsigned> account_uid = std::nullopt) {
        return std::make_unique<ProcessDownloads>(
            top / "staging", MUST(files::open_folder((top / "staging").string())), pipe.send(),
            [this](const std::string& frame, const std::string&) -> std::optional<ProcessDownloads::Page> {
                if (frame != "frame-1") return std::nullopt;
                return ProcessDownloads::Page{.client = Ref<Client>(client), .host_started = host_started};
            },
            [this](std::move_only_function<void()> task) { return loop.post(std::move(task)); }, account_uid, names);
    }
    void TearDown() override {
        if (saved_download_dir) ::setenv("XDG_DOWNLOAD_DIR", saved_download_dir->c_str(), 1);
        else ::unsetenv("XDG_DOWNLOAD_DIR");
        fs::remove_all(top);
    }

    // Chromium's events for one download whose bytes are `body`: begin, progress, the staged file, completed.
    enum class End { Complete, UserCancel, EngineCancel };
    void run(const std::string& guid, const std::string& suggested, const std::string& body, End end = End::Complete) {
        downloads->on_event("Browser.downloadWillBegin",
                            {{"frameId", "frame-1"}, {"guid", guid}, {"url", "http://h/files/x.bin?q=1"}, {"suggestedFilename", suggested}});
        std::ofstream(top / "staging" / guid, std::ios::binary) << body;
        if (end == End::UserCancel && client->last_callback) client->last_callback->cancel();
        const bool complete = end == End::Complete;
        downloads->on_event("Browser.downloadProgress", {{"guid", guid},
                                                         {"receivedBytes", body.size()},
                                                         {"totalBytes", body.size()},
                                                         {"state", complete ? "completed" : "canceled"}});
        if (complete) land();
    }
    // The end of the landing Chromium's completion started, run on this thread.
    void land() { ASSERT_TRUE(loop.run_one()) << "the landing never reported"; }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }

    fs::path top;
    std::optional<std::string> saved_download_dir;
    PostedTasks loop; // outlives the downloads, whose landings post to it
    DownloadsPipe pipe;
    Ref<RecordingClient> client{new RecordingClient()};
    bool host_started = false;
    std::shared_ptr<files::DownloadNames> names = std::make_shared<files::DownloadNames>();
    std::unique_ptr<ProcessDownloads> downloads;
};

TEST_F(ChromiumDownloads, BehaviourNamesEachDownloadByItsGuidInTheStagingFolder) {
    EXPECT_EQ(downloads->behavior(),
              (Json{{"behavior", "allowAndName"}, {"downloadPath", (top / "staging").string()}, {"eventsEnabled", true}}));
    EXPECT_FALSE(downloads->on_event("Page.loadEventFired", Json::object()));
}

TEST_F(ChromiumDownloads, DefaultHandlingUsesTheUsersFolderAndNeverReplacesAFileTakenMeanwhile) {
    downloads->on_event("Browser.downloadWillBegin",
                        {{"frameId", "frame-1"}, {"guid", "g1"}, {"url", "http://h/a"}, {"suggestedFilename", "../report.pdf"}});
    ASSERT_EQ(client->updates.size(), 1u);
    const auto folder = top / "user downloads";
    EXPECT_EQ(client->updates[0].path, (folder / "report.pdf").string()) << "a safe name, reserved";
    // A second download meanwhile gets the next name; a file appears under the first one's name.
    run("g2", "report.pdf", "second");
    EXPECT_EQ(client->updates.back().path, (folder / "report (1).pdf").string());
    std::ofstream(folder / "report.pdf") << "the user's own";
    std::ofstream(top / "staging" / "g1", std::ios::binary) << "first";
    downloads->on_event("Browser.downloadProgress", {{"guid", "g1"}, {"receivedBytes", 5}, {"totalBytes", 5}, {"state", "completed"}});
    land();
    ASSERT_TRUE(client->updates.back().complete);
    EXPECT_EQ(client->updates.back().path, (folder / "report (2).pdf").string()) << "moved in beside, never over";
    EXPECT_EQ(read(folder / "report.pdf"), "the user's own");
    EXPECT_EQ(read(folder / "report (2).pdf"), "first");
    EXPECT_FALSE(fs::exists(top / "staging" / "g1"));
}

TEST_F(ChromiumDownloads, AContinuedTargetIsUsedAndItsNameFreedWhenTheDownloadEnds) {
    client->take = true;
    client->continue_to = top / "mine" / "a.zip";
    fs::create_directories(top / "mine");
    run("g1", "a.zip", "bytes");
    ASSERT_TRUE(client->updates.back().complete);
    EXPECT_EQ(client->updates.back().path, (top / "mine" / "a.zip").string());
    EXPECT_EQ(read(top / "mine" / "a.zip"), "bytes");
    EXPECT_EQ(client->updates.back().received, 5);
    // The client reserved its name, as the program's does; a cancelled download frees it.
    ASSERT_EQ(names->reserve_download_name(top / "mine", "c.zip"), "c.zip");
    client->continue_to = top / "mine" / "c.zip";
    run("g2", "c.zip", "again", End::UserCancel);
    EXPECT_TRUE(client->updates.back().canceled);
    EXPECT_FALSE(client->updates.back().interrupted);
    EXPECT_FALSE(fs::exists(top / "staging" / "g2")) << "a cancelled download leaves nothing staged";
    EXPECT_EQ(names->unique_download_name(top / "mine", "c.zip"), "c.zip");
}

TEST_F(ChromiumDownloads, RefusedOrUnhandledDownloadsAreCancelledAndNeverReported) {
    struct Case {
        const char* name;
        bool handler, allow, take, host;
        std::string frame;
    };
    for (const Case& c : {Case{"no handler", false, true, false, false, "frame-1"},
                          Case{"refused by the page's client", true, false, false, false, "frame-1"},
                          Case{"taken over, never continued", true, true, true, false, "frame-1"},
                          Case{"no page", true, true, false, false, "frame-9"}}) {
        SCOPED_TRACE(c.name);
        client->handler = c.handler;
        client->allow = c.allow;
        client->take = c.take;
        client->updates.clear();
        pipe.sent.clear();
        downloads->on_event("Browser.downloadWillBegin", {{"frameId", c.frame}, {"guid", "g"}, {"url", "http://h/x"}});
        EXPECT_EQ(pipe.count("Browser.cancelDownload"), 1u);
        EXPECT_TRUE(client->updates.empty());
    }
    // A download the host started is not the page's to refuse.
    client->handler = true;
    client->allow = false;
    client->take = false;
    host_started = true;
    pipe.sent.clear();
    run("g", "x.bin", "host");
    EXPECT_EQ(pipe.count("Browser.cancelDownload"), 0u);
    EXPECT_TRUE(client->updates.back().complete);
}

// Chromium reports a download it gave up on (a cut connection, a full disk) as canceled: unasked,
// that is a failure, never the user's cancel.
TEST_F(ChromiumDownloads, ACancelNobodyAskedForIsAFailure) {
    run("g1", "cut.bin", "half", End::EngineCancel);
    ASSERT_FALSE(client->updates.empty());
    EXPECT_TRUE(client->updates.back().interrupted);
    EXPECT_FALSE(client->updates.back().canceled);
    EXPECT_FALSE(client->updates.back().complete);
    EXPECT_FALSE(fs::exists(top / "staging" / "g1")) << "nothing stays staged";
    run("g2", "mine.bin", "half", End::UserCancel);
    EXPECT_TRUE(client->updates.back().canceled);
    EXPECT_FALSE(client->updates.back().interrupted);
    EXPECT_EQ(pipe.count("Browser.cancelDownload"), 1u);
}

// A download Chromium keeps retrying reports progress that never passes what it had: it ends as a
// failure; one whose bytes keep coming never does.
TEST_F(ChromiumDownloads, ReportsThatBringNothingNewEndTheDownloadAsAFailure) {
    downloads->on_event("Browser.downloadWillBegin", {{"frameId", "frame-1"}, {"guid", "g1"}, {"url", "http://h/cut.bin"}});
    downloads->on_event("Browser.downloadWillBegin", {{"frameId", "frame-1"}, {"guid", "g2"}, {"url", "http://h/slow.bin"}});
    for (int i = 0; i < 100; ++i) {
        downloads->on_event("Browser.downloadProgress",
                            {{"guid", "g1"}, {"receivedBytes", i % 2 ? 100000 : 0}, {"totalBytes", 1 << 20}, {"state", "inProgress"}});
        downloads->on_event("Browser.downloadProgress",
                            {{"guid", "g2"}, {"receivedBytes", i + 1}, {"totalBytes", 1 << 20}, {"state", "inProgress"}});
    }
    ASSERT_FALSE(client->updates.empty());
    const auto ended = std::ranges::count_if(client->updates, [](const auto& u) { return u.interrupted; });
    EXPECT_EQ(ended, 1) << "the retried one, once";
    EXPECT_EQ(pipe.count("Browser.cancelDownload"), 1u) << "Chromium is told to stop retrying";
    std::ofstream(top / "staging" / "g2", std::ios::binary) << std::string(100, 's'); // the bytes it reported
    downloads->on_event("Browser.downloadProgress", {{"guid", "g2"}, {"totalBytes", 100}, {"state", "completed"}});
    land();
    EXPECT_TRUE(client->updates.back().complete) << "the other one goes on to its end";
}

// A download ended here (refused, or retried without progress) that Chromium still finishes: its
// staged file goes when the end is reported, and nobody hears of it.
TEST_F(ChromiumDownloads, ADownloadEndedHereThatChromiumFinishesLeavesNothingStaged) {
    client->allow = false;
    downloads->on_event("Browser.downloadWillBegin", {{"frameId", "frame-1"}, {"guid", "refused"}, {"url", "http://h/r.bin"}});
    client->allow = true;
    downloads->on_event("Browser.downloadWillBegin", {{"frameId", "frame-1"}, {"guid", "stuck"}, {"url", "http://h/s.bin"}});
    for (int i = 0; i < 40; ++i)
        downloads->on_event("Browser.downloadProgress", {{"guid", "stuck"}, {"receivedBytes", 0}, {"state", "inProgress"}});
    const auto reported = client->updates.size();
    ASSERT_TRUE(client->updates.back().interrupted);
    for (const std::string guid : {"refused", "stuck"}) {
        SCOPED_TRACE(guid);
        std::ofstream(top / "staging" / guid, std::ios::binary) << "finished anyway";
        downloads->on_event("Browser.downloadProgress", {{"guid", guid}, {"receivedBytes", 15}, {"state", "inProgress"}});
        EXPECT_TRUE(fs::exists(top / "staging" / guid)) << "still Chromium's while it runs";
        downloads->on_event("Browser.downloadProgress", {{"guid", guid}, {"receivedBytes", 15}, {"state", "completed"}});
        EXPECT_FALSE(fs::exists(top / "staging" / guid));
    }
    EXPECT_EQ(client->updates.size(), reported);
    EXPECT_FALSE(fs::exists(top / "user downloads" / "s.bin"));
}

// A stop that reaches Chromium as the download ends there: whatever Chromium reports before it
// answers the cancel and after, the download has ended once, cancelled, when the answer is in;
// nothing is reported after that end, nothing lands and nothing stays staged.
TEST_F(ChromiumDownloads, AStopEndsTheDownloadOnceWhateverChromiumReportsAroundItsAnswer) {
    struct Row {
        const char* what;
        std::vector<const char*> before, after; // Chromium's reports before its answer and after
    };
    const std::vector<Row> rows = {
        {"ended by Chromium before it answers", {"canceled"}, {}},
        {"finished in Chromium before it answers", {"inProgress", "completed"}, {}},
        {"still putting the file in place as it answers", {"inProgress"}, {"inProgress", "completed"}},
        {"answered and then ended by Chromium", {}, {"canceled"}},
        {"answered and never reported again", {}, {}},
    };
    pipe.hold_answers = true;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.what);
        const auto guid = "g" + std::to_string(i);
        client->updates.clear();
        downloads->on_event("Browser.downloadWillBegin",
                            {{"frameId", "frame-1"}, {"guid", guid}, {"url", "http://h/x.bin"}, {"suggestedFilename", "x.bin"}});
        std::ofstream(top / "staging" / guid, std::ios::binary) << "bytes";
        ASSERT_TRUE(client->last_callback);
        client->last_callback->cancel();
        const auto report = [&](const char* state) {
            downloads->on_event("Browser.downloadProgress",
                                {{"guid", guid}, {"receivedBytes", 5}, {"totalBytes", 5}, {"state", state}});
        };
        for (const auto* state : row.before) report(state);
        pipe.answer();
        const auto ended = [](const RecordingClient::Update& u) { return u.complete || u.canceled || u.interrupted; };
        ASSERT_EQ(std::ranges::count_if(client->updates, ended), 1) << "one end, in by the answer";
        EXPECT_TRUE(client->updates.back().canceled);
        const auto seen = client->updates.size();
        for (const auto* state : row.after) report(state);
        EXPECT_EQ(client->updates.size(), seen) << "nothing after the end";
        EXPECT_FALSE(fs::exists(top / "user downloads" / "x.bin"));
        EXPECT_FALSE(fs::exists(top / "staging" / guid));
    }
}

TEST_F(ChromiumDownloads, TheProcessEndingInterruptsRunningDownloads) {
    downloads->on_event("Browser.downloadWillBegin", {{"frameId", "frame-1"}, {"guid", "g1"}, {"url", "http://h/x.bin"}});
    downloads->on_ended();
    ASSERT_EQ(client->updates.size(), 2u);
    EXPECT_FALSE(client->updates.back().complete);
    EXPECT_FALSE(client->updates.back().canceled);
    downloads->on_event("Browser.downloadProgress", {{"guid", "g1"}, {"state", "completed"}});
    EXPECT_EQ(client->updates.size(), 2u) << "an ended download hears nothing more";
}

bool download_ended(const RecordingClient::Update& u) { return u.complete || u.canceled || u.interrupted; }

// Chromium's completion hands the file to a landing thread and returns: the download stays in
// progress, and the main thread takes other downloads' events, until the file is whole at its name
// and the landing's report runs on the main thread.
TEST_F(ChromiumDownloads, AFinishedDownloadLandsOffTheMainThreadAndEndsOnlyOnceItsFileIsInPlace) {
    const std::string body(1 << 20, 'b');
    downloads->on_event("Browser.downloadWillBegin",
                        {{"frameId", "frame-1"}, {"guid", "big"}, {"url", "http://h/big.bin"}, {"suggestedFilename", "big.bin"}});
    std::ofstream(top / "staging" / "big", std::ios::binary) << body;
    downloads->on_event("Browser.downloadProgress",
                        {{"guid", "big"}, {"receivedBytes", body.size()}, {"totalBytes", body.size()}, {"state", "completed"}});
    ASSERT_FALSE(client->updates.empty());
    EXPECT_FALSE(download_ended(client->updates.back())) << "ended on the main thread, before its landing";

    // The main thread meanwhile: another download begins and is heard; Chromium's later reports of
    // the landing one change nothing.
    downloads->on_event("Browser.downloadWillBegin", {{"frameId", "frame-1"}, {"guid", "next"}, {"url", "http://h/next.bin"}});
    ASSERT_EQ(client->updates.size(), 2u);
    EXPECT_EQ(client->updates.back().path, (top / "user downloads" / "next.bin").string());
    downloads->on_event("Browser.downloadProgress", {{"guid", "big"}, {"receivedBytes", body.size()}, {"state", "completed"}});
    EXPECT_EQ(client->updates.size(), 2u);

    // The landing ends on its own thread, this one running nothing of it.
    ASSERT_TRUE(loop.wait_posted()) << "the landing ran on no thread of its own";
    const auto landed = top / "user downloads" / "big.bin";
    EXPECT_EQ(read(landed), body) << "whole before it is reported";
    EXPECT_FALSE(fs::exists(top / "staging" / "big"));
    EXPECT_EQ(client->updates.size(), 2u);
    land();
    EXPECT_EQ(loop.waiting(), 0u) << "landed once";
    ASSERT_EQ(client->updates.size(), 3u);
    EXPECT_TRUE(client->updates.back().complete);
    EXPECT_EQ(client->updates.back().path, landed.string());
    EXPECT_EQ(client->updates.back().received, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(names->unique_download_name(top / "user downloads", "big (1).bin"), "big (1).bin");
}

// What may happen while a finished download lands: a cancel asked wins over the landed file; the
// process ending lets it land and report; a landing whose report finds neither the downloads nor a
// main loop keeps its whole file. Nothing stays staged, and the target's name is freed.
TEST_F(ChromiumDownloads, WhatHappensWhileAFileLandsLosesNothingAndLeavesNothingStaged) {
    enum class Meanwhile { nothing, cancel, process_ends, downloads_go, loop_refuses };
    enum class Outcome { complete, canceled, unreported };
    struct Row {
        const char* what;
        Meanwhile meanwhile;
        Outcome outcome;
    };
    const std::vector<Row> rows = {
        {"nothing", Meanwhile::nothing, Outcome::complete},
        {"the user cancels", Meanwhile::cancel, Outcome::canceled},
        {"the browser process ends", Meanwhile::process_ends, Outcome::complete},
        {"the downloads go", Meanwhile::downloads_go, Outcome::unreported},
        {"the main loop has ended", Meanwhile::loop_refuses, Outcome::unreported},
    };
    const auto folder = top / "user downloads";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.what);
        if (!downloads) downloads = make_downloads();
        client->updates.clear();
        loop.refuse = row.meanwhile == Meanwhile::loop_refuses;
        const auto guid = "g" + std::to_string(i);
        downloads->on_event("Browser.downloadWillBegin",
                            {{"frameId", "frame-1"}, {"guid", guid}, {"url", "http://h/x.bin"}, {"suggestedFilename", "x.bin"}});
        std::ofstream(top / "staging" / guid, std::ios::binary) << "bytes";
        downloads->on_event("Browser.downloadProgress", {{"guid", guid}, {"receivedBytes", 5}, {"totalBytes", 5}, {"state", "completed"}});
        ASSERT_EQ(client->updates.size(), 1u) << "in progress while it lands";
        switch (row.meanwhile) {
        case Meanwhile::nothing: break;
        case Meanwhile::cancel: client->last_callback->cancel(); break; // answered at once
        case Meanwhile::process_ends: downloads->on_ended(); break;
        case Meanwhile::downloads_go:
        case Meanwhile::loop_refuses: downloads.reset(); break; // waits for the landing
        }
        EXPECT_EQ(client->updates.size(), 1u) << "nothing ends it before its landing does";
        if (row.meanwhile != Meanwhile::loop_refuses) land();
        EXPECT_EQ(loop.waiting(), 0u);
        const auto ended = std::ranges::count_if(client->updates, download_ended);
        switch (row.outcome) {
        case Outcome::complete:
            ASSERT_EQ(ended, 1);
            EXPECT_TRUE(client->updates.back().complete);
            EXPECT_EQ(client->updates.back().path, (folder / "x.bin").string());
            EXPECT_EQ(read(folder / "x.bin"), "bytes");
            break;
        case Outcome::canceled:
            ASSERT_EQ(ended, 1);
            EXPECT_TRUE(client->updates.back().canceled);
            EXPECT_FALSE(client->updates.back().interrupted);
            break;
        case Outcome::unreported:
            EXPECT_EQ(ended, 0);
            EXPECT_EQ(read(folder / "x.bin"), "bytes") << "a whole download outlives its engine";
            break;
        }
        if (row.outcome == Outcome::canceled) EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "x.bin"))) << "a cancelled file goes";
        EXPECT_FALSE(fs::exists(top / "staging" / guid));
        fs::remove(folder / "x.bin");
        EXPECT_EQ(names->unique_download_name(folder, "x.bin"), "x.bin") << "the name is free";
    }
}

// A process of the engine's account, through raw system calls after the fork: it holds its staged
// file open for reading and writing, gives it `mode` the moment it is finished, then tries over and
// over to open the download's target for writing until told to stop; told to, it then writes `EVIL`
// at the start of the staged file through its descriptor and answers what it reads there.
class EngineAccountProcess {
public:
    EngineAccountProcess(const passwd& account, const fs::path& staged, mode_t mode, const fs::path& target) {
        int up[2], down[2];
        if (::pipe(up) != 0 || ::pipe(down) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(up[0]);
            ::close(down[1]);
            int fd = -1;
            if (::setgroups(0, nullptr) == 0 && ::setgid(account.pw_gid) == 0 && ::setuid(account.pw_uid) == 0)
                fd = ::open(staged.c_str(), O_RDWR);
            const char ready = fd >= 0 && ::chmod(staged.c_str(), mode) == 0 ? 'y' : 'n';
            if (::write(up[1], &ready, 1) != 1 || ready != 'y') ::_exit(1);
            long counts[2] = {0, 0}; // tries, descriptors got
            char told = 0;
            pollfd stop{down[0], POLLIN, 0};
            do {
                ++counts[0];
                if (const int got = ::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); got >= 0) {
                    ++counts[1];
                    ::close(got);
                }
            } while (::poll(&stop, 1, 0) == 0);
            if (::read(down[0], &told, 1) != 1 || ::write(up[1], counts, sizeof counts) != sizeof counts ||
                ::read(down[0], &told, 1) != 1)
                ::_exit(1);
            char seen[4096];
            const bool wrote = ::pwrite(fd, "EVIL", 4, 0) == 4;
            const auto n = ::pread(fd, seen, sizeof seen, 0);
            (void)!::write(up[1], &wrote, 1);
            if (n > 0) (void)!::write(up[1], seen, static_cast<std::size_t>(n));
            ::_exit(0);
        }
        ::close(up[1]);
        ::close(down[0]);
        from_ = up[0];
        to_ = down[1];
        char ready = 0;
        ready_ = pid_ > 0 && ::read(from_, &ready, 1) == 1 && ready == 'y';
    }
    ~EngineAccountProcess() {
        ::close(from_);
        ::close(to_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool ready() const { return ready_; }
    // Its tries to open the target for writing and the descriptors they got; -1 each when it answered nothing.
    std::pair<long, long> stop() {
        long counts[2] = {-1, -1};
        if (::write(to_, "s", 1) != 1 || ::read(from_, counts, sizeof counts) != sizeof counts) return {-1, -1};
        return {counts[0], counts[1]};
    }
    // Writes through the staged file's descriptor; what it read after, empty when the write failed.
    std::string write_then_read() {
        char wrote = 0;
        if (::write(to_, "g", 1) != 1 || ::read(from_, &wrote, 1) != 1 || !wrote) return {};
        std::string seen;
        char buffer[4096];
        for (ssize_t n; (n = ::read(from_, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
        return seen;
    }

private:
    pid_t pid_ = -1;
    int from_ = -1, to_ = -1;
    bool ready_ = false;
};

// The engine's account held its staged file open for writing and gave it a mode of its choice the
// moment it was finished: the landed file is the program's own, of the mode of a file the program
// saves; no descriptor for writing on it is ever got by that account, and the one held on the
// staged file can neither change nor read it.
TEST_F(ChromiumDownloads, TheEngineAccountReachesNothingOfTheLandedFileWhateverItDoesToTheStagedOne) {
    const passwd* found = ::getpwnam("merivane-engine");
    if (::geteuid() != 0 || !found) GTEST_SKIP() << "needs root and the engine account (scripts/setup)";
    const passwd engine = *found;
    downloads = make_downloads(engine.pw_uid);
    const auto mask = ::umask(022);
    ::umask(mask);
    const std::string body = std::string(1 << 20, 'u') + "the user's bytes\n";
    const auto landed = top / "user downloads" / "a.bin";
    for (const mode_t mode : {mode_t{0666}, mode_t{06777}, mode_t{0000}}) {
        SCOPED_TRACE(fmt::format("staged {:o}", mode));
        const auto guid = fmt::format("m{:o}", mode);
        downloads->on_event("Browser.downloadWillBegin",
                            {{"frameId", "frame-1"}, {"guid", guid}, {"url", "http://h/a.bin"}, {"suggestedFilename", "a.bin"}});
        const auto staged = top / "staging" / guid;
        std::ofstream(staged, std::ios::binary) << body;
        ASSERT_EQ(::chown(staged.c_str(), engine.pw_uid, engine.pw_gid), 0);
        ASSERT_EQ(::chmod(staged.c_str(), 0664), 0);
        EngineAccountProcess engine_process(engine, staged, mode, landed);
        ASSERT_TRUE(engine_process.ready());
        downloads->on_event("Browser.downloadProgress",
                            {{"guid", guid}, {"receivedBytes", body.size()}, {"totalBytes", body.size()}, {"state", "completed"}});
        land();
        const auto [tries, opened] = engine_process.stop();
        ASSERT_TRUE(client->updates.back().complete);
        ASSERT_EQ(client->updates.back().path, landed.string());
        EXPECT_GT(tries, 0);
        EXPECT_EQ(opened, 0) << "the engine's account got a descriptor for writing on the landed file";
        struct stat st {};
        ASSERT_EQ(::lstat(landed.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask & ~0022u);
        EXPECT_FALSE(fs::exists(fs::symlink_status(staged)));

        std::ofstream(landed, std::ios::app) << "a line the user adds\n";
        const auto seen = engine_process.write_then_read();
        EXPECT_EQ(read(landed), body + "a line the user adds\n");
        EXPECT_EQ(seen.find("a line the user adds"), std::string::npos);
        fs::remove(landed);
    }
}

// What the landing refuses, a staged file of another size than Chromium reported or a disk that
// fills, ends the download in its error with one log line; no name or temporary is left in the
// folder, nothing stays staged, and the next download lands.
TEST_F(ChromiumDownloads, WhatTheLandingRefusesEndsTheDownloadInItsErrorAndLeavesNothing) {
    struct Row {
        const char* what;
        std::string body;
        std::function<void(const fs::path& staged)> engine_does;
        fs::path folder;
        const char* why;
    };
    const auto small = top / "small";
    fs::create_directories(small);
    fs::create_directories(top / "user downloads");
    const bool mounted = ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m,mode=0700") == 0;
    const std::unique_ptr<const fs::path, void (*)(const fs::path*)> unmount(mounted ? &small : nullptr,
                                                                              [](const fs::path* p) { ::umount2(p->c_str(), MNT_DETACH); });
    const std::vector<Row> rows = {
        {"extended by a hole to 1 GiB", "served",
         [](const fs::path& p) { ASSERT_EQ(::truncate(p.c_str(), off_t{1} << 30), 0); }, top / "user downloads",
         "holds 1073741824 bytes where 6 were received"},
        {"cut shorter", "served", [](const fs::path& p) { ASSERT_EQ(::truncate(p.c_str(), 3), 0); }, top / "user downloads",
         "holds 3 bytes where 6 were received"},
        {"larger than its disk", std::string(2 << 20, 'f'), {}, small, "No space left on device"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.what);
        if (row.folder == small && !mounted) GTEST_SKIP() << "no small file system can be made here: " << std::strerror(errno);
        client->take = true;
        client->continue_to = row.folder / "report.bin";
        testing::LogCapture log;
        const auto guid = "g" + std::to_string(i);
        downloads->on_event("Browser.downloadWillBegin",
                            {{"frameId", "frame-1"}, {"guid", guid}, {"url", "http://h/report.bin"}, {"suggestedFilename", "report.bin"}});
        std::ofstream(top / "staging" / guid, std::ios::binary) << row.body;
        if (row.engine_does) row.engine_does(top / "staging" / guid);
        const auto started = std::chrono::steady_clock::now();
        downloads->on_event("Browser.downloadProgress", {{"guid", guid},
                                                         {"receivedBytes", row.body.size()},
                                                         {"totalBytes", row.body.size()},
                                                         {"state", "completed"}});
        land();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_TRUE(client->updates.back().interrupted);
        EXPECT_FALSE(client->updates.back().complete);
        EXPECT_EQ(log.count("could not be moved into place"), 1u);
        EXPECT_TRUE(log.contains(row.why));
        EXPECT_TRUE(fs::is_empty(row.folder)) << "no name and no temporary";
        EXPECT_FALSE(fs::exists(top / "staging" / guid));

        run("n" + std::to_string(i), "report.bin", "next");
        ASSERT_TRUE(client->updates.back().complete);
        EXPECT_EQ(read(row.folder / "report.bin"), "next");
        fs::remove(row.folder / "report.bin");
    }
}

// The exit's stop: a landing still running, or starting, then stops between two chunks of its copy
// and ends the download in its error, leaving no name; one that was done lands whole.
TEST_F(ChromiumDownloads, TheExitsStopEndsTheLandingsInFlightWithTheirFileWholeOrGone) {
    const std::string body(9 << 20, 'x');
    const auto& in_flight = downloads->landings_in_flight();
    const auto folder = top / "user downloads";
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "stopped before it lands" : "stopped as it lands");
        const auto guid = before ? "before" : "as";
        downloads->on_event("Browser.downloadWillBegin",
                            {{"frameId", "frame-1"}, {"guid", guid}, {"url", "http://h/x.bin"}, {"suggestedFilename", "x.bin"}});
        std::ofstream(top / "staging" / guid, std::ios::binary) << body;
        if (before) in_flight->stop();
        downloads->on_event("Browser.downloadProgress",
                            {{"guid", guid}, {"receivedBytes", body.size()}, {"totalBytes", body.size()}, {"state", "completed"}});
        if (!before) in_flight->stop();
        EXPECT_TRUE(in_flight->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(20)));
        land();
        const auto& end = client->updates.back();
        if (before || end.interrupted) {
            EXPECT_TRUE(end.interrupted);
            EXPECT_TRUE(fs::is_empty(folder));
        } else {
            EXPECT_TRUE(end.complete);
            EXPECT_EQ(fs::file_size(folder / "x.bin"), body.size());
            fs::remove(folder / "x.bin");
        }
        EXPECT_FALSE(fs::exists(top / "staging" / guid));
    }
}

// What may be at a finished download's staged name, the engine's account having put it there.
enum class Staged { link_to_a_file, link_to_a_folder, folder, fifo, second_name };
void PrintTo(Staged s, std::ostream* os) {
    static constexpr const char* kNames[] = {"link_to_a_file", "link_to_a_folder", "folder", "fifo", "second_name"};
    *os << kNames[static_cast<int>(s)];
}

class ChromiumStagedEntry : public ChromiumDownloads, public ::testing::WithParamInterface<Staged> {
protected:
    std::string snapshot(const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return "missing";
        return read(p) + " mode " + std::to_string(st.st_mode) + " links " + std::to_string(st.st_nlink);
    }
};

TEST_P(ChromiumStagedEntry, IsRefusedNeverFollowedAndTheNextDownloadLands) {
    const auto outside = top / "outside";
    fs::create_directories(outside / "folder");
    std::ofstream(outside / "file") << "another's";
    const auto before = snapshot(outside / "file");
    downloads->on_event("Browser.downloadWillBegin",
                        {{"frameId", "frame-1"}, {"guid", "g1"}, {"url", "http://h/a.bin"}, {"suggestedFilename", "a.bin"}});
    const auto staged = top / "staging" / "g1";
    switch (GetParam()) {
    case Staged::link_to_a_file: fs::create_symlink(outside / "file", staged); break;
    case Staged::link_to_a_folder: fs::create_directory_symlink(outside / "folder", staged); break;
    case Staged::folder: fs::create_directories(staged / "inner"); break;
    case Staged::fifo: ASSERT_EQ(::mkfifo(staged.c_str(), 0600), 0); break;
    case Staged::second_name:
        std::ofstream(staged) << "bytes";
        fs::create_hard_link(staged, outside / "kept name");
        break;
    }
    downloads->on_event("Browser.downloadProgress", {{"guid", "g1"}, {"receivedBytes", 5}, {"totalBytes", 5}, {"state", "completed"}});
    land();
    ASSERT_FALSE(client->updates.empty());
    EXPECT_TRUE(client->updates.back().interrupted) << "reported failed";
    EXPECT_FALSE(client->updates.back().complete);
    const auto folder = top / "user downloads";
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "a.bin"))) << "nothing lands";
    EXPECT_EQ(snapshot(outside / "file"), before);
    EXPECT_TRUE(fs::is_directory(outside / "folder"));
    if (GetParam() != Staged::folder) {
        EXPECT_FALSE(fs::exists(fs::symlink_status(staged))) << "the entry is removed";
    }

    run("g2", "a.bin", "next");
    ASSERT_TRUE(client->updates.back().complete);
    EXPECT_EQ(client->updates.back().path, (folder / "a.bin").string());
    EXPECT_EQ(read(folder / "a.bin"), "next");
}

// The cases come from a function: the instantiation macro compiles a list written inside it twice.
std::vector<ChromiumStagedEntry::ParamType> chromium_staged_entry_cases() {
    return {
        Staged::link_to_a_file, Staged::link_to_a_folder, Staged::folder, Staged::fifo,
        Staged::second_name,
    };
}

INSTANTIATE_TEST_SUITE_P(Kinds, ChromiumStagedEntry, ::testing::ValuesIn(chromium_staged_entry_cases()));

// The guid names the staged file: one that could name anything outside the staging folder is
// cancelled at once, and its events move and remove nothing.
TEST_F(ChromiumDownloads, AGuidThatIsNoPlainNameIsCancelled) {
    std::ofstream(top / "victim") << "kept";
    for (const std::string guid : {"../victim", "..", "a/b", "g.crdownload"}) {
        SCOPED_TRACE(guid);
        pipe.sent.clear();
        downloads->on_event("Browser.downloadWillBegin", {{"frameId", "frame-1"}, {"guid", guid}, {"url", "http://h/x.bin"}});
        EXPECT_EQ(pipe.count("Browser.cancelDownload"), 1u);
        downloads->on_event("Browser.downloadProgress", {{"guid", guid}, {"state", "completed"}});
        downloads->on_event("Browser.downloadProgress", {{"guid", guid}, {"state", "canceled"}});
    }
    EXPECT_TRUE(client->updates.empty());
    EXPECT_EQ(read(top / "victim"), "kept");
    EXPECT_TRUE(fs::is_directory(top / "staging"));
}

} // namespace
} // namespace merivane::platform::engine::chromium
