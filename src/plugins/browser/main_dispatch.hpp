#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>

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
    // Always posts, also on the main thread: the task runs after what the caller is doing, in post
    // order with the other posts. False when the engine refused.
    bool post(MainTask task, std::source_location where = std::source_location::current()) const;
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

} // namespace merivane::browser
