#include "integration/engine_program_fixture.hpp"

// The running program as root beside the engine account: the entries that account may plant in
// its folders are never followed, and a download it swaps for a link is refused.
namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

// The engine account's swap of a finished download: it watches the staging folder and, the moment
// Chromium gives the staged file its final name, exchanges it for its link `planted` (one
// renameat2 after the fork). `swapped` reads 0 when the link took a staged file's name before the
// program moved that file (the first download to finish after the fork, which may be one the program
// cancelled), else the exchange's errno (the file was gone already).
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
    // Under load a download's navigation may be tried again before its download began, and the
    // second download, which the program cancels, can still finish in Chromium: when its name is
    // the one exchanged, the program's own download lands whole, and nothing of the link.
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
        const auto landed_whole = [&] {
            EXPECT_FALSE(fs::is_symlink(path));
            std::ifstream in(path);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "named") << path;
        };
        if (swapped == 0 && d.value("state", "") == "Finished") {
            landed_whole();
        } else if (swapped == 0) {
            ++refused;
            EXPECT_EQ(d.value("state", ""), "Error") << d.dump() << program_log();
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "nothing lands at " << path;
            // The log file is written by the program's log thread: the line may land after the event.
            EXPECT_TRUE(poll_until([&] { return program_log().find("could not be moved into place") != std::string::npos; }, 30s))
                << program_log();
        } else {
            EXPECT_EQ(d.value("state", ""), "Finished") << d.dump();
            landed_whole();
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
