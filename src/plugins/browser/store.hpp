#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/engine.hpp"
#include "types/args/command_enums.hpp"
#include "types/browser/browser_command_records.hpp"

namespace merivane::browser {

namespace engine = platform::engine;

inline constexpr std::string_view kMessengerProfileId = "messenger-user";

// The tab id as the engine handlers of one browser see it; it changes when the tab moves to the
// background. Shared by the entry and the handlers.
class SharedTabId {
public:
    explicit SharedTabId(std::string id) : id_(std::move(id)) {}
    std::string get() const {
        std::lock_guard lock(mutex_);
        return id_;
    }
    void set(std::string id) {
        std::lock_guard lock(mutex_);
        id_ = std::move(id);
    }

private:
    mutable std::mutex mutex_;
    std::string id_;
};

// An engine registration (a DevTools observer) that ends when its last reference goes.
class Registration : public engine::Counted {};

using Clock = std::chrono::steady_clock;

// One tab of the store. Engine objects are counted references owned by the entry.
struct TabEntry {
    engine::Ref<Registration> priming_observer;
    engine::Ref<engine::Browser> browser;
    engine::Ref<engine::Window> window;
    engine::Ref<Registration> probe_observer;
    bool probe_pending = false;
    std::int32_t probe_sequence = 0;
    std::uint8_t probe_attempts = 0;
    std::string id;
    std::string profile_id;
    std::optional<std::string> context_id;
    std::string url;
    std::string attach_to = "main";
    std::vector<types::args::TabScript> scripts;
    // The origin of the address the tab was created with: a messenger tab obeys and is heard only there.
    std::string script_origin;
    std::vector<std::string> downloads;
    std::optional<types::args::BrowserPositionAnchor> anchor;
    std::int32_t rect_x = 0, rect_y = 0;
    std::optional<std::string> user_agent;
    std::optional<std::string> pending_url;
    std::optional<std::int32_t> browser_identifier;
    Clock::time_point last_used = Clock::now();
    std::shared_ptr<SharedTabId> shared_id;
    std::int32_t rect_width = 0, rect_height = 0;
    std::int32_t scroll_x = 0, scroll_y = 0;
    bool scroll_restore_pending = true;
    bool primed = false;
    bool hidden = true;
    bool first_load_done = false;
    bool download_only = false;
    bool background_download = false;
    bool agent_read = false;
    bool show_pending = false;
    bool suspended = false;
    bool resume_requested = false;
    bool closing = false;
    bool browser_closed = false;
    bool window_destroyed = false;

    bool is_messenger() const { return profile_id == kMessengerProfileId; }
    // Counted by the live-tab limit.
    bool ordinary_live() const {
        return !suspended && !closing && !background_download && !agent_read && !is_messenger();
    }
    bool torn_down() const { return browser_closed && window_destroyed; }
    bool unusable() const { return closing || browser_closed || window_destroyed; }
    bool ready_to_show() const { return !suspended && !unusable() && browser && window; }
    void clear_probe() {
        probe_pending = false;
        probe_sequence = 0;
        probe_attempts = 0;
    }
};

// The window slot's one rule: once the window is destroyed the entry holds no reference to it, and
// every reference handed over is released exactly once. Called with the store's lock held.
void set_tab_window(TabEntry& entry, engine::Ref<engine::Window> window);

// Clears what the old browser left so the tab can be built again (primed again when it has scripts).
void reset_for_resume(TabEntry& entry);

struct TabIdentity {
    std::string id;
    std::string profile_id;
    std::optional<std::string> context_id;
    friend bool operator==(const TabIdentity&, const TabIdentity&) = default;
};

} // namespace merivane::browser
