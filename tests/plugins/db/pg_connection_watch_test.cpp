#include "plugins/db/engine/pg_connection.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>

#include "db_test_server.hpp"

// A connection reads the socket for a short while before it sleeps on it: an answer that comes
// within that time is taken without the thread being put to sleep, a slower one is still read whole
// by the blocking read that follows, and the watch gives the core up after its time.
namespace merivane::db {
namespace {

struct ThreadUsage {
    long slept = 0; // voluntary context switches
    std::chrono::microseconds cpu{};
};

ThreadUsage thread_usage() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    const auto us = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    return {u.ru_nvcsw, us(u.ru_utime) + us(u.ru_stime)};
}

struct WaitingCommand {
    const char* name;
    std::function<Result<Rows>(PgConnection&, const std::string& sql)> run;
};

const WaitingCommand kWaitingCommands[] = {
    {"pipeline",
     [](PgConnection& c, const std::string& sql) -> Result<Rows> {
         auto rows = TRY(c.pipeline({PgStep{sql}}));
         return std::move(rows.at(0));
     }},
    {"send_prepared",
     [](PgConnection& c, const std::string& sql) -> Result<Rows> {
         TRY(c.send_prepared(sql, {}));
         return c.receive();
     }},
};

TEST(PgConnectionAnswerWatch, QuickAnswersAreTakenAwakeSlowOnesWholeAndTheWatchEnds) {
    auto conn = test::fresh_database();
    for (const auto& command : kWaitingCommands) {
        SCOPED_TRACE(command.name);
        ASSERT_TRUE(command.run(*conn, "SELECT 1 AS one")); // prepared and warm

        // Without the watch every statement sleeps once. A round under load may sleep more, so the
        // best of a few rounds counts.
        constexpr int kStatements = 50;
        long fewest = kStatements * 10;
        for (int round = 0; round < 5 && fewest >= kStatements / 2; ++round) {
            const long before = thread_usage().slept;
            for (int i = 0; i < kStatements; ++i) {
                auto rows = command.run(*conn, "SELECT 1 AS one");
                ASSERT_TRUE(rows) << rows.error().message();
                ASSERT_EQ(rows->size(), 1u);
                ASSERT_EQ(rows->at(0).at("one"), 1);
            }
            fewest = std::min(fewest, thread_usage().slept - before);
        }
        EXPECT_LT(fewest, kStatements / 2);

        // Slower than the watch: answered whole, and the thread slept for most of the wait.
        const auto before = thread_usage();
        auto rows = command.run(*conn, "SELECT pg_sleep(0.05) IS NOT NULL AS slept, 7 AS seven");
        const auto after = thread_usage();
        ASSERT_TRUE(rows) << rows.error().message();
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(rows->at(0).at("seven"), 7);
        EXPECT_EQ(rows->at(0).at("slept"), true);
        EXPECT_GE(after.slept - before.slept, 1);
        EXPECT_LT(after.cpu - before.cpu, std::chrono::milliseconds(25));
    }
}

} // namespace
} // namespace merivane::db
