#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/files/file_metadata/type_name_cache.hpp"
#include "plugins/files/search/index_dirs.hpp"
#include "support/result.hpp"
#include "types/system_records.hpp"

namespace merivane::files {

inline constexpr std::string_view kCancelledMessage = "Cancelled";
inline constexpr std::string_view kNulRootMessage = "search root must not contain NUL bytes";

using SearchEventSink = std::function<void(const types::SearchEventData&)>;

struct FileSearchRequest {
    std::string root;
    std::string query;
    bool scan_contents = true;
    bool index_directories = true;
    std::optional<std::uint64_t> max_depth;
    SearchEventSink on_event;
    std::string root_path;
    std::vector<std::string> patterns;
    std::shared_ptr<std::atomic<bool>> cancel;
};

// What one application's searches share: the shell's type names of the hits and the index
// folders the runs leave behind, one per root. Thread-safe.
struct SearchState {
    std::shared_ptr<TypeNameCache> type_names = std::make_shared<TypeNameCache>();
    IndexDirs index_dirs;
};

// Searches one folder tree for the query and reports every hit through `on_event`, on the
// calling (blocking) thread, in four stages: exclusion globs, the walk (name hits), the content
// scan (content hits with snippets) and a temporary full-text index built batch by batch (index
// hits). Reads the tree only; writes only the index folders. Fails "Cancelled" when the cancel
// flag stopped it, and kNulRootMessage, before any stage, for a root holding a NUL byte. The run's
// index folder is registered in `state` for its root.
Result<> file_search_worker(const FileSearchRequest& request, SearchState& state);

// Stages 1 and 2 alone (exclusions, walk, name hits): the number of files and folders met.
// For measuring the walk; the search itself is file_search_worker.
struct WalkCounts {
    std::size_t files = 0;
    std::size_t folders = 0;
};
Result<WalkCounts> file_search_walk(const FileSearchRequest& request, SearchState& state);

// The writer's budget: SEARCH_INDEX_HEAP when it is a decimal count of bytes, else 10,000,000.
std::uint64_t search_index_heap_budget();

// Test-facing: the index folder registered for a root, empty when none.
std::string registered_index_dir(const SearchState& state, const std::string& root_path);

} // namespace merivane::files
