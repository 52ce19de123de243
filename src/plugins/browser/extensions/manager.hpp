#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ports/port_members.hpp"
#include "platform/engine/engine.hpp"
#include "plugins/browser/extensions/list_cache.hpp"
#include "plugins/browser/main_dispatch.hpp"
#include "support/result.hpp"
#include "types/browser/browser_command_records.hpp"
#include "types/browser/browser_events.hpp"
#include "types/browser/browser_records.hpp"

// The extension commands of the pages over the engine's extension manager: the installed list
// (cached after the first fill), one extension, enabling and uninstalling, the toolbar action
// (icon, badge, context menu, click) and action popups. Every manager call runs on the main thread
// (the engine's manager checks it); a failure answers the command's fallback value, never an
// error. Extension ids from the pages are checked (32 letters a to p) before any manager call.
namespace merivane::browser::extensions {

struct TabAudioStates;

// A workspace tab as an extension's browser maps to it.
struct BrowserTab {
    std::string id;
    std::optional<std::string> context_id;
};

// What the extension commands, observer and shell handler need from outside, every member set
// (the program's form is the install's).
struct ExtensionHost {
    static constexpr std::string_view host_name = "ExtensionHost";
    std::function<platform::engine::Ref<platform::engine::Browser>(std::string_view tab_id)> tab_browser;
    std::function<bool()> on_main;
    std::function<bool(MainTask)> run_on_main;
    // Main thread: the engine's global manager, nothing when the build has none.
    std::function<platform::engine::Ref<platform::engine::ExtensionManager>()> manager;
    // Opens one file to the pages' asset protocol.
    std::function<Result<>(const std::filesystem::path&)> allow_asset_file;
    // The pages' events (ok form); failures are ignored.
    std::function<void(const types::ExtensionInfo&, bool is_update)> emit_installed;
    std::function<void(const types::ExtensionInfo&)> emit_uninstalled;
    std::function<void(const types::ExtensionInfo&)> emit_enabled;
    std::function<void(const types::ExtensionInfo&)> emit_disabled;
    std::function<void(const types::ExtensionLoadFailure&)> emit_load_error;
    // Main thread: the tab whose live browser has this identifier; nothing for any other browser
    // (popups, hidden download browsers).
    std::function<std::optional<BrowserTab>(std::int32_t browser_id)> tab_for_browser;
    // What the shell handler and the audio state tell the pages (ok form); failures are ignored.
    std::function<void(const types::events::EventOpenNewTabData&)> emit_open_new_tab;
    std::function<void(const std::string& tab_id)> emit_close_tab;
    std::function<void(const std::string& tab_id)> emit_activate_tab;
    std::function<void(const types::events::EventExtensionActionUpdatedData&)> emit_action_updated;
    std::function<void(const types::events::EventExtensionPopupClosedData&)> emit_popup_closed;
    std::function<void(const types::events::EventBrowserAudioState&)> emit_audio_state;
};
MERIVANE_PORT_MEMBERS(ExtensionHost, tab_browser, on_main, run_on_main, manager, allow_asset_file,
                      emit_installed, emit_uninstalled, emit_enabled, emit_disabled, emit_load_error, tab_for_browser,
                      emit_open_new_tab, emit_close_tab, emit_activate_tab, emit_action_updated, emit_popup_closed,
                      emit_audio_state)

// The extension state of one application: its host, the list cache, the last audio pair of each
// tab, the observers' registrations.
// Shared: the engine's observers and handlers hold it weakly. Any thread.
class Extensions {
public:
    // A host with a member unset is a panic naming it.
    explicit Extensions(ExtensionHost host);
    std::shared_ptr<const ExtensionHost> host() const { return host_; }
    const std::shared_ptr<TabAudioStates>& audio_states() const { return audio_states_; }
    ExtensionListCache& list_cache() { return cache_; }
    // Held while the list cache is filled: one filling at a time.
    std::mutex& list_lock() { return list_lock_; }
    // Keeps an observer's registration for the life of this object.
    void keep(platform::engine::Ref<platform::engine::Registration> registration);

private:
    const std::shared_ptr<const ExtensionHost> host_;
    const std::shared_ptr<TabAudioStates> audio_states_;
    ExtensionListCache cache_;
    std::mutex list_lock_;
    std::mutex kept_mutex_;
    std::vector<platform::engine::Ref<platform::engine::Registration>> kept_;
};
// The host of `extensions` while it lives; nothing after.
std::shared_ptr<const ExtensionHost> host_of(const std::weak_ptr<const Extensions>& extensions);

bool is_valid_extension_id(std::string_view id);

// Main thread. The icon enters the pages' asset scope through `host`.
types::ExtensionInfo extension_info_from_cef(const ExtensionHost& host, const platform::engine::Extension& extension);
// Main thread: the record alone, its icon left out of the asset scope.
types::ExtensionInfo extension_record(const platform::engine::Extension& extension);

// From the cache once it was filled; the first call fills it.
std::vector<types::ExtensionInfo> list_extensions(Extensions& extensions);
std::optional<types::ExtensionInfo> get_extension(const Extensions& extensions, std::string_view id);
types::ExtensionOpStatus set_extension_enabled(const Extensions& extensions, std::string_view id, bool enabled);
types::ExtensionOpStatus uninstall_extension(const Extensions& extensions, std::string_view id);

std::optional<std::string> get_extension_action_icon(const Extensions& extensions,
                                                     std::string_view browser_id, std::string_view ext_id);
std::optional<types::ExtensionActionBadge> get_extension_action_badge(const Extensions& extensions,
        std::string_view browser_id, std::string_view ext_id);
std::vector<types::ExtensionMenuItem> get_extension_action_context_menu(const Extensions& extensions,
        std::string_view browser_id, std::string_view ext_id);
types::ExtensionActionResult click_extension_action(const Extensions& extensions,
                                                    std::string_view browser_id, std::string_view ext_id,
                                                    platform::engine::ActionRect rect);
bool execute_extension_action_context_menu(const Extensions& extensions,
                                           std::string_view browser_id, std::string_view ext_id,
                                           std::string_view item_id);
std::int32_t show_extension_popup(const Extensions& extensions, std::string_view browser_id, std::string_view ext_id,
                                  platform::engine::ActionRect rect);
void close_extension_popup(const Extensions& extensions, std::string_view browser_id, std::string_view ext_id);
void close_all_extension_popups(const Extensions& extensions, std::string_view browser_id);
// Main thread: the tab closes or hides.
void close_all_popups_for_tab(const Extensions& extensions, platform::engine::Ref<platform::engine::Browser> browser);

// Main thread, once at start: registers the observer that keeps the list cache of `extensions`
// current and tells the pages.
void register_observer(const std::shared_ptr<Extensions>& extensions,
                       platform::engine::Ref<platform::engine::ExtensionManager> manager);

// Main thread, once at start: installs the handler that answers the extensions' tab and window
// requests with the workspace's tabs.
void register_shell_handler(const std::shared_ptr<const Extensions>& extensions,
                            platform::engine::Ref<platform::engine::ExtensionManager> manager);



// The badge's colours resolved: a transparent background is opaque grey, a transparent text
// colour is white or black for contrast; written "rgba(R, G, B, A.AAA)".
types::ExtensionActionBadge resolve_badge(const platform::engine::ActionBadge& badge);
std::string badge_color_text(std::uint32_t argb);

} // namespace merivane::browser::extensions
