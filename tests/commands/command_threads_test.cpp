// Where command bodies run: the transport's thread for in-memory rows, the main loop for rows that
// ask for it, the blocking pool for rows that read the disk or wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <string_view>
#include <thread>

#include "command_app.hpp"
#include "commands/command_table.hpp"
#include "commands/command_wrapper.hpp"
#include "commands/rows/wrapper_rows.hpp"
#include "plugins/files/files_rows.hpp"
#include "testing/poll.hpp"
#include "types/error.hpp"
#include "types/files/files_command_records.hpp"

namespace merivane::commands {
namespace {

using framework::testing::WsClient;
using testing::CommandApp;

struct Seen {
    std::atomic<bool> ran{false};
    std::atomic<bool> on_main{false};
    std::atomic<bool> on_caller{false};
};

// Registers `is_performance_overlay_enabled` on `row`'s thread, noting where its body ran.
template <class Row>
std::unique_ptr<CommandApp> app_noting_thread(const Row& row, Seen& seen, std::thread::id caller) {
    return std::make_unique<CommandApp>([&seen, row, caller](CommandRegistry& r) {
        r.add(row, [&seen, caller](const CommandContext& call) -> CommandResult<bool> {
            seen.on_main = call.app().on_main_thread();
            seen.on_caller = std::this_thread::get_id() == caller;
            seen.ran = true;
            return true;
        });
    });
}

struct ThreadCase {
    std::string_view name;
    Thread thread;
    bool on_main;
    bool on_caller;
};
void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }

class RowThread : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(RowThread, BodyRunsOnItsRowsThreadAndRepliesAsBefore) {
    const auto& c = GetParam();
    Seen seen;
    auto app = app_noting_thread(rows::is_performance_overlay_enabled.on(c.thread), seen, std::this_thread::get_id());
    ASSERT_TRUE(app->started());
    auto reply = app->call_text("is_performance_overlay_enabled", "{}");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->text, "true");
    ASSERT_TRUE(seen.ran);
    EXPECT_EQ(seen.on_main.load(), c.on_main);
    EXPECT_EQ(seen.on_caller.load(), c.on_caller);
}

INSTANTIATE_TEST_SUITE_P(Threads, RowThread,
                         ::testing::Values(ThreadCase{"transport_runs_where_delivered", Thread::Transport, false, true},
                                           ThreadCase{"main_runs_on_the_main_loop", Thread::Main, true, false},
                                           ThreadCase{"pool_runs_on_the_blocking_pool", Thread::Pool, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A main-thread row called from the main loop itself runs in place, before the task returns.
TEST(RowThreadMain, CalledOnTheMainLoopRunsInPlace) {
    Seen seen;
    auto app = app_noting_thread(rows::is_performance_overlay_enabled.on(Thread::Main), seen, std::this_thread::get_id());
    ASSERT_TRUE(app->started());
    std::promise<std::optional<framework::InvokeReply>> answered;
    auto handle = app->handle();
    handle.post([handle, &answered] {
        std::optional<framework::InvokeReply> reply;
        handle.invoke("main", "is_performance_overlay_enabled", framework::JsonArgs::from_json(Json::object()),
                      [&reply](framework::InvokeReply r) { reply = std::move(r); });
        answered.set_value(std::move(reply));  // set only if the body ran before invoke returned
    });
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto reply = future.get();
    ASSERT_TRUE(reply.has_value()) << "the body waited for a later turn of the loop";
    EXPECT_EQ((*reply)->text, "true");
    EXPECT_TRUE(seen.on_main);
}

// Rows declare their thread: synchronous ones on the transport, asynchronous ones on the pool,
// and the synchronous rows whose bodies read the disk or wait on the pool.
TEST(CommandTableThreads, RowsThatReadTheDiskRunOnThePool) {
    const std::string_view pool_rows[] = {"get_disks",        "get_link_target", "get_icon_for_file", "get_icon_for_app",
                                          "get_app_for_path", "get_crash_dumps_enabled", "download_update"};
    for (auto name : pool_rows) {
        const CommandEntry* entry = find_command(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->kind, commands::Kind::Sync) << name;
        EXPECT_EQ(entry->thread, Thread::Pool) << name;
    }
    for (const auto& entry : command_table()) {
        const bool named = std::find(std::begin(pool_rows), std::end(pool_rows), entry.name) != std::end(pool_rows);
        const Thread expected = entry.kind == commands::Kind::Async || named ? Thread::Pool : Thread::Transport;
        EXPECT_EQ(entry.thread, expected) << entry.name;
    }
}

// Two windows over the loopback transport: while one window's call of a pool row is held in its
// body, another window's call of a transport row is answered at once.
TEST(TransportThread, ABodyHeldInOneWindowDoesNotStallAnother) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    CommandApp app(
        [&](CommandRegistry& r) {
            r.add(rows::get_link_target, [&, released](const CommandContext&, std::string) -> CommandResult<types::LinkTargetResult> {
                holding = true;
                released.wait();
                return std::unexpected(CommandFailure(types::Error{7, "held"}));
            });
            r.add(rows::is_performance_overlay_enabled, [](const CommandContext&) -> CommandResult<bool> { return false; });
        },
        {"main", "second"});
    ASSERT_TRUE(app.started());
    auto handle = app.handle();
    auto connect = [&](const std::string& label) {
        const std::string url = *handle.page_url(label);
        return MUST(WsClient::connect(handle.ipc_port(), "/ipc?token=" + url.substr(url.find("token=") + 6)));
    };
    auto first = connect("main");
    auto second = connect("second");

    MUST(first->send(R"({"id":1,"cmd":"get_link_target","args":{"absolutePath":"/x"}})"));
    ASSERT_TRUE(merivane::testing::poll_until([&] { return holding.load(); }));

    const auto sent = std::chrono::steady_clock::now();
    MUST(second->send(R"({"id":2,"cmd":"is_performance_overlay_enabled","args":{}})"));
    auto answer = second->read(std::chrono::seconds(2));
    const auto waited = std::chrono::steady_clock::now() - sent;
    release.set_value();
    ASSERT_TRUE(answer.has_value()) << "the other window's call waited for the held body: " << answer.error().render();
    EXPECT_EQ(Json::parse(*answer), (Json{{"id", 2}, {"ok", false}}));
    RecordProperty("other_window_reply_us",
                   std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(waited).count()));

    auto held = first->read(std::chrono::seconds(5));
    ASSERT_TRUE(held.has_value()) << held.error().render();
    EXPECT_EQ(Json::parse(*held), (Json{{"id", 1}, {"err", {{"code", 7}, {"message", "held"}}}}));
}

} // namespace
} // namespace merivane::commands
