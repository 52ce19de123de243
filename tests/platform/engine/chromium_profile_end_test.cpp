#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chromium_tab_rig.hpp"
#include "platform/engine/chromium/chromium_browser.hpp"
#include "testing/poll.hpp"
#include "testing/profile_processes.hpp"

// Ending a profile's request context on Debian's Chromium: its browser process and the processes
// it started end, its pages close, and its folder, once removed, stays removed. Ending the engine
// answers every call still waiting on one of its processes.
namespace merivane::platform::engine::chromium {
namespace {

using merivane::testing::ChromiumTabRig;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ClosedClient final : public Client {
public:
    void on_after_created(Ref<Browser>) override {}
    void on_before_close(Ref<Browser>) override {}
};

TEST(ChromiumProfileEnd, TheProcessAndItsChildrenEndAndTheFolderStaysGone) {
    if (!ChromiumTabRig::available()) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
    ChromiumTabRig rig;
    auto& tab = rig.open("t", "/page", {0, 0, 400, 300});
    ASSERT_GT(tab.load_ends, 0);
    fs::path folder;
    const auto lines = rig.engine->command_lines();
    ASSERT_EQ(lines.size(), 1u);
    for (const auto& arg : lines[0])
        if (arg.starts_with("--user-data-dir=")) folder = arg.substr(std::string_view("--user-data-dir=").size());
    ASSERT_FALSE(folder.empty());
    ASSERT_GT(merivane::testing::processes_of_profile(folder).size(), 1u) << "the browser process and its children run";

    std::optional<bool> ended;
    rig.context->end([&](bool all) { ended = all; });
    ASSERT_TRUE(rig.run_until([&] { return ended.has_value(); }, 30s));
    EXPECT_TRUE(*ended);
    EXPECT_TRUE(merivane::testing::processes_of_profile(folder).empty());
    EXPECT_TRUE(rig.engine->browser_pids().empty());
    EXPECT_FALSE(rig.engine->create_browser_view(Ref<Client>(new ClosedClient), "about:blank", {}, rig.context))
        << "an ended context makes no page";

    std::error_code ec;
    fs::remove_all(folder, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_FALSE(merivane::testing::poll_until([&] { return fs::exists(folder); }, 1s)) << "nothing writes it back";

    // Ended once: a second end is not the process's to answer for.
    std::optional<bool> again;
    rig.context->end([&](bool all) { again = all; });
    ASSERT_TRUE(rig.run_until([&] { return again.has_value(); }, 5s));
    EXPECT_FALSE(*again);

    // The engine starts another profile's process as before.
    Ref<RequestContext> other;
    rig.engine->create_request_context({.profile_id = "other", .cache_path = folder.parent_path() / "other"},
                                       [&](Ref<RequestContext> c) { other = std::move(c); });
    EXPECT_TRUE(rig.run_until([&] { return static_cast<bool>(other); }, 30s));
}

// The caller of a call the browser would never answer, and of a profile whose process has not
// answered yet, hears the engine's end on the main thread, whichever thread ends the engine.
TEST(ChromiumProfileEnd, AShutDownAnswersEveryPendingCallWithAnErrorOnTheMainThread) {
    if (!ChromiumTabRig::available()) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
    for (const bool from_main : {true, false}) {
        SCOPED_TRACE(from_main ? "ended on the main thread" : "ended on another thread");
        ChromiumTabRig rig;
        auto& tab = rig.open("t", "/page", {0, 0, 400, 300});
        ASSERT_GT(tab.load_ends, 0);
        auto* page = dynamic_cast<ChromiumBrowser*>(tab.browser.get());
        ASSERT_NE(page, nullptr);
        const auto lines = rig.engine->command_lines();
        ASSERT_EQ(lines.size(), 1u);
        fs::path folder;
        for (const auto& arg : lines[0])
            if (arg.starts_with("--user-data-dir=")) folder = arg.substr(std::string_view("--user-data-dir=").size());
        ASSERT_FALSE(folder.empty());

        std::optional<std::string> failure;
        std::thread::id answered_on;
        page->page_send()("Runtime.evaluate", {{"expression", "new Promise(() => {})"}, {"awaitPromise", true}},
                          [&](const Json&, const Json* error) {
                              failure = error ? error->value("message", "") : "answered as done";
                              answered_on = std::this_thread::get_id();
                          });
        bool context_answered = false;
        rig.engine->create_request_context({.profile_id = "late", .cache_path = folder.parent_path() / "late"},
                                           [&](Ref<RequestContext>) { context_answered = true; });

        if (from_main) {
            rig.engine->shut_down();
        } else {
            std::thread ender([&] { rig.engine->shut_down(); });
            ender.join();
        }
        ASSERT_TRUE(rig.run_until([&] { return failure.has_value() && context_answered; }, 10s))
            << (failure ? "the new profile's caller" : "the page's caller") << " still waits";
        // Its session's end may reach the main loop before the process's own.
        EXPECT_TRUE(*failure == "the browser process has ended" || *failure == "the target's session has detached")
            << *failure;
        EXPECT_EQ(answered_on, std::this_thread::get_id()) << "answered off the main thread";
    }
}

// The profile folder a browser process's command line names; empty when it names none.
fs::path profile_folder(const std::vector<std::string>& line) {
    for (const auto& arg : line)
        if (arg.starts_with("--user-data-dir=")) return arg.substr(std::string_view("--user-data-dir=").size());
    return {};
}

// The stat line of process `pid`; empty when it has gone (a failed read leaves the copy empty).
std::string stat_line(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::ostringstream text;
    text << in.rdbuf();
    return std::move(text).str();
}

// The state letter of process `pid` ('T' when stopped, 'Z' when ended and not reaped); 0 when gone.
char process_state(pid_t pid) {
    const auto text = stat_line(std::to_string(pid));
    const auto close_paren = text.rfind(')');
    return close_paren == std::string::npos || close_paren + 2 >= text.size() ? 0 : text[close_paren + 2];
}

// The processes of group `group` that ended and wait for this process to reap them.
std::vector<pid_t> ended_children_of_group(pid_t group) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (!std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
        const auto text = stat_line(name);
        const auto name_end = text.rfind(')');
        char state = 0;
        int parent = 0, pgrp = 0;
        if (name_end != std::string::npos && std::sscanf(text.c_str() + name_end + 1, " %c %d %d", &state, &parent, &pgrp) == 3 &&
            state == 'Z' && parent == ::getpid() && pgrp == group)
            out.push_back(std::stoi(name));
    }
    return out;
}

// A profile's end waits for its processes to end, not for their parent to reap them: with this
// process adopting the orphans and reaping none until the end answers, the end answers at once
// that they all ended.
TEST(ChromiumProfileEnd, AProfileEndsWithItsProcessesThoughNothingReapsThem) {
    if (!ChromiumTabRig::available()) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
    ChromiumTabRig rig;
    ASSERT_GT(rig.open("t", "/page", {0, 0, 400, 300}).load_ends, 0);
    const auto pids = rig.engine->browser_pids();
    const auto lines = rig.engine->command_lines();
    ASSERT_EQ(pids.size(), 1u);
    ASSERT_EQ(lines.size(), 1u);
    const auto folder = profile_folder(lines[0]);
    ASSERT_GT(merivane::testing::processes_of_profile(folder).size(), 1u) << "the browser process and its children run";

    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    std::optional<bool> ended;
    const auto begin = std::chrono::steady_clock::now();
    rig.context->end([&](bool all) { ended = all; });
    const bool answered = rig.run_until([&] { return ended.has_value(); }, 30s);
    const auto took = std::chrono::steady_clock::now() - begin;
    (void)::prctl(PR_SET_CHILD_SUBREAPER, 0); // cannot fail once set
    const auto adopted = ended_children_of_group(pids[0]);
    for (const pid_t pid : adopted) ::waitpid(pid, nullptr, 0);
    ASSERT_TRUE(answered);
    EXPECT_FALSE(adopted.empty()) << "no process of the profile was left to be reaped";
    EXPECT_TRUE(*ended) << "the end answered that processes were left";
    EXPECT_LT(took, 3s) << "the end waited its whole grace";
    EXPECT_TRUE(merivane::testing::processes_of_profile(folder).empty());
}

// The engine's end tells every profile's browser process at once and waits for them together,
// against one deadline: with the first two of three profiles (each with a page open) held
// stopped, the third ends while they are held, the two are killed at the same deadline, and
// every process of every profile is gone when the end returns.
TEST(ChromiumProfileEnd, TheEngineEndsEveryProfileAtOnceAgainstOneDeadline) {
    if (!ChromiumTabRig::available()) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
    using Clock = std::chrono::steady_clock;
    constexpr auto kGrace = 2000ms;
    ChromiumTabRig rig;
    ASSERT_GT(rig.open("t", "/page", {0, 0, 400, 300}).load_ends, 0);
    std::vector<Ref<RequestContext>> contexts(2);
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        const auto id = "p" + std::to_string(i);
        rig.engine->create_request_context({.profile_id = id, .cache_path = rig.user_data() / id},
                                           [&contexts, i](Ref<RequestContext> c) { contexts[i] = std::move(c); });
    }
    ASSERT_TRUE(rig.run_until([&] { return contexts[0] && contexts[1]; }, 30s));
    for (std::size_t i = 0; i < contexts.size(); ++i)
        ASSERT_GT(rig.open("t" + std::to_string(i), "/page", {0, 0, 400, 300}, contexts[i]).load_ends, 0);
    const auto pids = rig.engine->browser_pids();
    std::vector<fs::path> folders;
    for (const auto& line : rig.engine->command_lines()) folders.push_back(profile_folder(line));
    ASSERT_EQ(pids.size(), 3u);
    ASSERT_EQ(folders.size(), 3u);
    for (const auto& folder : folders)
        ASSERT_GT(merivane::testing::processes_of_profile(folder).size(), 1u) << folder << ": its process and children run";

    // The engine's first two processes, in the order it keeps them, cannot end until killed.
    for (const pid_t pid : {pids[0], pids[1]}) {
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        ASSERT_TRUE(merivane::testing::poll_until([&] { return process_state(pid) == 'T'; }, 5s)) << pid;
    }
    const auto begin = Clock::now();
    std::atomic<bool> returned = false;
    std::thread ender([&] {
        rig.engine->shut_down(kGrace);
        returned = true;
    });
    const bool third_ended = merivane::testing::poll_until(
        [&] { return merivane::testing::processes_of_profile(folders[2]).empty() || returned; }, kGrace * 2);
    const char first = process_state(pids[0]), second = process_state(pids[1]);
    ender.join();
    const auto took = Clock::now() - begin;
    EXPECT_TRUE(third_ended) << "the third profile's processes outlived the end";
    EXPECT_EQ(first, 'T') << "the first profile's process was not held until the third had ended";
    EXPECT_EQ(second, 'T') << "the second profile's process was not held until the third had ended";
    for (const auto& folder : folders) EXPECT_TRUE(merivane::testing::processes_of_profile(folder).empty()) << folder;
    for (const pid_t pid : pids) EXPECT_EQ(process_state(pid), 0) << pid;
    EXPECT_GE(took, kGrace) << "the held processes had their grace";
    EXPECT_LT(took, kGrace * 2) << "the end took "
                                << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                << " ms: the held processes had a deadline each";
}

} // namespace
} // namespace merivane::platform::engine::chromium
