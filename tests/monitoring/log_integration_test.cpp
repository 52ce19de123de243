#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "monitoring/collector.hpp"
#include "monitoring/log_integration.hpp"

namespace merivane::monitoring {
namespace {

class LogIntegration : public ::testing::Test, protected testing::CollectorFixture {
protected:
    LogIntegration() {
        consent = true;
        base = std::make_shared<spdlog::logger>("merivane", std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
        base->set_level(spdlog::level::info);
    }
    std::ostringstream out;
    std::shared_ptr<spdlog::logger> base;
};

TEST_F(LogIntegration, ErrorRecordsBecomeExceptionEventsAndStillReachTheLog) {
    auto wrapped = crash_reporter_log_integration(base, monitor);
    wrapped->error("[db] failed to open embedded DB");
    wrapped->warn("[db] slow query");
    wrapped->info("[db] opened");

    EXPECT_NE(out.str().find("[db] failed to open embedded DB"), std::string::npos);
    EXPECT_NE(out.str().find("[db] slow query"), std::string::npos);
    auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["level"], "error");
    EXPECT_EQ(sent[0]["exception"]["values"][0]["value"], "[db] failed to open embedded DB");
}

TEST_F(LogIntegration, PanicTargetAndFilteredRecordsProduceNoEvent) {
    auto wrapped = crash_reporter_log_integration(base, monitor);
    wrapped->clone("panic")->error("panic at x in thread 'main': boom");
    base->set_level(spdlog::level::off);
    wrapped->set_level(spdlog::level::off);
    wrapped->error("[db] not logged at all");
    EXPECT_TRUE(events().empty());
}

TEST(LogFilter, DecidesByLevelTargetAndTheWrappedLoggersFilter) {
    auto logger = std::make_shared<spdlog::logger>("merivane");
    logger->set_level(spdlog::level::warn);
    EXPECT_EQ(crash_report_log_filter(spdlog::level::err, "merivane", *logger), LogDecision::report);
    EXPECT_EQ(crash_report_log_filter(spdlog::level::err, "panic", *logger), LogDecision::ignore);
    EXPECT_EQ(crash_report_log_filter(spdlog::level::warn, "merivane", *logger), LogDecision::ignore);
    EXPECT_EQ(crash_report_log_filter(spdlog::level::critical, "merivane", *logger), LogDecision::ignore);
    logger->set_level(spdlog::level::critical);
    EXPECT_EQ(crash_report_log_filter(spdlog::level::err, "merivane", *logger), LogDecision::ignore);
}

} // namespace
} // namespace merivane::monitoring
