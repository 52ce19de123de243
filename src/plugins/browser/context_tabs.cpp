/*
 * Closes groups of tabs chosen by context or profile, and deletes a profile's folder once its
 * engine has ended. Each group takes the same path: `select_tabs` copies the matching tabs out of
 * the shared map, `close_tab_selection` closes them and waits for the map to lose them, and the
 * caller gets or announces the results. Closing and deleting block, so they must run off the main
 * thread, while the engine's release is posted to it. A folder that could not be removed is put on
 * a list in the profiles folder, which `remove_pending_profile_folders` works through later.
 */
#include "plugins/browser/context_tabs.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "support/log.hpp"

#include <cerrno>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>

#include "support/files.hpp"
#include "support/threads/post_and_wait.hpp"

namespace merivane::browser {

using types::events::CloseBrowserTabResult;

// The result is a copy, so tabs can be closed after the map is let go. Tabs already closing and
// background downloads are passed over before `keep` is asked.
std::vector<TabService::SelectedTab> TabService::select_tabs(const std::function<bool(const TabEntry&)>& keep) const {
    return tabs_.with([&](const auto& map) {
        std::vector<SelectedTab> out;
        for (const auto& [id, e] : map)
            if (!e.closing && !e.background_download && keep(e)) out.push_back({e.id, e.agent_read, e.context_id});
        return out;
    });
}

// True once none of `ids` is in the map; an empty list or unknown ids give true at once. The limit
// covers the whole list, not each tab.
bool TabService::wait_tabs_closed(const std::vector<std::string>& ids, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // `drain_mutex_` is taken first and the map inside it; code that takes both must keep this
    // order or risk a deadlock.
    std::unique_lock lock(drain_mutex_);
    for (;;) {
        // Looked at under the wake mutex: a removal between this look and the wait still wakes it.
        const bool any_left = tabs_.with([&](const auto& map) {
            for (const auto& id : ids)
                if (map.contains(id)) return true;
            return false;
        });
        if (!any_left) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return false;
        // Any wake, even a timeout, leads back to the look at the map, so a tab removed right at
        // the deadline still counts as closed.
        drain_wake_.wait_until(lock, deadline);
    }
}

// `delete_cef_profile` pairs this with `profile_removed`, which it calls once the release has been
// dealt with, whether or not the folder went.
ProfileContexts::Released TabService::release_profile_request_context(const std::string& profile_id) {
    return profiles_->release_profile(profile_id);
}

void TabService::profile_removed(const std::string& profile_id) { profiles_->removed(profile_id); }

// Closes every selected tab, then waits once for them all. Tabs with `agent_read` are closed and
// waited for but not reported: three tabs, one of them such, give two results. Running out of time
// is only logged, so a returned result does not prove that its tab has left the map.
std::vector<ClosedContextTab> close_tab_selection(TabService& service, std::string_view label,
                                                  const std::vector<TabService::SelectedTab>& selected,
                                                  std::chrono::milliseconds wait) {
    service.main_thread().assert_not_on_owner("close_tab_selection");
    std::vector<ClosedContextTab> out;
    if (selected.empty()) return out;
    log::info("{}: closing {} tab(s)", label, selected.size());
    std::vector<std::string> ids;
    for (const auto& tab : selected) {
        auto result = service.close_tab(tab.id);
        ids.push_back(tab.id);
        if (!tab.agent_read) out.push_back({std::move(result), tab.context_id});
    }
    if (!service.wait_tabs_closed(ids, wait))
        log::warn("{}: tabs are still closing after {}s", label,
                  std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    return out;
}

namespace {

std::vector<CloseBrowserTabResult> results_only(std::vector<ClosedContextTab> closed) {
    std::vector<CloseBrowserTabResult> out;
    out.reserve(closed.size());
    for (auto& c : closed) out.push_back(std::move(c.result));
    return out;
}

// The profiles folder locked for its list of pending removals: a lock on the folder itself, so
// every writer of the list (any thread, any application) takes turns. Unlocked when the folder
// cannot be opened (then there is no list to change either).
class PendingRemovalsLock {
public:
    explicit PendingRemovalsLock(const std::filesystem::path& profiles_root)
        : fd_(::open(profiles_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        // A signal can interrupt the wait for the lock, so EINTR tries again; any other error ends
        // the loop without the lock.
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~PendingRemovalsLock() {
        // Closing the descriptor also gives up the lock. O_CLOEXEC keeps a program started
        // meanwhile from inheriting the descriptor and holding the lock on.
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor twice.
    PendingRemovalsLock(const PendingRemovalsLock&) = delete;
    PendingRemovalsLock& operator=(const PendingRemovalsLock&) = delete;

private:
    int fd_;
};

// Adds `folder` to the list of folders to remove at the next start.
void record_pending_profile_removal(const std::filesystem::path& folder) {
    // Held from the read to the write, so two writers cannot both start from the old list and lose
    // a name. Taking it again here while held would block for good, since each open locks
    // separately.
    const PendingRemovalsLock lock(folder.parent_path());
    const auto list = folder.parent_path() / std::string(kPendingProfileRemovals);
    nlohmann::json names = nlohmann::json::array();
    // Parsing without exceptions gives a discarded value for broken text; that is not an array, so
    // the list starts anew.
    if (auto text = files::read_text(list)) names = nlohmann::json::parse(*text, nullptr, false);
    if (!names.is_array()) names = nlohmann::json::array();
    const auto name = folder.filename().string();
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    if (auto written = files::write_atomic(list, names.dump()); !written)
        log::error("delete_cef_profile: cannot record '{}' for removal at the next start: {}", folder.string(),
                   written.error().render());
}

} // namespace

std::vector<CloseBrowserTabResult> close_context_tabs(TabService& service, const std::string& context_id,
                                                      std::chrono::milliseconds wait) {
    const auto selected = service.select_tabs([&](const TabEntry& e) { return e.context_id == context_id; });
    return results_only(close_tab_selection(service, "close_context_tabs", selected, wait));
}

// Tabs of the context that already use `profile_id` stay open. The context is notified even when
// nothing had to close.
std::vector<CloseBrowserTabResult> switch_context_profile(TabService& service, const std::string& context_id,
                                                          const std::string& profile_id, std::chrono::milliseconds wait) {
    const auto selected = service.select_tabs(
        [&](const TabEntry& e) { return e.context_id == context_id && e.profile_id != profile_id; });
    auto results = results_only(close_tab_selection(service, "switch_context_profile", selected, wait));
    service.notify_closed_tabs(context_id, results);
    return results;
}

void remove_profile_tabs_and_data(TabService& service, const std::string& profile_id, std::chrono::milliseconds wait) {
    const auto selected = service.select_tabs([&](const TabEntry& e) { return e.profile_id == profile_id; });
    const auto closed = close_tab_selection(service, "close_profile_tabs", selected, wait);
    // Grouped so that each context hears once: results from contexts A, A and B make two notices,
    // with two results and one. A tab without a context has nobody to notify.
    std::map<std::string, std::vector<CloseBrowserTabResult>> by_context;
    for (const auto& c : closed)
        if (c.context_id) by_context[*c.context_id].push_back(c.result);
    for (const auto& [context_id, results] : by_context) service.notify_closed_tabs(context_id, results);
    if (!closed.empty())
        log::info("delete_cef_profile: closed {} tab(s) of profile '{}'", closed.size(), profile_id);
    // Runs even if some tabs are still closing, and a failure goes to the log alone, as this
    // function returns nothing.
    if (auto deleted = delete_cef_profile(service, profile_id); !deleted)
        log::warn("db_remove_cef_profile_with_cleanup: failed to clean CEF profile '{}': Error {{ code: {}, message: {:?} }}",
                  profile_id, deleted.error().code().value_or(0), deleted.error().render());
}

// The steps are release on the main thread, wait for the engine's end, remove the folder, then
// `finished`. Each return after the release must call `finished` first, or the profile stays held
// back from new contexts.
Result<> delete_cef_profile(TabService& service, const std::string& profile_id, const FolderRemover& remove_folder) {
    service.main_thread().assert_not_on_owner("delete_cef_profile");
    if (profile_id.empty()) return std::unexpected(types::Error{502, "CEF failed to delete the profile"});
    // The profile's engine ends first, so that nothing writes in its folder once it is removed;
    // the profile gets no new context until then.
    struct Ended {
        std::filesystem::path folder; // empty: an id that names no profile folder
        bool ended = false;
    };
    auto answer = threads::post_and_await<Ended>(
        [&service](MainTask task) { return service.main_dispatch().run_on_main(std::move(task)); },
        [&service, profile_id](threads::Reply<Ended> reply) {
            auto released = service.release_profile_request_context(profile_id);
            // With no context to end, the profile counts as ended unless one is still starting.
            // Otherwise the reply comes from the `end` callback, so the main thread is not held up
            // while this thread waits.
            if (released.folder.empty() || !released.context)
                return reply({.folder = released.folder, .ended = !released.starting});
            released.context->end([reply, folder = released.folder](bool ended) { reply({.folder = folder, .ended = ended}); });
        });
    const auto finished = [&service, &profile_id] {
        (void)service.main_dispatch().call_on_main([&service, &profile_id] {
            service.profile_removed(profile_id);
            return true;
        });
    };
    // Without an answer the folder is unknown, so nothing can be recorded for a later removal.
    if (!answer) {
        finished();
        log::warn("delete_cef_profile: result channel dropped for profile '{}'", profile_id);
        return std::unexpected(types::Error{503, "Failed to receive result from CEF UI thread"});
    }
    const auto& folder = answer->folder;
    if (folder.empty()) {
        finished();
        return std::unexpected(types::Error{502, "CEF failed to delete the profile"});
    }
    bool removed = false;
    // A live engine could still write here, so the folder is left and goes on the list below.
    if (!answer->ended) {
        log::error("delete_cef_profile: the engine of profile '{}' did not end; its folder stays", profile_id);
    } else if (remove_folder) {
        removed = remove_folder(folder);
    } else {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        // A folder that was never there is no error for `remove_all`, so it counts as removed.
        removed = !ec && !std::filesystem::exists(folder, ec);
    }
    log::info("delete_cef_profile: on_profile_deleted path='{}' success={}", folder.string(), removed);
    if (!removed) {
        log::error("delete_cef_profile: CEF reported failure for profile '{}'", profile_id);
        // Recorded before `finished`, while the profile can still get no new context.
        record_pending_profile_removal(folder);
        finished();
        return std::unexpected(types::Error{502, "CEF failed to delete the profile"});
    }
    finished();
    log::info("delete_cef_profile: profile '{}' scheduled for deletion", profile_id);
    return {};
}

// Nothing here checks for a running engine, so call it before any listed profile is in use. The
// lock is kept throughout, so a name added by another writer is not lost when the list is
// rewritten.
void remove_pending_profile_folders(const std::filesystem::path& profiles_root) {
    const PendingRemovalsLock lock(profiles_root);
    const auto list = profiles_root / std::string(kPendingProfileRemovals);
    const auto text = files::read_text(list);
    if (!text) return;
    const auto names = nlohmann::json::parse(*text, nullptr, false);
    nlohmann::json left = nlohmann::json::array();
    if (names.is_array()) {
        for (const auto& name : names) {
            if (!name.is_string()) continue;
            const std::filesystem::path folder = profiles_root / name.get<std::string>();
            // Only a direct child of the profiles folder, never a path the list could smuggle in.
            const auto text = name.get<std::string>();
            // Such names are skipped without going into `left`, so they also drop off the list.
            if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos ||
                text.find('\\') != std::string::npos)
                continue;
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
            if (ec || std::filesystem::exists(folder, ec)) {
                log::warn("remove_pending_profile_folders: '{}' is still there", folder.string());
                left.push_back(text);
            } else {
                log::info("remove_pending_profile_folders: removed '{}'", folder.string());
            }
        }
    }
    std::error_code ec;
    // Only the failures stay for another try: if "a" goes and "b" does not, the list becomes
    // ["b"]. With none left, or a list that could not be parsed, the file itself is removed.
    if (left.empty()) std::filesystem::remove(list, ec);
    else if (auto written = files::write_atomic(list, left.dump()); !written)
        log::warn("remove_pending_profile_folders: {}", written.error().render());
}

} // namespace merivane::browser
