#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ports/port_members.hpp"
#include "platform/dialogs/file_dialog.hpp"
#include "plugins/browser/active_context.hpp"
#include "plugins/browser/downloads/registry.hpp"
#include "plugins/browser/geometry.hpp"
#include "support/result.hpp"

namespace merivane::types::events {
struct BrowserUrlPresentation;
}
namespace merivane::browser::scripts {
struct BridgeHandlers;
}
namespace merivane::browser::favicon {
class Favicons;
}

namespace merivane::browser {

// Everything the tab service needs from outside the browser area, every member set: the install
// binds each to its port and checks it whole; the service refuses one with a member unset.
// Members marked "Main thread" are checked where they reach the window group.
struct BrowserEnvironment {
    static constexpr std::string_view host_name = "BrowserEnvironment";
    // True in the exit phases preparing, draining and ready.
    std::function<bool()> shutting_down;
    // The engine's "User Data" folder (its root cache); a failure when it is not known.
    std::function<Result<std::filesystem::path>()> user_data_path;
    // Origins ("http://127.0.0.1:port") of the program's own page server, refused as tab addresses.
    std::function<std::vector<std::string>()> own_origins;
    // The window area's calls, here and below.
    // Attaches a tab's native window, under the tab id, to the user-interface window `parent`.
    std::function<void(const std::string& tab_id, std::uint64_t window, const std::string& parent)> attach_native_window;
    // Forgets a tab's native window in the window integration once the window is gone.
    std::function<void(const std::string& tab_id)> forget_native_window;
    // Hands the foreground back to the owner of a tab's native window before it is hidden. Main thread.
    std::function<void(std::uint64_t window)> return_foreground_to_owner;

    // The application's download registry and active context (the browser state's, set with the
    // environment).
    std::shared_ptr<downloads::DownloadRegistry> downloads;
    std::shared_ptr<ActiveContextStore> active_context = std::make_shared<ActiveContextStore>();

    // ---- the tab handlers' calls out ----
    // True in the exit phases draining and ready: a browser made then is closed at once.
    std::function<bool()> exit_draining;
    // Asks the application to exit (the pages confirm first); `source` names the request.
    std::function<void(std::string_view source)> request_app_exit;
    // The display form of an address; nothing for one that does not parse.
    std::function<std::optional<types::events::BrowserUrlPresentation>(std::string_view url)> present_url;
    // Whether the user granted statistics consent, and the crash-dump upload pass after a delay.
    std::function<bool()> statistics_consent;
    std::function<void(std::chrono::seconds delay)> schedule_dump_upload;
    // A context's folder and its Downloads folder, created when missing.
    std::function<Result<std::filesystem::path>(std::string_view context_id)> context_path;
    std::function<Result<std::filesystem::path>(std::string_view context_id)> context_downloads_path;
    // The Downloads folders of the contexts on disk, none created (where the contexts' downloads land).
    std::function<std::vector<std::filesystem::path>()> context_download_folders;
    // The text of a key in the user's language ("contextMenu.askAi").
    std::function<std::string(std::string_view key)> localized_text;
    // Runs a task that may block on a worker of the blocking pool (a file chooser).
    std::function<void(std::function<void()> task)> spawn_blocking;
    // The window calls that place tab windows at their anchors.
    PlacementSystem placement;
    // Brings the corner-mask decoration of a native window in line with its visibility. Main thread.
    std::function<void(std::uint64_t window)> sync_window_decoration;
    // Prepares a new tab or popup window's decoration (frame, style, corner masks by visibility),
    // and releases it once the window is destroyed. Main thread.
    std::function<void(std::uint64_t window)> configure_window_decoration;
    std::function<void(std::uint64_t window)> release_window_decoration;
    // Stacks the program's windows again (a tab window over the window it is attached to). Main thread.
    std::function<void()> reassert_window_order;
    // The system's file chooser (the install's, state of the application).
    std::shared_ptr<platform::dialogs::FileChooser> file_chooser;
    // Where the program's page posts go (the install's).
    std::shared_ptr<const scripts::BridgeHandlers> bridge_handlers;
    // The favicon cache of the application (the install's).
    std::shared_ptr<favicon::Favicons> favicons;
};
MERIVANE_PORT_MEMBERS(BrowserEnvironment, shutting_down, user_data_path, own_origins, attach_native_window,
                      forget_native_window, return_foreground_to_owner, downloads, active_context, exit_draining,
                      request_app_exit, present_url, statistics_consent, schedule_dump_upload, context_path,
                      context_downloads_path, context_download_folders, localized_text, spawn_blocking, placement,
                      sync_window_decoration, configure_window_decoration, release_window_decoration,
                      reassert_window_order, file_chooser, bridge_handlers, favicons)

} // namespace merivane::browser
