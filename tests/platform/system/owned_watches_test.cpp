#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/messages/watcher_messages.hpp"
#include "platform/system/battery.hpp"
#include "platform/system/net_links.hpp"
#include "testing/poll.hpp"
#include "testing/threads.hpp"

namespace merivane::platform {
namespace {

using ::merivane::testing::poll_until;
using ::merivane::testing::process_thread_count;
using ::merivane::testing::threads_named;

// One kind of watch: its reader thread's name and how to open it (nothing when this machine
// gives no such kernel channel).
struct WatchCase {
    const char* name;
    const char* thread;
    std::function<std::shared_ptr<void>(messages::QueueMessageSource&)> open;
};

void PrintTo(const WatchCase& c, std::ostream* os) { *os << c.name; }

class OwnedWatch : public ::testing::TestWithParam<WatchCase> {};

// Each watch owns its reader: while it exists the thread runs, and once it is destroyed the thread
// has been joined. Opening again after that works as the first time did.
TEST_P(OwnedWatch, DestroyingTheWatchJoinsItsThreadAndItCanStartAgain) {
    const auto& c = GetParam();
    messages::QueueMessageSource queue;
    for (int round = 0; round < 3; ++round) {
        // A joined thread can stay listed for a moment while the kernel reaps it: counts are read
        // once it is gone.
        ASSERT_TRUE(poll_until([&] { return threads_named(c.thread) == 0; })) << "round " << round;
        const auto before = process_thread_count();
        auto watch = c.open(queue);
        if (!watch) GTEST_SKIP() << c.name << " cannot be watched on this machine";
        ASSERT_TRUE(poll_until([&] { return threads_named(c.thread) == 1; })) << "round " << round;
        EXPECT_EQ(process_thread_count(), before + 1) << "round " << round;
        watch.reset();
        // Joined by the destructor: it has ended, and leaves the kernel's list as soon as it is reaped.
        EXPECT_TRUE(poll_until([&] { return threads_named(c.thread) == 0 && process_thread_count() == before; }))
            << "round " << round;
    }
}

// The cases come from a function: the instantiation macro compiles a list written inside it twice.
std::vector<OwnedWatch::ParamType> owned_watch_cases() {
    return {
        WatchCase{"power_supply_uevents", "power-uevents",
                  [](messages::QueueMessageSource& q) -> std::shared_ptr<void> {
                      return system::watch_power_supply_changes(q);
                  }},
        WatchCase{"link_changes", "link-changes",
                  [](messages::QueueMessageSource&) -> std::shared_ptr<void> {
                      return system::watch_link_changes([] {});
                  }},
        WatchCase{"clock_changes", "clock-changes",
                  [](messages::QueueMessageSource& q) -> std::shared_ptr<void> { return messages::watch_clock_changes(q); }},
    };
}

INSTANTIATE_TEST_SUITE_P(Kinds, OwnedWatch, ::testing::ValuesIn(owned_watch_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::platform
