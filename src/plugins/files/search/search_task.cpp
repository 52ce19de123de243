/*
 * Turns a worker's result into the closing events of a search and then releases its registration,
 * all on one thread and in that order.
 */
#include "plugins/files/search/search_task.hpp"

namespace merivane::files {
namespace {

using types::SearchEventData;

// Both kinds are built from the same scope type, so the alternative is chosen by index; the type
// alone could not tell them apart.
void send_search_end(const FileSearchRequest& request, SearchEventData::Index kind) {
    types::SearchScope scope{request.root_path, request.query};
    if (kind == SearchEventData::Cancelled)
        request.on_event(SearchEventData(std::in_place_index<SearchEventData::Cancelled>, std::move(scope)));
    else
        request.on_event(SearchEventData(std::in_place_index<SearchEventData::Finished>, std::move(scope)));
}

} // namespace

void run_file_search_task(const FileSearchWorker& worker, const FileSearchRequest& request,
                          const std::function<void()>& unregister) {
    auto done = worker(request);
    if (request.on_event) {
        if (done) {
            send_search_end(request, SearchEventData::Finished);
        } else if (request.cancel && request.cancel->load()) {
            // The flag counts only after a failure: a cancel arriving once the worker has
            // succeeded still ends as finished.
            send_search_end(request, SearchEventData::Cancelled);
        } else {
            request.on_event(SearchEventData(std::in_place_index<SearchEventData::Failed>,
                                             types::SearchFailure{done.error().render(), request.root_path, request.query}));
            send_search_end(request, SearchEventData::Finished);
        }
    }
    if (unregister) unregister();
}

} // namespace merivane::files
