#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "commands/command_app.hpp"
#include "commands/command_wrapper.hpp"
#include "app/app_rows.hpp"
#include "plugins/db/db_rows.hpp"
#include "plugins/db/state/db_client_calls.hpp"
#include "types/locale.hpp"
#include "types/db/workspace_records.hpp"
#include "testing/poll.hpp"
#include "worker_fixture.hpp"

namespace merivane::db {
namespace {

using namespace std::chrono_literals;
using commands::CommandContext;
using commands::CommandFailure;
using commands::CommandResult;
using commands::testing::CommandApp;
using framework::InvokeReply;
using merivane::testing::poll_until;

using SlowReadsTest = test::WorkerTest;

constexpr int kSlowCalls = 16;

// Asynchronous database bodies wait on the server from the blocking pool: while 16 of them are
// each held two seconds by the server, a synchronous command of the same window still answers at
// once, and every slow call answers afterwards.
TEST_F(SlowReadsTest, HeldReadsDoNotDelayASynchronousCommandOfTheSameWindow) {
    DbState& state = start();
    // Opens the database through the worker, so that the slow statements go over the readers.
    MUST(db_worker_readonly_query(state, "SELECT 1 AS one", {}));

    std::atomic<int> slow_started{0};
    CommandApp app([&](commands::CommandRegistry& r) {
        r.add_state<DbState>();
        r.add(commands::rows::db_query_file_browser_sort_preferences,
              [&](const CommandContext&, const DbState& db) -> CommandResult<std::vector<types::FileBrowserSortPreference>> {
                  ++slow_started;
                  auto rows = db_worker_readonly_query(db, "SELECT pg_sleep(2)", {});
                  if (!rows) return std::unexpected(CommandFailure(rows.error().render()));
                  // One entry per row the statement answered.
                  return std::vector<types::FileBrowserSortPreference>(rows->size());
              });
        r.add(commands::rows::get_app_locale,
              [](const CommandContext&) -> CommandResult<types::AppLocale> { return types::AppLocale::En; });
    });
    ASSERT_TRUE(app.started());
    app.handle().manage(std::make_shared<DbState>(state));

    std::mutex mutex;
    std::vector<InvokeReply> slow_replies;
    const auto sending = std::chrono::steady_clock::now();
    for (int i = 0; i < kSlowCalls; ++i)
        app.handle().invoke("main", "db_query_file_browser_sort_preferences", framework::JsonArgs::absent(),
                            [&](InvokeReply reply) {
                                std::lock_guard lock(mutex);
                                slow_replies.push_back(std::move(reply));
                            });
    // Sending waits for no body: each is handed off before it runs.
    const auto send_time = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - sending);
    EXPECT_LT(send_time, 1s) << send_time.count() << " us";
    auto slow_answered = [&] {
        std::lock_guard lock(mutex);
        return slow_replies.size();
    };
    // Every body is running: none waits for another to finish before it starts.
    ASSERT_TRUE(poll_until([&] { return slow_started.load() == kSlowCalls; }, 1500ms)) << slow_started.load();

    std::atomic<bool> locale_answered{false};
    std::optional<InvokeReply> locale;
    const auto sent = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point answered_at;
    app.handle().invoke("main", "get_app_locale", framework::JsonArgs::absent(), [&](InvokeReply reply) {
        answered_at = std::chrono::steady_clock::now();
        locale = std::move(reply);
        locale_answered = true;
    });
    ASSERT_TRUE(poll_until([&] { return locale_answered.load(); }, 3s));
    const auto round_trip = std::chrono::duration_cast<std::chrono::microseconds>(answered_at - sent);
    RecordProperty("locale_round_trip_us", std::to_string(round_trip.count()));
    EXPECT_LT(round_trip, 1s) << round_trip.count() << " us";
    EXPECT_EQ(slow_answered(), 0u) << "the slow calls were no longer held";
    auto parsed = framework::testing::as_json(*locale);
    ASSERT_TRUE(parsed) << parsed.error().dump();
    EXPECT_EQ(*parsed, "en");

    // The readers serve four statements at a time: 16 two-second statements take about 8 s.
    ASSERT_TRUE(poll_until([&] { return slow_answered() == std::size_t(kSlowCalls); }, 30s)) << slow_answered();
    std::lock_guard lock(mutex);
    for (auto& reply : slow_replies) {
        auto rows = framework::testing::as_json(reply);
        ASSERT_TRUE(rows) << rows.error().dump();
        ASSERT_TRUE(rows->is_array()) << rows->dump();
        EXPECT_EQ(rows->size(), 1u);
    }
}

} // namespace
} // namespace merivane::db
