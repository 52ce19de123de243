#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/thread_checker.hpp"
#include "plugins/browser/state_map.hpp"
#include "plugins/browser/store.hpp"

namespace merivane::browser {

struct SuspensionCandidate {
    std::string id;
    Clock::time_point last_used;
};
struct LiveTabSnapshot {
    std::uint64_t live_count = 0;
    std::vector<SuspensionCandidate> candidates;
};

enum class CanvasTabReadState { Live, NotLive, Closing, BeingCreated };

// The live-tab limit's side of the tab store: which tabs count and which may be suspended, and
// what suspending a tab and a tab's browser or window going change in its entry. Works on the
// service's store under that store's one lock, never calling out while it holds it. Any thread,
// except the operations marked "main thread", which assert it.
class TabSuspension {
public:
    TabSuspension(StateMap<TabEntry>& tabs, std::uint64_t live_tab_limit,
                  std::shared_ptr<framework::ThreadChecker> main_thread)
        : tabs_(tabs), live_tab_limit_(live_tab_limit), main_thread_(std::move(main_thread)) {}

    std::uint64_t live_tab_limit() const { return live_tab_limit_; }
    LiveTabSnapshot live_tab_snapshot() const;
    CanvasTabReadState canvas_tab_read_state(std::string_view id) const;
    void log_lru_state(std::string_view reason) const;

    struct ToClose {
        engine::Ref<engine::Browser> browser;
        engine::Ref<engine::Window> window;
    };
    // Marks the tab suspended when it still may be; nothing when not. Answers its browser and window to close.
    std::optional<ToClose> mark_suspended(const std::string& id, std::uint64_t counted, std::uint64_t limit);
    // The tab's browser closed: the entry's reference is released outside the lock; answers the
    // window still to close. Main thread.
    engine::Ref<engine::Window> mark_browser_closed(const std::string& id);
    // The tab's window went: the entry's reference is released outside the lock. Main thread.
    void mark_window_destroyed(const std::string& id);

private:
    StateMap<TabEntry>& tabs_;
    std::uint64_t live_tab_limit_;
    std::shared_ptr<framework::ThreadChecker> main_thread_;
};

} // namespace merivane::browser
