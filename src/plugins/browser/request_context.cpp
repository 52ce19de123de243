#include "support/log.hpp"

#include "plugins/browser/initialization.hpp"
#include "plugins/browser/prefs.hpp"
#include "plugins/browser/context_tabs.hpp"
#include "plugins/browser/tab_service.hpp"

namespace merivane::browser {

namespace {

// A profile id is the pages' text: only letters, digits, '-' and '_' reach a folder name as they
// are; any other id becomes "x" and its bytes in hex, so no id names a folder outside "Profiles".
std::string profile_folder_name(const std::string& profile_id) {
    bool plain = !profile_id.empty() && profile_id.size() <= 64;
    for (const char c : profile_id)
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
    if (plain) return profile_id;
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "x";
    for (const unsigned char c : profile_id) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

} // namespace

std::filesystem::path TabService::profile_cache_path(const std::string& profile_id) {
    if (root_cache_.empty()) { // UI thread only
        root_cache_ = cef_root_cache_path(env_);
        // Profile folders whose removal failed last run go before any context opens them.
        remove_pending_profile_folders(root_cache_ / "Profiles");
    }
    return root_cache_ / "Profiles" / profile_folder_name(profile_id);
}

void TabService::with_request_context(const std::string& profile_id,
                                      std::function<void(engine::Ref<engine::RequestContext>)> ready) {
    engine::Ref<engine::RequestContext> cached;
    bool start = false;
    {
        std::lock_guard lock(contexts_mutex_);
        auto& slot = contexts_[profile_id];
        if (slot.context) {
            cached = slot.context;
        } else {
            slot.waiters.push_back(std::move(ready));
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
    std::filesystem::create_directories(folder, made);
    if (made) {
        log::error("create_request_context: failed to create dir of profile '{}': {}", profile_id, made.message());
        complete_request_context(profile_id, {});
        return;
    }
    std::weak_ptr<TabService> weak = weak_from_this();
    ui_.engine().create_request_context(
        {.profile_id = profile_id, .cache_path = folder}, [weak, profile_id](engine::Ref<engine::RequestContext> context) {
            auto self = weak.lock();
            if (!self) return;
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
        waiters.swap(slot.waiters);
        if (!context) contexts_.erase(profile_id); // the next request tries again
    }
    for (auto& waiter : waiters) waiter(context);
}

void TabService::release_request_contexts_for_exit() {
    std::map<std::string, ContextSlot> slots;
    {
        std::lock_guard lock(contexts_mutex_);
        slots.swap(contexts_);
    }
    slots.clear(); // on the UI thread: the last references go here
}

} // namespace merivane::browser
