#pragma once

#include <functional>

#include "plugins/files/search/search.hpp"
#include "support/result.hpp"

namespace merivane::files {

// What a search task runs: file_search_worker in the program.
using FileSearchWorker = std::function<Result<>(const FileSearchRequest&)>;

// The body of one search's background task. Runs `worker` on `request`, then reports the end
// through `request.on_event`: "finished" on success; "cancelled" alone when the worker failed
// and the cancel flag (read once, after the worker returned) is set; otherwise "error" with the
// failure's text, then "finished". Then calls `unregister` (which frees the search's registry key)
// whatever the outcome, after every event was sent. A worker failure never escapes. Runs on the
// calling (blocking pool) thread.
void run_file_search_task(const FileSearchWorker& worker, const FileSearchRequest& request,
                          const std::function<void()>& unregister);

} // namespace merivane::files
