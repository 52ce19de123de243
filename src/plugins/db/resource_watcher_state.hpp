#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace merivane::db {

// A debounced watcher of a context's files. Destroying it tells it to stop; it does not wait for
// its background thread.
class FileResourceWatcher {
public:
    virtual ~FileResourceWatcher() = default;
};

// The one file watch: the context it was opened for (the database's text of its uuid) and its
// watcher.
struct FileResourceWatch {
    std::string context_id;
    std::unique_ptr<FileResourceWatcher> watcher;
};

// The long-lived slot of the file watch, empty until a watch is opened. Only the database worker
// changes it after a committed write, and only ever empties it.
struct FileResourceWatcherState {
    std::mutex mutex;
    std::optional<FileResourceWatch> slot;
};

// Releases the watch unless it belongs to `active_context_id` (compared byte for byte); with no
// active context any watch goes. Never opens one, never fails, never waits for a watcher's thread.
inline void file_resource_watch_retarget(FileResourceWatcherState& state, std::optional<std::string> active_context_id) {
    std::optional<FileResourceWatch> released;
    {
        std::lock_guard lock(state.mutex);
        if (state.slot && (!active_context_id || state.slot->context_id != *active_context_id)) {
            released = std::move(state.slot);
            state.slot.reset();
        }
    }
    // Dropped outside the lock: the watcher only signals its thread to end.
}

// Pending embedding refreshes, keyed by entity id, with the time they become due.
struct EmbeddingDebounceState {
    std::mutex mutex;
    std::map<std::string, long long> due_at_ms;
};

} // namespace merivane::db
