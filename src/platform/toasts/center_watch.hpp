#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/result.hpp"

namespace merivane::platform::toasts {

// Changes of named files in one folder, seen through inotify by a thread of its own that sleeps
// until an event or its stop: nothing wakes it while the files stay as they are. Other files of the
// folder (the lock, temporary copies) do not count. Thread-safe; destruction stops and joins the
// thread, and a waiting call is dropped uncalled.
class CenterWatch {
public:
    static Result<std::unique_ptr<CenterWatch>> start(std::vector<std::string> names);
    ~CenterWatch();
    CenterWatch(const CenterWatch&) = delete;
    CenterWatch& operator=(const CenterWatch&) = delete;

    // The changes seen so far; from now on `folder` is the one watched (it follows the
    // environment, which may name another one).
    Result<std::uint64_t> changes(const std::filesystem::path& folder);
    // `changed` once after the count has passed `since`: at once on the caller's thread when it has,
    // otherwise on the watch's thread at the next change. A later call replaces a waiting one.
    void when_changed_after(std::uint64_t since, std::function<void()> changed);

private:
    CenterWatch(int inotify_fd, int stop_fd, std::vector<std::string> names);
    void run();
    // Reads the queued events; true when one of them is a change of a watched name.
    bool drain();

    const int inotify_fd_;
    const int stop_fd_;
    const std::vector<std::string> names_;
    std::mutex mutex_;
    std::filesystem::path folder_; // the watched folder; empty: none
    int watch_ = -1;
    std::uint64_t changes_ = 0;
    std::function<void()> waiting_;
    std::thread thread_;
};

} // namespace merivane::platform::toasts
