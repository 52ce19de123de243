#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "framework/thread_checker.hpp"
#include "plugins/browser/environment.hpp"
#include "plugins/browser/main_dispatch.hpp"

namespace merivane::browser {

// The tabs' request contexts, one per profile, and the profiles' folders beneath the user data
// root. Main thread only; each operation asserts it.
class ProfileContexts : public std::enable_shared_from_this<ProfileContexts> {
public:
    using Ready = std::function<void(engine::Ref<engine::RequestContext>)>;

    ProfileContexts(MainDispatch dispatch, BrowserEnvironment env);

    // `ready` runs with the profile's context once its preferences are stored, or with nothing
    // when it cannot be made; callers waiting for one profile are served together with the first
    // one's context.
    void with_request_context(const std::string& profile_id, Ready ready);
    // Drops every cached context (the exit's drain, once no browser is left).
    void release_for_exit();
    struct Released {
        std::filesystem::path folder;                 // empty: the id names no profile folder
        engine::Ref<engine::RequestContext> context;  // the cached one, if any
        bool starting = false;                        // one was being made: its engine may still start
    };
    // Forgets the profile's cached context and answers it with the folder. Until `removed`, the
    // profile gets no new context (its folder is going).
    Released release_profile(const std::string& profile_id);
    void removed(const std::string& profile_id);

private:
    // The profile's folder; empty when the id is refused. The first call moves the folders of the
    // former layout and removes those a failed removal left.
    std::filesystem::path profile_cache_path(const std::string& profile_id);
    // Caches the profile's context (nothing: a failure) and runs its waiters in order with it.
    void complete(const std::string& profile_id, engine::Ref<engine::RequestContext> context);

    struct Slot {
        engine::Ref<engine::RequestContext> context;
        std::vector<Ready> waiters;
        bool pending = false;
    };
    MainDispatch dispatch_;
    BrowserEnvironment env_;
    std::shared_ptr<framework::ThreadChecker> main_thread_;
    std::filesystem::path root_cache_; // empty until the first context
    std::mutex mutex_;
    std::map<std::string, Slot> slots_;
    std::set<std::string> removing_;
};

} // namespace merivane::browser
