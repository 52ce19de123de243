#include "plugins/db/engine/pg_connection.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <functional>

#include "db_test_server.hpp"

// A connection reads the socket for a short while before it sleeps on it, and only while its
// recent answers came within that while: quick answers back to back are taken without the thread
// being put to sleep, a slow one is read whole by the sleeping wait and turns the spin off, answers
// at a slower pace cost no spin, and a gate that refuses makes the waits sleep.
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

constexpr int kStatements = 50;

// The fewest sleeps of the calling thread over rounds of `kStatements` quick statements back to
// back, until one round sleeps for fewer than half of them or `rounds` ran; a round under load
// may sleep more (a late answer turns the spin off for a few), so the best counts.
long fewest_sleeps(const WaitingCommand& command, PgConnection& conn, int rounds) {
    long fewest = kStatements * 10;
    for (int round = 0; round < rounds && fewest >= kStatements / 2; ++round) {
        const long before = thread_usage().slept;
        for (int i = 0; i < kStatements; ++i) {
            auto rows = command.run(conn, "SELECT 1 AS one");
            EXPECT_TRUE(rows) << rows.error().message();
            if (!rows) return -1;
            EXPECT_EQ(rows->size(), 1u);
            EXPECT_EQ(rows->at(0).at("one"), 1);
        }
        fewest = std::min(fewest, thread_usage().slept - before);
    }
    return fewest;
}

// Runs quick statements until the spin is on; false when it stays off. An answer that a loaded
// machine delays past the limit turns it off for a few more.
bool spin_turned_on(const WaitingCommand& command, PgConnection& conn) {
    for (int i = 0; i < 200 && conn.answer_spin() == std::chrono::steady_clock::duration::zero(); ++i)
        if (!command.run(conn, "SELECT 1 AS one")) return false;
    return conn.answer_spin() == PgConnection::kAnswerSpinLimit;
}

TEST(PgConnectionAnswerWatch, QuickAnswersAreTakenAwakeSlowOnesWholeAndPacedOnesCostNoSpin) {
    auto conn = test::fresh_database();
    for (const auto& command : kWaitingCommands) {
        SCOPED_TRACE(command.name);
        ASSERT_TRUE(command.run(*conn, "SELECT 1 AS one")); // prepared and warm

        // Back to back, quick answers turn the spin on and are taken without a sleep.
        EXPECT_LT(fewest_sleeps(command, *conn, 40), kStatements / 2);
        EXPECT_TRUE(spin_turned_on(command, *conn));

        // Slower than the spin: answered whole, the thread slept for most of the wait, and the
        // spin is off at once.
        auto before = thread_usage();
        auto rows = command.run(*conn, "SELECT pg_sleep(0.05) IS NOT NULL AS slept, 7 AS seven");
        auto after = thread_usage();
        ASSERT_TRUE(rows) << rows.error().message();
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(rows->at(0).at("seven"), 7);
        EXPECT_EQ(rows->at(0).at("slept"), true);
        EXPECT_GE(after.slept - before.slept, 1);
        EXPECT_LT(after.cpu - before.cpu, std::chrono::milliseconds(25));
        EXPECT_EQ(conn->answer_spin(), std::chrono::steady_clock::duration::zero());

        // Answers that keep coming after the spin would end cost no spin: their CPU is that of the
        // same statements with spinning refused, where a spin of the limit on each would add
        // `kPaced` limits.
        constexpr int kPaced = 10;
        const auto paced_cpu = [&] {
            const auto started = thread_usage();
            for (int i = 0; i < kPaced; ++i) {
                auto paced = command.run(*conn, "SELECT pg_sleep(0.003) IS NOT NULL AS slept");
                EXPECT_TRUE(paced) << paced.error().message();
                EXPECT_EQ(conn->answer_spin(), std::chrono::steady_clock::duration::zero());
            }
            const auto ended = thread_usage();
            EXPECT_GE(ended.slept - started.slept, kPaced / 2);
            return ended.cpu - started.cpu;
        };
        conn->set_answer_spin_gate([] { return false; });
        const auto refused = paced_cpu();
        conn->set_answer_spin_gate({});
        EXPECT_LT(paced_cpu(), refused + kPaced * PgConnection::kAnswerSpinLimit / 2);

        // Quick answers again: the spin comes back.
        EXPECT_TRUE(spin_turned_on(command, *conn));
    }
}

// A gate that refuses keeps the waits from spinning, however quick the answers came before, and
// what they take does not change what the connection learned: once it allows, quick answers are
// taken awake again at once.
TEST(PgConnectionAnswerWatch, AGateThatRefusesKeepsTheWaitsFromSpinning) {
    auto conn = test::fresh_database();
    const auto& command = kWaitingCommands[0];
    ASSERT_TRUE(command.run(*conn, "SELECT 1 AS one"));
    constexpr int kSlow = 10;
    const auto slow_cpu = [&] {
        const auto started = thread_usage();
        for (int i = 0; i < kSlow; ++i) {
            auto rows = command.run(*conn, "SELECT pg_sleep(0.003) IS NOT NULL AS slept");
            EXPECT_TRUE(rows) << rows.error().message();
        }
        return thread_usage().cpu - started.cpu;
    };
    // The reference: slow answers with the spin off, which they keep off.
    ASSERT_TRUE(command.run(*conn, "SELECT pg_sleep(0.01) IS NOT NULL AS slept"));
    ASSERT_EQ(conn->answer_spin(), std::chrono::steady_clock::duration::zero());
    const auto unspun = slow_cpu();

    // Quick answers turn the spin on; with the gate refusing, the same slow answers cost what they
    // cost unspun, where a spin of the limit on each would add `kSlow` limits.
    ASSERT_TRUE(spin_turned_on(command, *conn));
    int asked = 0;
    conn->set_answer_spin_gate([&] {
        ++asked;
        return false;
    });
    EXPECT_LT(slow_cpu(), unspun + kSlow * PgConnection::kAnswerSpinLimit / 2);
    EXPECT_GE(asked, kSlow);
    EXPECT_EQ(conn->answer_spin(), PgConnection::kAnswerSpinLimit);
    conn->set_answer_spin_gate({});
    EXPECT_LT(fewest_sleeps(command, *conn, 40), kStatements / 2);
}

} // namespace
} // namespace merivane::db
