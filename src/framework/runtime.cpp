#include "framework/runtime.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace merivane::framework {

namespace {
thread_local const Runtime* current_runtime = nullptr;
}

struct Runtime::Io {
    boost::asio::io_context context;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
        context.get_executor()};
};

struct TimerHandle::State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    // The waiting timer, while its handler lives; a cancel ends the wait at once, so the task and
    // what it holds are released then, not at the deadline.
    boost::asio::steady_timer* timer = nullptr;
    bool gone = false;
};

namespace {

// The timer inside its handler: when the handler goes (run, or dropped with the runtime), the
// handle no longer reaches the timer. `State` is the handle's state.
template <class State>
struct TimerSlot {
    std::shared_ptr<State> state;
    std::unique_ptr<boost::asio::steady_timer> timer;
    TimerSlot(std::shared_ptr<State> s, std::unique_ptr<boost::asio::steady_timer> t)
        : state(std::move(s)), timer(std::move(t)) {}
    TimerSlot(TimerSlot&&) noexcept = default;
    TimerSlot& operator=(TimerSlot&&) = delete;
    ~TimerSlot() {
        if (!state) return;
        std::lock_guard lock(state->mutex);
        state->timer = nullptr;
        state->gone = true;
    }
};

} // namespace

void TimerHandle::cancel() const {
    if (!state_)
        return;
    state_->cancelled.store(true);
    std::lock_guard lock(state_->mutex);
    if (state_->timer)
        state_->timer->cancel();
}

Runtime::Runtime(std::size_t workers, std::size_t blocking_workers)
    : io_(std::make_unique<Io>()), blocking_("runtime-blocking", blocking_workers, max_blocking_workers) {
    if (workers == 0)
        workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 8);
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        workers_.emplace_back([this] {
            pthread_setname_np(pthread_self(), "runtime-worker");
            current_runtime = this;
            io_->context.run();
            current_runtime = nullptr;
        });
    }
}

Runtime::~Runtime() {
    shutdown();
    std::vector<std::thread> left;
    {
        std::lock_guard lock(left_mutex_);
        left.swap(left_);
    }
    for (auto& worker : left) {
        if (worker.get_id() == std::this_thread::get_id())
            panic("the runtime was destroyed on one of its own worker threads");
        worker.join();
    }
}

void Runtime::spawn(std::move_only_function<void()> task) { boost::asio::post(io_->context, std::move(task)); }

void Runtime::spawn_blocking(std::move_only_function<void()> task) { blocking_.submit(std::move(task)); }

TimerHandle Runtime::after(std::chrono::steady_clock::duration delay, std::move_only_function<void()> task) {
    // The timer lives in its own handler, so a handle that outlives the runtime stays harmless.
    auto state = std::make_shared<TimerHandle::State>();
    auto timer = std::make_unique<boost::asio::steady_timer>(io_->context, delay);
    auto& timer_ref = *timer;
    timer_ref.async_wait([slot = TimerSlot<TimerHandle::State>(state, std::move(timer)), task = std::move(task)](
                             const boost::system::error_code& ec) mutable {
        if (!ec && !slot.state->cancelled.load())
            task();
    });
    {
        // Published once the wait is under way; a handler already gone leaves nothing to cancel.
        std::lock_guard lock(state->mutex);
        if (!state->gone)
            state->timer = &timer_ref;
    }
    return TimerHandle(state);
}

boost::asio::io_context& Runtime::io_context() { return io_->context; }

bool Runtime::on_worker_thread() const { return current_runtime == this; }

void Runtime::shutdown() {
    if (stopped_.exchange(true))
        return;
    io_->work.reset();
    io_->context.stop();
    const auto self = std::this_thread::get_id();
    for (auto& worker : workers_) {
        if (worker.get_id() == self) {
            std::lock_guard lock(left_mutex_);
            left_.push_back(std::move(worker)); // back in run(), which returns: the destructor joins it
        } else if (worker.joinable()) {
            worker.join();
        }
    }
    blocking_.shutdown();
}

} // namespace merivane::framework
