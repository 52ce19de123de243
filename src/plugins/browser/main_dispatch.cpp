#include "plugins/browser/main_dispatch.hpp"

#include "support/log.hpp"

#include <mutex>

#include "platform/engine/engine.hpp"

namespace merivane::browser {

namespace {

// The engine task of one posted closure; the closure runs at most once.
class MainThreadTask final : public platform::engine::Task {
public:
    explicit MainThreadTask(MainTask task) : holder_(std::make_shared<Holder>(std::move(task))) {}
    void execute() override {
        std::lock_guard lock(holder_->mutex);
        if (auto task = std::exchange(holder_->task, std::nullopt)) (*task)();
    }

private:
    struct Holder {
        explicit Holder(MainTask t) : task(std::move(t)) {}
        std::mutex mutex;
        std::optional<MainTask> task;
    };
    std::shared_ptr<Holder> holder_;
};

// A new task with the poster's reference.
MainThreadTask* new_main_task(MainTask task) {
    auto* t = new MainThreadTask(std::move(task));
    t->add_ref();
    return t;
}

// Drops the poster's reference once the engine took the task; a refused one is leaked and logged.
bool handed_over(MainThreadTask* task, bool taken, std::string_view what, std::source_location where) {
    if (taken) {
        task->release();
        return true;
    }
    log::error("{}: CEF rejected task from {}:{}; leaking it to avoid dropping CEF objects off the UI thread", what,
               where.file_name(), where.line());
    return false;
}

} // namespace

bool MainDispatch::on_main() const { return engine_.currently_on_main(); }

std::shared_ptr<framework::ThreadChecker> MainDispatch::main_thread_checker() const {
    auto checker = std::make_shared<framework::ThreadChecker>();
    if (on_main()) checker->bind();
    else run_on_main([checker] { checker->bind(); });
    return checker;
}

bool MainDispatch::run_on_main(MainTask task, std::source_location where) const {
    if (engine_.currently_on_main()) {
        task();
        return true;
    }
    auto* t = new_main_task(std::move(task));
    return handed_over(t, engine_.post_task(t), "run_on_cef_ui", where);
}

bool MainDispatch::post(MainTask task, std::source_location where) const {
    auto* t = new_main_task(std::move(task));
    return handed_over(t, engine_.post_task(t), "post_to_cef_ui", where);
}

bool MainDispatch::run_on_main_delayed(std::int64_t delay_ms, MainTask task, std::source_location where) const {
    auto* t = new_main_task(std::move(task));
    return handed_over(t, engine_.post_delayed_task(t, delay_ms), "run_on_cef_ui_delayed", where);
}

} // namespace merivane::browser
