#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include <boost/asio/post.hpp>
#include <gtest/gtest.h>

#include "framework/blocking_pool.hpp"
#include "framework/runtime.hpp"
#include "framework/transport/io_thread.hpp"
#include "testing/poll.hpp"
#include "testing/threads.hpp"

namespace merivane::framework {
namespace {

using ::merivane::testing::process_thread_count;

// An owner of threads, stopped by one of its own tasks: `run_inside` submits `stop` to run on a
// thread of the owner.
struct SelfStopCase {
    const char* name;
    // Makes the owner; returns its release (the destructor) and a way to run a task on it.
    std::function<std::pair<std::shared_ptr<void>, std::function<void(std::function<void()>)>>(
        std::function<void()>& stop)>
        make;
};

void PrintTo(const SelfStopCase& c, std::ostream* os) { *os << c.name; }

class SelfStop : public ::testing::TestWithParam<SelfStopCase> {};

// Stopped from inside, the owner joins its other threads and returns to the caller at once; the
// caller's thread ends when its task returns and the owner's destructor, on another thread, joins
// it. Nothing is left running, and a new owner after that works as the first did.
TEST_P(SelfStop, AStopFromInsideReturnsAndTheDestructorJoinsEveryThread) {
    for (int round = 0; round < 3; ++round) {
        const auto before = process_thread_count();
        std::function<void()> stop;
        auto [owner, run_inside] = GetParam().make(stop);
        std::promise<bool> stopped;
        auto result = stopped.get_future();
        auto after_stop = std::make_shared<std::atomic<int>>(0);
        run_inside([&stop, &stopped, after_stop] {
            stop();
            // Still running after the stop returned: the owner is alive until its destructor joins.
            after_stop->fetch_add(1);
            stopped.set_value(true);
        });
        ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "round " << round;
        owner.reset();
        EXPECT_EQ(after_stop->load(), 1);
        // A joined thread leaves /proc/self/task on the kernel's time, not at the join.
        EXPECT_TRUE(::merivane::testing::poll_until([&] { return process_thread_count() == before; }))
            << "round " << round << ": " << process_thread_count() << " threads, " << before << " before";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Owners, SelfStop,
    ::testing::Values(
        SelfStopCase{"blocking_pool",
                     [](std::function<void()>& stop) {
                         auto pool = std::make_shared<BlockingPool>("self-stop", 2, 4);
                         stop = [raw = pool.get()] { raw->shutdown(); };
                         return std::pair{std::shared_ptr<void>(pool), std::function<void(std::function<void()>)>(
                                                                            [raw = pool.get()](std::function<void()> task) {
                                                                                raw->submit(std::move(task));
                                                                            })};
                     }},
        SelfStopCase{"runtime_worker",
                     [](std::function<void()>& stop) {
                         auto runtime = std::make_shared<Runtime>(2, 1);
                         stop = [raw = runtime.get()] { raw->shutdown(); };
                         return std::pair{std::shared_ptr<void>(runtime), std::function<void(std::function<void()>)>(
                                                                               [raw = runtime.get()](std::function<void()> task) {
                                                                                   raw->spawn(std::move(task));
                                                                               })};
                     }},
        SelfStopCase{"runtime_blocking",
                     [](std::function<void()>& stop) {
                         auto runtime = std::make_shared<Runtime>(2, 1);
                         stop = [raw = runtime.get()] { raw->shutdown(); };
                         return std::pair{std::shared_ptr<void>(runtime), std::function<void(std::function<void()>)>(
                                                                               [raw = runtime.get()](std::function<void()> task) {
                                                                                   raw->spawn_blocking(std::move(task));
                                                                               })};
                     }},
        SelfStopCase{"io_thread",
                     [](std::function<void()>& stop) {
                         auto thread = std::make_shared<transport::IoThread>("self-stop");
                         stop = [raw = thread.get()] { raw->stop(); };
                         return std::pair{std::shared_ptr<void>(thread), std::function<void(std::function<void()>)>(
                                                                              [raw = thread.get()](std::function<void()> task) {
                                                                                  boost::asio::post(raw->context(), std::move(task));
                                                                              })};
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::framework
