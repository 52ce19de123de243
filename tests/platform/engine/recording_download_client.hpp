#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/engine.hpp"

namespace merivane::platform::engine {

// A client that takes every download (or, with `take` and `continue_to`, chooses its target) and
// records the updates it hears.
class RecordingClient final : public Client {
public:
    void on_after_created(Ref<Browser>) override {}
    void on_before_close(Ref<Browser>) override {}
    bool has_download_handler() const override { return handler; }
    bool can_download(Ref<Browser>, std::string_view) override { return allow; }
    bool on_before_download(Ref<Browser>, Ref<DownloadItem>, std::optional<std::string> suggested,
                            Ref<BeforeDownloadCallback> callback) override {
        suggestions.push_back(suggested.value_or(""));
        if (continue_to) callback->cont(continue_to->string(), false);
        return take;
    }
    void on_download_updated(Ref<Browser>, Ref<DownloadItem> item, Ref<DownloadItemCallback> callback) override {
        updates.push_back({item->full_path(), item->is_complete(), item->is_canceled(), item->is_interrupted(),
                           item->received_bytes()});
        last_callback = std::move(callback);
    }
    struct Update {
        std::string path;
        bool complete = false, canceled = false, interrupted = false;
        std::int64_t received = 0;
    };
    bool handler = true, allow = true, take = false;
    std::optional<std::filesystem::path> continue_to;
    std::vector<std::string> suggestions;
    std::vector<Update> updates;
    Ref<DownloadItemCallback> last_callback;
};

// The main loop of the thread that drives the downloads: what their landings post back waits here
// until that thread runs it. `refuse` makes it refuse tasks, as an ended loop does.
class PostedTasks {
public:
    bool post(std::move_only_function<void()> task) {
        std::lock_guard lock(mutex_);
        if (refuse) return false;
        tasks_.push_back(std::move(task));
        posted_.notify_all();
        return true;
    }
    // Runs the next task, waiting for it up to `timeout`; false when none came.
    bool run_one(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        if (!posted_.wait_for(lock, timeout, [&] { return !tasks_.empty(); })) return false;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        task();
        return true;
    }
    // Waits up to `timeout` for a task to be waiting, running none.
    bool wait_posted(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return posted_.wait_for(lock, timeout, [&] { return !tasks_.empty(); });
    }
    std::size_t waiting() const {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }
    bool refuse = false; // set before the tasks come

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::move_only_function<void()>> tasks_;
};

} // namespace merivane::platform::engine
