#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <thread>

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

} // namespace
} // namespace merivane::platform::engine::chromium
