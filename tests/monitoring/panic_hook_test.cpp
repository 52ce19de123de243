/*
 * Raises panics through panic() and checks what the installed hook leaves behind: the text under
 * the "last_panic" crash key and, with consent, one fatal event. The fixture turns crash reporting
 * on and installs the hook on the same monitor before each test. The last test checks the text
 * format alone.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <thread>

#include "monitoring/collector.hpp"
#include "monitoring/panic_hook.hpp"
#include "platform/crash/engine_crash_keys.hpp"
#include "support/panic.hpp"

namespace merivane::monitoring {
namespace {

class PanicHook : public ::testing::Test, protected testing::CollectorFixture {
protected:
    void SetUp() override {
        monitor->enable_crash_reporting("idle", false, "s");
        install_panic_hook(monitor);
    }
};

TEST_F(PanicHook, RecordsTheKeyAndReportsAFatalEventFromTheNamedThread) {
    consent = true;
    std::thread worker([] {
        pthread_setname_np(pthread_self(), "db-worker");
        // The throw must be caught inside the worker, as an exception leaving a thread's function
        // ends the process.
        EXPECT_THROW(panic("registry missing"), Panic);
    });
    worker.join();
    EXPECT_EQ(monitor->crash_key("last_panic"), "panic at <unknown> in thread 'db-worker': registry missing");
    auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["level"], "fatal");
    EXPECT_EQ(sent[0]["exception"]["values"][0]["value"], "panic at <unknown> in thread 'db-worker': registry missing");
}

TEST_F(PanicHook, WithoutConsentTheEventIsDroppedButTheKeyIsSet) {
    consent = false;
    EXPECT_THROW(panic("late"), Panic);
    // Only the end is compared, because the text before it names the thread running the test.
    EXPECT_TRUE(monitor->crash_key("last_panic")->ends_with(": late"));
    EXPECT_TRUE(events().empty());
}

TEST(PanicText, FormatsLocationThreadAndPayload) {
    EXPECT_EQ(panic_text("src/a.cpp:1:2", "<unnamed>", "x"), "panic at src/a.cpp:1:2 in thread '<unnamed>': x");
}

} // namespace
} // namespace merivane::monitoring
