#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "plugins/files/blocking_spawner.hpp"
#include "plugins/files/search/search.hpp"
#include "plugins/files/search/search_task.hpp"

namespace merivane::files {

inline constexpr std::string_view kSearchAlreadyRunning = "Поиск уже выполняется для '{}'";

// The file browser's searches: at most one per folder and query ("root::query"), each running
// `worker` (the search worker over `state` unless a test gives another) on the blocking pool and
// reporting through `emit` (the file browser's "search-progress-event"). Thread-safe; must
// outlive the searches it starts.
class FileSearchService {
public:
    FileSearchService(BlockingSpawner spawn, SearchEventSink emit, FileSearchWorker worker = {},
                      std::shared_ptr<SearchState> state = std::make_shared<SearchState>());

    // Body of "search_file_browser": answers the "started" record whatever happens.
    types::SearchEventData start(const std::string& root, const std::string& query, std::optional<std::uint64_t> max_depth,
                                 std::vector<std::string> filter);
    // Body of "stop_search_file_browser": answers the "cancelled" record whatever happens.
    types::SearchEventData stop(const std::string& root, const std::string& query);

    // Test-facing.
    std::size_t running() const;

private:
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;
    void run_task(std::string key, FileSearchRequest request);

    BlockingSpawner spawn_;
    SearchEventSink emit_;
    FileSearchWorker worker_;
    mutable std::mutex mutex_;
    std::map<std::string, CancelFlag> searches_;
};

} // namespace merivane::files
