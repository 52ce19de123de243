/*
 * Gives each profile one shared engine request context, created on first demand and kept until
 * exit. Callers pass a callback: it runs at once when the context exists, otherwise it waits in
 * the profile's slot while a single creation is under way. Success and failure both end in
 * complete_request_context, which answers the waiters, with an empty reference on failure. The
 * slots are guarded by contexts_mutex_, and callbacks run outside that lock.
 */
#include "support/log.hpp"

#include "plugins/browser/initialization.hpp"
#include "plugins/browser/prefs.hpp"
#include "plugins/browser/profile_folders.hpp"
#include "plugins/browser/context_tabs.hpp"
#include "plugins/browser/tab_service.hpp"

namespace merivane::browser {

std::filesystem::path TabService::profile_cache_path(const std::string& profile_id) {
    ui_thread_->assert_on_owner("TabService::profile_cache_path");
    // The empty path doubles as the "not prepared yet" mark, so the folder work below runs on the
    // first call and is skipped once the root is known.
    if (root_cache_.empty()) { // UI thread only
        root_cache_ = cef_root_cache_path(env_);
        // Folders of the former layout move once, then removals that failed last run go, before
        // any context opens them.
        move_former_profile_folders(root_cache_);
        remove_pending_profile_folders(root_cache_);
    }
    auto folder = profile_folder(root_cache_, profile_id);
    // Failure is reported as an empty path, which with_request_context turns into an error before
    // it touches the disk.
    if (!folder) {
        log::error("profile_path: {}", folder.error().render());
        return {};
    }
    return *folder;
}

void TabService::with_request_context(const std::string& profile_id,
                                      std::function<void(engine::Ref<engine::RequestContext>)> ready) {
    ui_thread_->assert_on_owner("TabService::with_request_context");
    engine::Ref<engine::RequestContext> cached;
    bool start = false;
    {
        std::lock_guard lock(contexts_mutex_);
        // Indexing creates an empty slot for a profile not seen before, and that slot falls into
        // the waiting branch.
        auto& slot = contexts_[profile_id];
        if (slot.context) {
            cached = slot.context;
        } else {
            slot.waiters.push_back(std::move(ready));
            // The exchange returns the old value, so of three early callers the first gets start =
            // true and the other two get false, while all three callbacks are queued.
            start = !std::exchange(slot.pending, true);
        }
    }
    if (cached) {
        // Called after the lock is released, so the callback may itself ask for a context without
        // deadlocking on the mutex.
        ready(std::move(cached));
        return;
    }
    if (!start) return; // served with the first caller's context
    const auto folder = profile_cache_path(profile_id);
    std::error_code made;
    if (folder.empty()) made = std::make_error_code(std::errc::invalid_argument);
    else std::filesystem::create_directories(folder, made);
    if (made) {
        log::error("create_request_context: failed to create dir of profile '{}': {}", profile_id, made.message());
        // Going through the common completion matters here: a plain return would leave pending
        // set, and later callers would queue behind a creation that is not running.
        complete_request_context(profile_id, {});
        return;
    }
    // The engine's callback holds a weak reference, so a creation in flight does not keep the
    // service alive.
    std::weak_ptr<TabService> weak = weak_from_this();
    ui_.engine().create_request_context(
        {.profile_id = profile_id, .cache_path = folder}, [weak, profile_id](engine::Ref<engine::RequestContext> context) {
            auto self = weak.lock();
            if (!self) return;
            // Preferences are applied before the context is published, so no waiter receives it
            // without them.
            if (context) apply_profile_prefs(*context);
            else log::error("ProfileRequestContextHandler: request context is None for profile '{}'", profile_id);
            self->complete_request_context(profile_id, std::move(context));
        });
}

void TabService::complete_request_context(const std::string& profile_id, engine::Ref<engine::RequestContext> context) {
    std::vector<std::function<void(engine::Ref<engine::RequestContext>)>> waiters;
    {
        std::lock_guard lock(contexts_mutex_);
        auto& slot = contexts_[profile_id];
        slot.pending = false;
        slot.context = context;
        // The waiters must be moved out before the erase below, which destroys the slot and would
        // take their callbacks with it.
        waiters.swap(slot.waiters);
        if (!context) contexts_.erase(profile_id); // the next request tries again
    }
    for (auto& waiter : waiters) waiter(context);
}

void TabService::release_request_contexts_for_exit() {
    ui_thread_->assert_on_owner("TabService::release_request_contexts_for_exit");
    // The map is emptied under the lock but destroyed after it, so whatever releasing a context
    // sets off does not run with the mutex held.
    std::map<std::string, ContextSlot> slots;
    {
        std::lock_guard lock(contexts_mutex_);
        slots.swap(contexts_);
    }
    slots.clear(); // on the UI thread: the last references go here
}

} // namespace merivane::browser
