#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/engine.hpp"
#include "plugins/browser/extensions/list_cache.hpp"
#include "plugins/browser/ui_thread.hpp"
#include "support/result.hpp"
#include "types/browser/browser_command_records.hpp"
#include "types/browser/browser_events.hpp"
#include "types/browser_records.hpp"

// The extension commands of the pages over the engine's extension manager: the installed list
// (cached after the first fill), one extension, enabling and uninstalling, the toolbar action
// (icon, badge, context menu, click) and action popups. Every manager call runs on the UI thread;
// a failure answers the command's fallback value, never an error. Extension ids from the pages
// are checked (32 letters a to p) before any manager call.
namespace merivane::browser::extensions {

struct TabAudioStates;

// A workspace tab as an extension's browser maps to it.
struct BrowserTab {
    std::string id;
    std::optional<std::string> context_id;
};

struct ExtensionHost {
    std::function<platform::engine::Ref<platform::engine::Browser>(std::string_view tab_id)> tab_browser;
    std::function<bool()> on_ui;
    std::function<bool(UiTask)> run_on_ui;
    // UI thread: the engine's global manager, nothing when the build has none.
    std::function<platform::engine::Ref<platform::engine::ExtensionManager>()> manager;
    std::function<bool()> app_ready;
    // Opens one file to the pages' asset protocol.
    std::function<Result<>(const std::filesystem::path&)> allow_asset_file;
    // The pages' events (ok form); failures are ignored.
    std::function<void(const types::ExtensionInfo&, bool is_update)> emit_installed;
    std::function<void(const types::ExtensionInfo&)> emit_uninstalled;
    std::function<void(const types::ExtensionInfo&)> emit_enabled;
    std::function<void(const types::ExtensionInfo&)> emit_disabled;
    std::function<void(const types::ExtensionLoadFailure&)> emit_load_error;
    // UI thread: the tab whose live browser has this identifier; nothing for any other browser
    // (popups, hidden download browsers).
    std::function<std::optional<BrowserTab>(std::int32_t browser_id)> tab_for_browser;
    // What the shell handler and the audio state tell the pages (ok form); failures are ignored.
    std::function<void(const types::events::EventOpenNewTabData&)> emit_open_new_tab;
    std::function<void(const std::string& tab_id)> emit_close_tab;
    std::function<void(const std::string& tab_id)> emit_activate_tab;
    std::function<void(const types::events::EventExtensionActionUpdatedData&)> emit_action_updated;
    std::function<void(const types::events::EventExtensionPopupClosedData&)> emit_popup_closed;
    std::function<void(const types::events::EventBrowserAudioState&)> emit_audio_state;
    // The last audio pair of each tab, for as long as this host is set; made by `set_extension_host`.
    std::shared_ptr<TabAudioStates> audio_states;
};
std::shared_ptr<const ExtensionHost> extension_host();
void set_extension_host(ExtensionHost host);

bool is_valid_extension_id(std::string_view id);

// UI thread.
types::ExtensionInfo extension_info_from_cef(const platform::engine::Extension& extension);

// From the cache once it was filled; the first call fills it.
std::vector<types::ExtensionInfo> list_extensions(ExtensionListCache& cache);
std::vector<types::ExtensionInfo> list_extensions();
std::optional<types::ExtensionInfo> get_extension(std::string_view id);
types::ExtensionOpStatus set_extension_enabled(std::string_view id, bool enabled);
types::ExtensionOpStatus uninstall_extension(std::string_view id);

std::optional<std::string> get_extension_action_icon(std::string_view browser_id, std::string_view ext_id);
std::optional<types::ExtensionActionBadge> get_extension_action_badge(std::string_view browser_id,
                                                                      std::string_view ext_id);
std::vector<types::ExtensionMenuItem> get_extension_action_context_menu(std::string_view browser_id,
                                                                        std::string_view ext_id);
types::ExtensionActionResult click_extension_action(std::string_view browser_id, std::string_view ext_id,
                                                    platform::engine::ActionRect rect);
bool execute_extension_action_context_menu(std::string_view browser_id, std::string_view ext_id,
                                           std::string_view item_id);
std::int32_t show_extension_popup(std::string_view browser_id, std::string_view ext_id,
                                  platform::engine::ActionRect rect);
void close_extension_popup(std::string_view browser_id, std::string_view ext_id);
void close_all_extension_popups(std::string_view browser_id);
// UI thread: the tab closes or hides.
void close_all_popups_for_tab(platform::engine::Ref<platform::engine::Browser> browser);

// UI thread, once at start: registers the observer that keeps `cache` current and tells the pages.
void register_observer(platform::engine::Ref<platform::engine::ExtensionManager> manager,
                       ExtensionListCache& cache);
void register_observer(platform::engine::Ref<platform::engine::ExtensionManager> manager);

// UI thread, once at start: installs the handler that answers the extensions' tab and window
// requests with the workspace's tabs.
void register_shell_handler(platform::engine::Ref<platform::engine::ExtensionManager> manager);

// A text as a log line shows it: in double quotes, with quotes, backslashes and control
// characters escaped.
std::string quoted_log_text(std::string_view text);

// The badge's colours resolved: a transparent background is opaque grey, a transparent text
// colour is white or black for contrast; written "rgba(R, G, B, A.AAA)".
types::ExtensionActionBadge resolve_badge(const platform::engine::ActionBadge& badge);
std::string badge_color_text(std::uint32_t argb);

} // namespace merivane::browser::extensions
