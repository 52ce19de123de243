/*
 * Keeps a set of tab ids behind a mutex, which the three functions add to, remove from and query.
 */
#include "plugins/browser/first_frame_waits.hpp"

#include <mutex>
#include <set>

namespace merivane::browser {

namespace {

struct FirstFrameWaits {
    std::mutex mutex;
    std::set<std::string, std::less<>> views;
};

FirstFrameWaits& first_frame_waits() {
    // Initialised once, even when several threads make the first call together.
    static FirstFrameWaits waits;
    return waits;
}

} // namespace

void await_first_frame(const std::string& tab_id) {
    auto& w = first_frame_waits();
    std::lock_guard lock(w.mutex);
    w.views.insert(tab_id);
}

void first_frame_presented(const std::string& tab_id) {
    auto& w = first_frame_waits();
    std::lock_guard lock(w.mutex);
    // An id is held once however often it was added, so one call clears it; an unknown id is
    // ignored.
    w.views.erase(tab_id);
}

bool view_awaits_first_frame(const std::string& tab_id) {
    auto& w = first_frame_waits();
    std::lock_guard lock(w.mutex);
    return w.views.contains(tab_id);
}

} // namespace merivane::browser
