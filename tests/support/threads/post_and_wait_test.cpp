/*
 * Checks how post_and_wait and post_and_await bring a value back from a step that a poster hands
 * on, and which error the waiter gets when no value comes. ThreadPoster runs the step on a
 * TaskThreads thread; most failure cases use a lambda instead that refuses, drops or keeps the
 * task.
 */
#include "support/threads/post_and_wait.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "support/task_threads.hpp"

namespace merivane::threads {
namespace {

using namespace std::chrono_literals;
using Task = std::move_only_function<void()>;

// Posts each task to a thread of its own.
struct ThreadPoster {
    // Held by reference, so the TaskThreads must outlive the poster.
    TaskThreads& threads;
    bool operator()(Task task) const { return threads.run(std::move(task), "post-test"); }
};

TEST(PostAndWait, AnswersTheValueTheOtherThreadGave) {
    TaskThreads threads;
    const auto caller = std::this_thread::get_id();
    auto answer = post_and_wait(ThreadPoster{threads}, [caller] {
        return std::this_thread::get_id() == caller ? std::string("same thread") : std::string("other thread");
    });
    ASSERT_TRUE(answer) << answer.error().render();
    EXPECT_EQ(*answer, "other thread");
}

// A reply kept by the step may come later from yet another thread; only its first value counts.
TEST(PostAndWait, AnAwaitedReplyComesLaterAndItsFirstValueCounts) {
    TaskThreads threads;
    std::optional<Reply<int>> kept;
    std::latch stored(1);
    // Works on kept and stored by reference, so it is declared after them and joined before they
    // go.
    std::thread answerer([&] {
        stored.wait();
        (*kept)(7);
        (*kept)(8);
    });
    auto answer = post_and_await<int>(ThreadPoster{threads}, [&](Reply<int> reply) {
        // Stored before the count down: the other order would let answerer call through an empty
        // optional.
        kept.emplace(std::move(reply));
        stored.count_down();
    });
    // Joined before the checks because a failed ASSERT returns at once, and destroying a joinable
    // std::thread ends the program. It also makes sure the second call, with 8, has happened
    // before the answer is compared with 7.
    answerer.join();
    ASSERT_TRUE(answer) << answer.error().render();
    EXPECT_EQ(*answer, 7);
}

struct FailureCase {
    std::string name;
    // The test body lends the threads and a slot for the task, so a task put there outlives the
    // call that posted it.
    std::function<Result<int>(TaskThreads&, std::optional<Task>&)> run;
    // Marks are compared by address, so this must point at the very object the error carries.
    const ErrorMark* kind;
    std::string text;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class PostAndWaitFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PostAndWaitFailure, IsAnsweredWithItsKind) {
    const auto& c = GetParam();
    TaskThreads threads;
    std::optional<Task> held;
    auto answer = c.run(threads, held);
    ASSERT_FALSE(answer) << "answered " << *answer;
    EXPECT_EQ(answer.error().find_mark(), c.kind);
    EXPECT_EQ(answer.error().render(), c.text);
    // Each case names one of three marks, so one of these predicates must be true and the other
    // two false.
    EXPECT_EQ(refused(answer.error()), c.kind == &post_refused);
    EXPECT_EQ(dropped(answer.error()), c.kind == &answer_dropped);
    EXPECT_EQ(late(answer.error()), c.kind == &answer_late);
    if (held) (*held)(); // a step that runs after its waiter left answers no one, harmlessly
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostAndWaitFailure,
    ::testing::Values(
        FailureCase{"PosterSaysNo", [](TaskThreads&, std::optional<Task>&) {
                        return post_and_wait([](Task) { return false; }, [] { return 1; });
                    }, &post_refused, "the post was refused"},
        FailureCase{"PosterFailsWithItsError", [](TaskThreads&, std::optional<Task>&) {
                        // A poster may answer with a Result as well as a bool; its own error text
                        // must then reach the waiter, under the same mark as a plain false.
                        return post_and_wait([](Task) -> Result<> { return fail("no main loop"); }, [] { return 1; });
                    }, &post_refused, "no main loop"},
        FailureCase{"TaskDroppedUnrun", [](TaskThreads&, std::optional<Task>&) {
                        return post_and_wait([](Task task) {
                            // Destroys the task unrun yet reports success, so the waiter can learn
                            // of it only through the task's destruction.
                            task = nullptr;
                            return true;
                        }, [] { return 1; });
                    }, &answer_dropped, "the step was dropped unanswered"},
        FailureCase{"ReplyDroppedUnanswered", [](TaskThreads& threads, std::optional<Task>&) {
                        return post_and_await<int>(ThreadPoster{threads}, [](Reply<int>) {});
                    }, &answer_dropped, "the step was dropped unanswered"},
        FailureCase{"NoAnswerWithinTheLimit", [](TaskThreads&, std::optional<Task>& held) {
                        return post_and_wait([&held](Task task) {
                            // Keeps the task alive past the 20 ms limit; destroying it here would
                            // give answer_dropped in place of answer_late.
                            held.emplace(std::move(task));
                            return true;
                        }, [] { return 1; }, 20ms);
                    }, &answer_late, "no answer in time"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

} // namespace
} // namespace merivane::threads
