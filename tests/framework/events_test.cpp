/*
 * Starts an app with two windows, attaches a recording page to each and checks who receives what.
 * Events travel in an envelope with "event" and "payload", channel values in one with "channel"
 * and "payload"; the recorders keep the parsed messages so that tests can compare whole lists,
 * including their order. In-process listeners and the closing of a window are checked against the
 * same app.
 */
#include <gtest/gtest.h>

#include "framework/test_support.hpp"

namespace merivane::framework {
namespace {

using namespace testing;

struct PageRecorder {
    std::mutex mutex;
    std::vector<Json> messages;
    PageSink sink() {
        return [this](const std::string& text) {
            std::lock_guard lock(mutex);
            messages.push_back(Json::parse(text));
        };
    }
    std::vector<Json> take() {
        std::lock_guard lock(mutex);
        // Empties the recorder while reading it, so a second take returns just what arrived in
        // between.
        return std::exchange(messages, {});
    }
};

class Events : public ::testing::Test {
protected:
    void SetUp() override {
        running = RunningApp::start(Builder{}, make_context({}, {window_config("main"), window_config("files")}));
        ASSERT_TRUE(running);
        app.emplace(running->handle());
        ASSERT_TRUE(app->attach_page("main", main_page.sink()));
        ASSERT_TRUE(app->attach_page("files", files_page.sink()));
    }
    std::unique_ptr<RunningApp> running;
    std::optional<AppHandle> app;
    PageRecorder main_page, files_page;
};

TEST_F(Events, EmitReachesEveryWindowAndEmitToOnlyOne) {
    ASSERT_TRUE(app->emit("db-pool-changes-event", Json{{"n", 1}}));
    ASSERT_TRUE(app->emit_to("files", "browser-title-event", Json("t")));
    // Sending to a window that does not exist still succeeds; the event simply shows up on neither
    // page.
    ASSERT_TRUE(app->emit_to("nobody", "browser-title-event", Json("lost")));
    const Json everyone{{"event", "db-pool-changes-event"}, {"payload", {{"n", 1}}}};
    const Json only_files{{"event", "browser-title-event"}, {"payload", "t"}};
    EXPECT_EQ(main_page.take(), std::vector<Json>{everyone});
    EXPECT_EQ(files_page.take(), (std::vector<Json>{everyone, only_files}));
}

TEST_F(Events, InProcessListenersHearTheirEventUntilUnlistened) {
    std::vector<Json> heard;
    // The listener is not tied to a window: it hears 1 from emit and 3 from emit_to "main". It
    // misses 2, which has another name, and 4, sent after unlisten.
    auto id = app->listen("app-exit-confirm-requested", [&](const Json& payload) { heard.push_back(payload); });
    ASSERT_TRUE(app->emit("app-exit-confirm-requested", Json(1)));
    ASSERT_TRUE(app->emit("some-other-event", Json(2)));
    ASSERT_TRUE(app->emit_to("main", "app-exit-confirm-requested", Json(3)));
    app->unlisten(id);
    ASSERT_TRUE(app->emit("app-exit-confirm-requested", Json(4)));
    // Read without waiting, so the test relies on listeners having run by the time emit returns.
    EXPECT_EQ(heard, (std::vector<Json>{Json(1), Json(3)}));
}

TEST_F(Events, ChannelValuesGoToTheWindowsPagesOnly) {
    ASSERT_TRUE(app->send_to_channel("main", 7, Json{{"progress", 0.5}}));
    // Unlike emit_to, a channel send reports an unknown window as a failure.
    EXPECT_FALSE(app->send_to_channel("gone", 7, Json(1)));
    EXPECT_EQ(main_page.take(), (std::vector<Json>{Json{{"channel", 7}, {"payload", {{"progress", 0.5}}}}}));
    EXPECT_TRUE(files_page.take().empty());
}

TEST_F(Events, ClosingAWindowDisconnectsItsPages) {
    std::atomic<bool> closed{false};
    PageRecorder extra;
    // A second page on the same window, this time with a callback that must have run by the time
    // close_window returns.
    ASSERT_TRUE(app->attach_page("files", extra.sink(), [&] { closed = true; }));
    ASSERT_TRUE(app->close_window("files"));
    EXPECT_TRUE(closed.load());
    ASSERT_TRUE(app->emit("after-close", Json(nullptr)));
    EXPECT_TRUE(extra.take().empty());
    EXPECT_FALSE(app->attach_page("files", extra.sink()));
}

TEST_F(Events, AnEventNeedsAName) { EXPECT_FALSE(app->emit("", Json(1))); }

} // namespace
} // namespace merivane::framework
