#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace merivane::db {

// The watcher of files that canvas items refer to: an empty slot until the watcher starts.
struct FileResourceWatcherState {
    std::mutex mutex;
    std::shared_ptr<void> watcher;
};

// Pending embedding refreshes, keyed by entity id, with the time they become due.
struct EmbeddingDebounceState {
    std::mutex mutex;
    std::map<std::string, long long> due_at_ms;
};

} // namespace merivane::db
