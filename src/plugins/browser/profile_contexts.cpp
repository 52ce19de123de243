/*
 * Makes one engine request context per profile on demand and shares it among the tabs that ask. A
 * request either finds a cached context, joins the callers already waiting, or starts the making:
 * folder, engine call, preferences, then `complete`, which serves the waiters. The slots and the
 * set of profiles being removed are kept under one mutex, and callbacks run outside it. A removal
 * calls `release_profile` first and `removed` last; between the two, new requests are answered
 * with nothing.
 */
#include "support/log.hpp"

#include "plugins/browser/context_tabs.hpp"
#include "plugins/browser/initialization.hpp"
#include "plugins/browser/prefs.hpp"
#include "plugins/browser/profile_folders.hpp"
#include "plugins/browser/profile_contexts.hpp"

namespace merivane::browser {

// The checker is asked from `dispatch_`, not from the parameter already moved from; this relies on
// `dispatch_` being declared before `main_thread_`.
ProfileContexts::ProfileContexts(MainDispatch dispatch, BrowserEnvironment env)
    : dispatch_(std::move(dispatch)), env_(std::move(env)), main_thread_(dispatch_.main_thread_checker()) {}

std::filesystem::path ProfileContexts::profile_cache_path(const std::string& profile_id) {
    main_thread_->assert_on_owner("ProfileContexts::profile_cache_path");
    if (root_cache_.empty()) {
        root_cache_ = cef_root_cache_path(env_.user_data_path());
        // Folders of the former layout move once, then removals that failed last run go, before
        // any context opens them.
        move_former_profile_folders(root_cache_);
        remove_pending_profile_folders(root_cache_);
    }
    auto folder = profile_folder(root_cache_, profile_id);
    if (!folder) {
        log::error("profile_path: {}", folder.error().render());
        return {};
    }
    return *folder;
}

void ProfileContexts::with_request_context(const std::string& profile_id, Ready ready) {
    main_thread_->assert_on_owner("ProfileContexts::with_request_context");
    engine::Ref<engine::RequestContext> cached;
    bool start = false;
    {
        std::unique_lock lock(mutex_);
        if (removing_.contains(profile_id)) {
            // Unlocked before `ready` runs: a callback that asks for another context would lock
            // `mutex_` again, and `std::mutex` is not recursive.
            lock.unlock();
            log::warn("create_request_context: profile '{}' is being removed", profile_id);
            ready({});
            return;
        }
        auto& slot = slots_[profile_id];
        if (slot.context) {
            cached = slot.context;
        } else {
            slot.waiters.push_back(std::move(ready));
            // The first caller finds `pending` false, sets it and starts; a second one finds it
            // true, so `start` stays false and its callback just waits in the slot.
            start = !std::exchange(slot.pending, true);
        }
    }
    if (cached) {
        ready(std::move(cached));
        return;
    }
    if (!start) return; // served with the first caller's context
    const auto folder = profile_cache_path(profile_id);
    std::error_code made;
    // A refused id comes back as an empty path and is turned into an error code, so it leaves by
    // the same exit as a folder that cannot be made. A folder that already exists is no error.
    if (folder.empty()) made = std::make_error_code(std::errc::invalid_argument);
    else std::filesystem::create_directories(folder, made);
    if (made) {
        log::error("create_request_context: failed to create dir of profile '{}': {}", profile_id, made.message());
        complete(profile_id, {});
        return;
    }
    std::weak_ptr<ProfileContexts> weak = weak_from_this();
    dispatch_.engine().create_request_context(
        {.profile_id = profile_id, .cache_path = folder}, [weak, profile_id](engine::Ref<engine::RequestContext> context) {
            auto self = weak.lock();
            if (!self) return;
            if (!context) {
                log::error("ProfileRequestContextHandler: request context is None for profile '{}'", profile_id);
                return self->complete(profile_id, {});
            }
            apply_profile_prefs(*context);
            // The waiting tabs go on once the engine has stored the preferences: an exit right
            // after a new profile's first tab keeps them in the profile.
            context->when_stored([weak, profile_id, context] {
                if (auto self = weak.lock()) self->complete(profile_id, context);
            });
        });
}

void ProfileContexts::complete(const std::string& profile_id, engine::Ref<engine::RequestContext> context) {
    std::vector<std::function<void(engine::Ref<engine::RequestContext>)>> waiters;
    {
        std::lock_guard lock(mutex_);
        auto& slot = slots_[profile_id];
        slot.pending = false;
        slot.context = context;
        // Swapped out under the lock and run after it, so a waiter may call `with_request_context`
        // again. The erase below comes last because it ends the life of `slot`.
        waiters.swap(slot.waiters);
        if (!context) slots_.erase(profile_id); // the next request tries again
    }
    for (auto& waiter : waiters) waiter(context);
}

void ProfileContexts::release_for_exit() {
    main_thread_->assert_on_owner("ProfileContexts::release_for_exit");
    std::map<std::string, Slot> slots;
    {
        std::lock_guard lock(mutex_);
        slots.swap(slots_);
    }
    slots.clear(); // on the main thread: the last references go here
}

ProfileContexts::Released ProfileContexts::release_profile(const std::string& profile_id) {
    main_thread_->assert_on_owner("ProfileContexts::release_profile");
    Released released;
    {
        std::lock_guard lock(mutex_);
        removing_.insert(profile_id);
        if (auto it = slots_.find(profile_id); it != slots_.end()) {
            if (it->second.pending) {
                // The slot stays, since `complete` still has to find its waiters there.
                released.starting = true;
            } else {
                released.context = std::move(it->second.context);
                slots_.erase(it);
            }
        }
    }
    // Runs after the lock is gone; a refused id gives an empty folder but is in `removing_` all
    // the same, until `removed` takes it out.
    released.folder = profile_cache_path(profile_id);
    return released;
}

void ProfileContexts::removed(const std::string& profile_id) {
    main_thread_->assert_on_owner("ProfileContexts::removed");
    std::lock_guard lock(mutex_);
    removing_.erase(profile_id);
}

} // namespace merivane::browser
