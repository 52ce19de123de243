/*
 * Starts and stops background searches, keeping one map entry per running search that holds its
 * cancel flag. start() stores the flag and hands the same one to the task inside the request, so
 * stop() can reach a worker on another thread through the map alone. The entry leaves the map
 * either in stop() or when the task ends, whichever comes first. Results and state changes travel
 * through the event sink, apart from the records returned to the caller.
 */
#include "plugins/files/search/commands.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace merivane::files {
namespace {

using types::SearchEventData;

SearchEventData scope(std::size_t kind, const std::string& root, const std::string& query) {
    types::SearchScope s{root, query};
    switch (kind) {
    case SearchEventData::Started: return SearchEventData(std::in_place_index<SearchEventData::Started>, s);
    case SearchEventData::Finished: return SearchEventData(std::in_place_index<SearchEventData::Finished>, s);
    default: return SearchEventData(std::in_place_index<SearchEventData::Cancelled>, s);
    }
}

SearchEventData failure(std::string message, const std::string& root, const std::string& query) {
    return SearchEventData(std::in_place_index<SearchEventData::Failed>, types::SearchFailure{std::move(message), root, query});
}

} // namespace

FileSearchService::FileSearchService(BlockingSpawner spawn, SearchEventSink emit, FileSearchWorker worker,
                                     std::shared_ptr<SearchState> state)
    : spawn_(std::move(spawn)), emit_(std::move(emit)), worker_(std::move(worker)) {
    // The lambda shares ownership of the state, which so lives as long as the worker does; a given
    // worker leaves it unused.
    if (!worker_)
        worker_ = [state = std::move(state)](const FileSearchRequest& request) { return file_search_worker(request, *state); };
}

SearchEventData FileSearchService::start(const std::string& root, const std::string& query,
                                         std::optional<std::uint64_t> max_depth, std::vector<std::string> filter) {
    auto key = root + "::" + query;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        // Checked and registered under one lock, before the task exists: a task that ends at
        // once still finds its own entry to remove.
        std::lock_guard lock(mutex_);
        if (searches_.contains(key)) {
            // The sink runs with mutex_ held here and in stop(), so it must not call back into
            // this service.
            if (emit_) emit_(failure(fmt::format(fmt::runtime(kSearchAlreadyRunning), key), root, query));
            return scope(SearchEventData::Started, root, query);
        }
        searches_.emplace(key, cancel);
    }
    FileSearchRequest request{root, query, true, true, max_depth, emit_, root, std::move(filter), cancel};
    // Spawned after the lock is released, since run_task takes mutex_ itself at the end.
    spawn_([this, key, request = std::move(request)]() mutable { run_task(std::move(key), std::move(request)); });
    if (emit_) emit_(scope(SearchEventData::Started, root, query));
    return scope(SearchEventData::Started, root, query);
}

void FileSearchService::run_task(std::string key, FileSearchRequest request) {
    run_file_search_task(worker_, request, [&] {
        // Only this search's own entry: a newer search under the same key stays stoppable.
        std::lock_guard lock(mutex_);
        // Compares flags, not just keys: after stop() and a new start() with the same key, the old
        // task finds the new flag and leaves it.
        if (auto it = searches_.find(key); it != searches_.end() && it->second == request.cancel) searches_.erase(it);
    });
}

SearchEventData FileSearchService::stop(const std::string& root, const std::string& query) {
    auto key = root + "::" + query;
    std::lock_guard lock(mutex_);
    auto it = searches_.find(key);
    if (it != searches_.end()) {
        // Raised before the erase, which invalidates the iterator. The key is free at once, even
        // while the old worker winds down.
        it->second->store(true);
        searches_.erase(it);
        if (emit_) emit_(scope(SearchEventData::Cancelled, root, query));
    } else if (emit_) {
        // With nothing running under the key, listeners hear "finished", though the caller still
        // gets "cancelled".
        emit_(scope(SearchEventData::Finished, root, query));
    }
    return scope(SearchEventData::Cancelled, root, query);
}

std::size_t FileSearchService::running() const {
    std::lock_guard lock(mutex_);
    return searches_.size();
}

} // namespace merivane::files
