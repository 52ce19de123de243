#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/thread_checker.hpp"
#include "plugins/browser/awaited_frames.hpp"
#include "plugins/browser/environment.hpp"
#include "plugins/browser/state_map.hpp"
#include "plugins/browser/store.hpp"
#include "types/args/screen_geometry.hpp"

namespace merivane::browser {

// What showing a tab needs of its entry, taken under the store's lock.
struct ShowSnapshot {
    std::string id;
    engine::Ref<engine::Browser> browser;
    engine::Ref<engine::Window> window;
    std::optional<types::args::BrowserPositionAnchor> anchor;
    engine::Rect rect;
    std::optional<std::string> scroll_script;
};

// The showing, hiding and closing side of the tab store: what each step changes in an entry, and
// the tab window's own show and hide. Works on the service's store under that store's one lock,
// never calling out while it holds it. Any thread, except the operations marked "main thread",
// which assert it.
class TabVisibility {
public:
    TabVisibility(StateMap<TabEntry>& tabs, AwaitedFrames& awaited_frames, const BrowserEnvironment& env,
                  std::shared_ptr<framework::ThreadChecker> main_thread)
        : tabs_(tabs), awaited_frames_(awaited_frames), env_(env), main_thread_(std::move(main_thread)) {}

    struct Resume {
        bool was_suspended = false;
        // The address and profile to build again, when the suspended tab is torn down already.
        std::optional<std::pair<std::string, std::string>> rebuild;
    };
    // A suspended tab that is shown is resumed: built again once torn down, else when its
    // teardown ends.
    Resume resume_for_show(std::string_view id);

    enum class Found { Missing, TearingDown, Ok };
    struct Show {
        Found found = Found::Missing;
        std::optional<ShowSnapshot> snapshot; // set when the tab can be shown now
    };
    // Marks the tab shown and awaiting its first frame; a tab not ready yet is shown once it is.
    Show mark_shown(std::string_view id);
    // The snapshot of a tab whose show waited and that is ready now.
    std::optional<ShowSnapshot> take_pending_show(std::string_view id);

    enum class Hidden { Missing, Done, Hide };
    struct Hide {
        Hidden outcome = Hidden::Missing;
        engine::Ref<engine::Window> window; // to hide
    };
    Hide mark_hidden(std::string_view id);
    std::optional<types::args::ScrollPoint> scroll_point(std::string_view id) const;

    enum class Closed { Missing, AlreadyClosing, SuspendedRemoved, SuspendedMarked, Background, Close };
    struct Close {
        Closed outcome = Closed::Missing;
        std::optional<types::args::ScrollPoint> point;
        std::optional<TabEntry> removed; // a torn-down suspended tab, released by the caller
        engine::Ref<engine::Browser> browser;
        engine::Ref<engine::Window> window;
        std::size_t downloads = 0;
        std::string background_id; // the id a tab with downloads goes on under
    };
    // Marks the tab closing; a tab with downloads moves to the background under a new id.
    Close mark_closing(std::string_view id);

    void add_download(std::string_view id, std::string download_id);
    struct ToClose {
        engine::Ref<engine::Browser> browser;
        engine::Ref<engine::Window> window;
    };
    // Forgets the download; a background tab left with none is marked closing and answered.
    std::optional<ToClose> remove_download(std::string_view id, std::string_view download_id);
    bool mark_download_only(std::string_view id);

    // ---- the exit drain ----
    std::vector<ToClose> open_browsers() const;
    std::vector<engine::Ref<engine::Window>> open_windows() const;
    std::size_t live_browser_count() const;
    // Empties the store; the entries are answered to be released on the main thread.
    std::vector<TabEntry> take_all();

    // Places and shows the tab's window and runs its scroll restore; false when the window is
    // closed. Main thread.
    bool show_window(const ShowSnapshot& snapshot);
    // Gives the foreground back to the window's owner and hides it. Main thread.
    void hide_window(engine::Window& window);

private:
    static ShowSnapshot take_snapshot(TabEntry& entry);

    StateMap<TabEntry>& tabs_;
    AwaitedFrames& awaited_frames_;
    const BrowserEnvironment& env_;
    std::shared_ptr<framework::ThreadChecker> main_thread_;
};

} // namespace merivane::browser
