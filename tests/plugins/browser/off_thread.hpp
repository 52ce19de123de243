#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <type_traits>
#include <utility>

// A call made on a thread of its own while the test thread keeps pumping the engine. The thread
// and its waiting are compiled once here; the typed result lives in the caller's Answer.
namespace merivane::browser::testing {

class OffThreadCall {
public:
    // Starts `work` at once on a thread of its own.
    explicit OffThreadCall(std::function<void()> work);
    OffThreadCall(const OffThreadCall&) = delete;
    OffThreadCall& operator=(const OffThreadCall&) = delete;
    // Waits for `work` if finish() was not called.
    ~OffThreadCall();

    // Whether `work` finished within `wait`.
    bool ready_within(std::chrono::milliseconds wait);
    // Waits until `work` finished and rethrows what it threw.
    void finish();

private:
    std::future<void> answer_;
};

// The result of one off-thread call of `f`, handed back by value once the call finished.
template <class R>
class Answer {
public:
    template <class F>
    void run(F& f) { value_.emplace(f()); }
    R take() { return std::move(*value_); }

private:
    std::optional<R> value_;
};

template <>
class Answer<void> {
public:
    template <class F>
    void run(F& f) { f(); }
    void take() {}
};

// A call of `f` started at once on a thread of its own, read like the future of std::async.
template <class R>
class StartedCall {
public:
    template <class F>
    explicit StartedCall(F f) : call_([this, f = std::move(f)]() mutable { result_.run(f); }) {}

    std::future_status wait_for(std::chrono::milliseconds wait) {
        return call_.ready_within(wait) ? std::future_status::ready : std::future_status::timeout;
    }
    // Waits until the call finished; hands back its result or rethrows what it threw.
    R get() {
        call_.finish();
        return result_.take();
    }

private:
    Answer<R> result_;
    OffThreadCall call_; // declared last: it waits for the thread before the result goes
};

template <class F>
StartedCall(F) -> StartedCall<std::invoke_result_t<F&>>;

// Runs `f` on a thread of its own and waits for it (what std::async(...).get() does).
template <class F>
auto on_own_thread(F f) -> decltype(f()) {
    Answer<decltype(f())> result;
    OffThreadCall call([&] { result.run(f); });
    call.finish();
    return result.take();
}

// Runs `f` on a thread of its own, calling `pump` on this thread until it finished.
template <class F>
auto while_pumping(F f, const std::function<void()>& pump) -> decltype(f()) {
    Answer<decltype(f())> result;
    OffThreadCall call([&] { result.run(f); });
    while (!call.ready_within(std::chrono::milliseconds(1))) pump();
    call.finish();
    return result.take();
}

} // namespace merivane::browser::testing
