#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "support/result.hpp"

namespace merivane::threads {

// The kinds of a failed post-and-wait, found on its error with `find_mark`.
inline const ErrorMark post_refused{"post refused"};
inline const ErrorMark answer_dropped{"answer dropped"};
inline const ErrorMark answer_late{"answer late"};

// The one-shot answer of a posted step. Copies share it: the first value given counts, later
// ones are ignored, and when the last copy goes unanswered the waiter learns it was dropped.
template <class R>
class Reply {
public:
    explicit Reply(std::shared_ptr<std::promise<R>> promise) : promise_(std::move(promise)) {}

    void operator()(R value) const {
        try {
            promise_->set_value(std::move(value));
        } catch (const std::future_error&) {
            // answered before
        }
    }

private:
    std::shared_ptr<std::promise<R>> promise_;
};

// Hands `step(reply)` to another thread through `post` and waits for the reply: at most `limit`
// when one is given, else until the reply comes or is dropped. `post` takes the task and answers
// whether it took it, as a bool or a Result whose error becomes the refusal's. Blocks the caller:
// never call it on the thread that `post` feeds. With a limit the step may run after the caller
// left, so it must own everything it touches.
template <class R, class Post, class Step>
Result<R> post_and_await(Post&& post, Step step, std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    static_assert(!std::is_void_v<R>, "a posted step answers a value");
    auto promise = std::make_shared<std::promise<R>>();
    auto answer = promise->get_future();
    // The task holds the only reply: a task dropped unrun breaks the promise and wakes the wait.
    auto posted = std::forward<Post>(post)([step = std::move(step), reply = Reply<R>(std::move(promise))]() mutable {
        step(std::move(reply));
    });
    if constexpr (std::is_same_v<std::decay_t<decltype(posted)>, bool>) {
        if (!posted) return fail(Error::marked(post_refused, Error("the post was refused")));
    } else {
        if (!posted) return fail(Error::marked(post_refused, std::move(posted).error()));
    }
    if (limit && answer.wait_for(*limit) != std::future_status::ready)
        return fail(Error::marked(answer_late, Error("no answer in time")));
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return fail(Error::marked(answer_dropped, Error("the step was dropped unanswered")));
    }
}

// Runs `work` through `post` and waits for its value, as `post_and_await` does.
template <class Post, class Work>
auto post_and_wait(Post&& post, Work work, std::optional<std::chrono::milliseconds> limit = std::nullopt)
    -> Result<std::invoke_result_t<Work&>> {
    using R = std::invoke_result_t<Work&>;
    return post_and_await<R>(
        std::forward<Post>(post), [work = std::move(work)](Reply<R> reply) mutable { reply(work()); }, limit);
}

// The kind of a post-and-wait failure.
inline bool refused(const Error& error) { return error.find_mark() == &post_refused; }
inline bool dropped(const Error& error) { return error.find_mark() == &answer_dropped; }
inline bool late(const Error& error) { return error.find_mark() == &answer_late; }

} // namespace merivane::threads
