/*
 * Walks one cache through a sequence of context changes, checking its return value, state text and
 * log lines, then races eight threads for the same logger and compares what each one got.
 */
#include "plugins/db/state/active_context_cache.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <memory>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "plugins/db/state/db_log.hpp"

namespace merivane::db {
namespace {

TEST(ActiveContextCache, ReportsWhetherTheStateWasAlreadyHeldAndLogsChangesOnly) {
    test::LogCapture logs;
    ActiveContextCache cache;
    EXPECT_EQ(cache.get().debug_text(), "Unknown");
    struct Step {
        std::optional<std::string> set;
        bool already_held;
        const char* state;
    };
    // Order matters: each row starts from the state the row before it left. The first row expects
    // false because Unknown is not the same state as None.
    const Step steps[] = {
        {std::nullopt, false, "None"},
        {std::nullopt, true, "None"},
        {"c1", false, "Context(\"c1\")"},
        {"c1", true, "Context(\"c1\")"},
        {"c2", false, "Context(\"c2\")"},
        {std::nullopt, false, "None"},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(cache.set(s.set), s.already_held) << s.state;
        EXPECT_EQ(cache.get().debug_text(), s.state);
    }
    // None is entered twice, by the first and last rows; the repeat in the second row adds no
    // line.
    EXPECT_EQ(logs.count("[switch] active context is now None"), 2u);
    EXPECT_EQ(logs.count("[switch] active context is now Context(\"c1\")"), 1u);
}

// The first use of a target from several threads at once registers one logger, and every caller
// gets it.
TEST(DbLogger, ConcurrentFirstCallersShareOneLogger) {
    constexpr int kThreads = 8;
    const std::string target = "merivane_test::db_logger_first_use";
    std::barrier start(kThreads);
    // Sized up front so each thread writes only its own element, without a lock; read after the
    // joins.
    std::vector<std::shared_ptr<spdlog::logger>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = db_logger(target);
        });
    for (auto& t : threads) t.join();
    // Without this check, eight null pointers would pass the comparisons below.
    ASSERT_NE(seen.front(), nullptr);
    for (const auto& logger : seen) EXPECT_EQ(logger, seen.front());
    EXPECT_EQ(spdlog::get(target), seen.front());
    // spdlog's registry is process-wide, so a repeated run in this process would otherwise find
    // the logger already registered.
    spdlog::drop(target);
}

} // namespace
} // namespace merivane::db
