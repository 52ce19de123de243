#include "plugins/browser/main_dispatch.hpp"

#include <pthread.h>
#include "support/log.hpp"

#include <string>
#include <mutex>

#include "platform/engine/engine.hpp"

namespace merivane::browser {

namespace {

constexpr const char* kDispatchThreadName = "browser-app-main-dispatch";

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
    if (engine_.post_task(t)) {
        t->release();
        return true;
    }
    log::error("run_on_cef_ui: CEF rejected task from {}:{}; leaking it to avoid dropping CEF objects off the UI thread",
               where.file_name(), where.line());
    return false;
}

bool MainDispatch::run_on_main_delayed(std::int64_t delay_ms, MainTask task, std::source_location where) const {
    auto* t = new_main_task(std::move(task));
    if (engine_.post_delayed_task(t, delay_ms)) {
        t->release();
        return true;
    }
    log::error(
        "run_on_cef_ui_delayed: CEF rejected task from {}:{}; leaking it to avoid dropping CEF objects off the UI thread",
        where.file_name(), where.line());
    return false;
}

MainLoopDispatch::~MainLoopDispatch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void MainLoopDispatch::post_to_main_loop(MainTask task) {
    std::unique_lock lock(mutex_);
    if (!started_) {
        started_ = true;
        try {
            thread_ = std::thread([this] { loop(); });
        } catch (const std::system_error& e) {
            failed_ = true;
            log::error("run_on_app_main: failed to spawn dispatch thread: {}", e.what());
        }
    }
    if (failed_ || stopping_) {
        lock.unlock();
        log::error("run_on_app_main: dispatch thread is gone");
        return; // the task is destroyed here, on the calling thread
    }
    queue_.push_back(std::move(task));
    lock.unlock();
    wake_.notify_one();
}

std::size_t MainLoopDispatch::backlog() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void MainLoopDispatch::loop() {
    // The system keeps 15 characters of a thread's name.
    const std::string cut = std::string(kDispatchThreadName).substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
    for (;;) {
        MainTask task;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            task = std::move(queue_.front());
            queue_.pop_front();
        }
        if (auto forwarded = forward_(task); !forwarded)
            log::error("run_on_app_main: {}", forwarded.error().message());
    }
}

} // namespace merivane::browser
