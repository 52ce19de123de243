#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <thread>

#include "framework/thread_checker.hpp"
#include "support/result.hpp"
#include "support/threads/post_and_wait.hpp"

namespace merivane::platform::engine {
class Engine;
}

namespace merivane::browser {

using MainTask = std::move_only_function<void()>;

// Hands closures to the main thread. Any thread. A post the engine refuses is leaked, never
// destroyed on the caller's thread (the closure may own the last reference to an engine object),
// and logged with the caller's file and line.
class MainDispatch {
public:
    explicit MainDispatch(platform::engine::Engine& engine) : engine_(engine) {}

    // Runs `task` now when called on the main thread, else posts it. False when the engine refused.
    bool run_on_main(MainTask task, std::source_location where = std::source_location::current()) const;
    // Always posts, also on the main thread. False when the engine refused.
    bool run_on_main_delayed(std::int64_t delay_ms, MainTask task,
                               std::source_location where = std::source_location::current()) const;
    // Runs `fn` on the main thread and waits for its value: nothing when the post was refused or the
    // task was dropped unrun. Blocks: not for the main thread's own callers (there it calls inline).
    template <class F>
    auto call_on_main(F fn) const -> std::optional<decltype(fn())> {
        if (on_main()) return fn();
        auto answer = threads::post_and_wait([this](MainTask task) { return run_on_main(std::move(task)); }, std::move(fn));
        if (!answer) return std::nullopt;
        return std::move(*answer);
    }

    bool on_main() const;
    platform::engine::Engine& engine() const { return engine_; }
    // A checker of the main thread: bound now on it, else by a task posted to it (until that runs
    // the checker accepts every thread).
    std::shared_ptr<framework::ThreadChecker> main_thread_checker() const;

private:
    platform::engine::Engine& engine_;
};

// Forwards closures to the main thread, one by one in send order, from the thread
// "browser-app-main-dispatch" started on the first send. `forward` hands one task to the main
// loop; it fails when the loop refused. A send never blocks.
class MainLoopDispatch {
public:
    using Forward = std::function<Result<>(MainTask&)>;
    explicit MainLoopDispatch(Forward forward) : forward_(std::move(forward)) {}
    ~MainLoopDispatch();
    MainLoopDispatch(const MainLoopDispatch&) = delete;
    MainLoopDispatch& operator=(const MainLoopDispatch&) = delete;

    void post_to_main_loop(MainTask task);
    // Tasks sent and not yet forwarded.
    std::size_t backlog() const;

private:
    void loop();

    Forward forward_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<MainTask> queue_;
    bool started_ = false;
    bool failed_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace merivane::browser
