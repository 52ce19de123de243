#include "commands/command_table.hpp"

#include <array>
#include <unordered_map>

#include "commands/record_readers.hpp"
#include "types/args/modifier_key.hpp"
#include "support/panic.hpp"

namespace merivane::commands {

namespace {

using namespace std::string_view_literals;

constexpr std::array kMessengerAuthStatus{"unknown"sv, "authorized"sv, "unauthorized"sv};
constexpr std::array kAppDisplayMode{"windowed"sv, "fullscreen"sv};
constexpr std::array kImportConflictAction{"replace"sv, "replaceAll"sv, "skipAll"sv, "cancel"sv};
constexpr std::array kSitePermissionValue{"allow"sv, "block"sv, "ask"sv};
constexpr std::array kPrivacyPermissionKind{"camera"sv,       "microphone"sv,   "location"sv,
                                            "bluetooth"sv,    "photos"sv,       "filesAndFolders"sv,
                                            "localNetwork"sv, "mediaLibrary"sv, "fullDiskAccess"sv};
constexpr std::array kTooltipPosition{"top"sv, "bottom"sv, "left"sv, "right"sv, "cursor"sv};
constexpr std::array kTabScript{"scrollProbe"sv, "telegramProbe"sv};

constexpr ArgType kEnumMessengerAuthStatus = arg::enumeration("MessengerAuthStatus", kMessengerAuthStatus);
constexpr ArgType kEnumAppDisplayMode = arg::enumeration("AppDisplayMode", kAppDisplayMode);
constexpr ArgType kEnumImportConflictAction = arg::enumeration("ImportConflictAction", kImportConflictAction);
constexpr ArgType kEnumSitePermissionValue = arg::enumeration("SitePermissionValue", kSitePermissionValue);
constexpr ArgType kEnumPrivacyPermissionKind = arg::enumeration("PrivacyPermissionKind", kPrivacyPermissionKind);
constexpr ArgType kEnumTooltipPosition = arg::enumeration("TooltipPosition", kTooltipPosition);
constexpr ArgType kEnumListTabScript = arg::enum_list("TabScript", kTabScript);
constexpr ArgType kEnumModifierKey = arg::enumeration("ModifierKey", types::args::kModifierKeyNames);

Param app(std::string_view key) { return {Param::Source::AppHandle, key}; }
Param webview() { return {Param::Source::Webview, "webview"}; }
Param window() { return {Param::Source::Window, "window"}; }
Param state(std::string_view type, std::string_view key) { return {Param::Source::State, key, type}; }
Param json(std::string_view key, ArgType type) { return {Param::Source::Json, key, {}, type}; }
Param optional(std::string_view key, ArgType type) { return {Param::Source::OptionalJson, key, {}, type}; }
ArgType record_arg(std::string_view name) { return record_reader_for(name); }
ArgType record_list_arg(std::string_view name) {
    auto t = record_reader_for(name);
    t.kind = ArgType::Kind::RecordList;
    return t;
}

std::vector<CommandEntry> build_table() {
    return {
        {"is_performance_overlay_enabled", Kind::Sync, {}, "bool", Failure::None, true},
        {"analytics_set_telegram_status", Kind::Sync, {state("AnalyticsClient", "state"), json("status", kEnumMessengerAuthStatus)}, "null", Failure::None, true},
        {"get_tabs_in_memory", Kind::Sync, {}, "list of strings", Failure::None, true},
        {"format_browser_urls", Kind::Async, {json("urls", arg::strings)}, "list of BrowserUrlPresentation", Failure::None, true},
        {"reload_page", Kind::Sync, {json("id", arg::string)}, "null", Failure::None, true},
        {"go_back_page", Kind::Sync, {json("id", arg::string)}, "null", Failure::None, true},
        {"go_forward_page", Kind::Sync, {json("id", arg::string)}, "null", Failure::None, true},
        {"set_browser_rect", Kind::Sync, {json("id", arg::string), json("x", arg::i32), json("y", arg::i32), json("width", arg::i32), json("height", arg::i32), optional("positionAnchor", record_arg("BrowserPositionAnchor"))}, "null", Failure::None, true},
        {"stop_load_page", Kind::Sync, {json("id", arg::string)}, "null", Failure::None, true},
        {"edit_browser_link", Kind::Sync, {json("id", arg::string), json("newUrl", arg::string)}, "null", Failure::None, true},
        {"execute_browser_script", Kind::Sync, {json("input", record_arg("ScriptInputs"))}, "null", Failure::Error, true},
        {"frontend_ready", Kind::Sync, {app("appHandle"), webview(), json("startupSucceeded", arg::boolean)}, "null", Failure::None, true},
        {"resolve_password_import_conflicts", Kind::Async, {json("action", kEnumImportConflictAction), optional("indices", arg::i32s)}, "bool", Failure::None, true},
        {"reboot", Kind::Sync, {}, "null", Failure::Error, true},
        {"shutdown", Kind::Sync, {}, "null", Failure::Error, true},
        {"sleep", Kind::Sync, {json("hibernate", arg::boolean)}, "null", Failure::Error, true},
        {"set_display_mode", Kind::Sync, {json("mode", kEnumAppDisplayMode)}, "null", Failure::None, true},
        {"list_notifications", Kind::Sync, {app("app")}, "list of NotificationEnvelope", Failure::None, true},
        {"dismiss_notifications", Kind::Sync, {app("app"), json("ids", arg::strings)}, "null", Failure::None, true},
        {"take_launch_notification_route", Kind::Sync, {}, "optional record NotificationRoute", Failure::None, true},
        {"set_notification_templates", Kind::Sync, {json("templates", record_arg("NotificationTemplates"))}, "null", Failure::None, true},
        {"get_audio_state_command", Kind::Sync, {}, "record AudioState", Failure::Error, true},
        {"set_volume_command", Kind::Sync, {json("volumePercent", arg::u32)}, "null", Failure::Error, true},
        {"set_mute_command", Kind::Sync, {json("mute", arg::boolean)}, "null", Failure::Error, true},
        {"disable_window_transitions", Kind::Sync, {app("app"), json("label", arg::string)}, "null", Failure::None, true},
        {"raise_window_level", Kind::Async, {app("app"), json("label", arg::string)}, "null", Failure::None, true},
        {"reveal_main_window", Kind::Async, {app("app")}, "null", Failure::None, true},
        {"show_window_without_focus", Kind::Sync, {app("app"), json("label", arg::string)}, "null", Failure::None, true},
        {"attach_window_to_parent", Kind::Async, {app("app"), json("label", arg::string), json("parentLabel", arg::string), json("layer", arg::i32)}, "null", Failure::None, true},
        {"detach_window_from_parent", Kind::Async, {app("app"), json("label", arg::string)}, "null", Failure::None, true},
        {"present_attached_window", Kind::Async, {app("app"), json("label", arg::string), json("parentLabel", arg::string), json("layer", arg::i32), json("bounds", record_arg("AttachedWindowBounds"))}, "null", Failure::Text, true},
        {"conceal_attached_window", Kind::Async, {app("app"), json("label", arg::string)}, "null", Failure::Text, true},
        {"get_active_window_label", Kind::Async, {app("app")}, "optional string", Failure::None, true},
        {"fold_main_window", Kind::Async, {app("appHandle")}, "null", Failure::Error, true},
        {"set_mute_browser", Kind::Sync, {json("id", arg::string), json("mute", arg::boolean)}, "null", Failure::None, true},
        {"is_mute", Kind::Async, {json("id", arg::string)}, "bool", Failure::Error, true},
        {"get_disks", Kind::Sync, {}, "record DiskList", Failure::Error, true},
        {"get_browser_link", Kind::Sync, {json("id", arg::string)}, "optional string", Failure::None, true},
        {"auth_cancel_login", Kind::Sync, {app("app"), state("AuthState", "state"), json("input", record_arg("AuthCancelLoginInput"))}, "record AuthCommandOutput", Failure::None, true},
        {"list_extensions", Kind::Async, {}, "list of ExtensionInfo", Failure::None, true},
        {"get_extension", Kind::Async, {json("id", arg::string)}, "optional record ExtensionInfo", Failure::None, true},
        {"set_extension_enabled", Kind::Async, {json("id", arg::string), json("enabled", arg::boolean)}, "enum ExtensionOpStatus", Failure::None, true},
        {"uninstall_extension", Kind::Async, {json("id", arg::string)}, "enum ExtensionOpStatus", Failure::None, true},
        {"show_extension_popup", Kind::Async, {json("browserId", arg::string), json("extId", arg::string), json("x", arg::i32), json("y", arg::i32), json("width", arg::i32), json("height", arg::i32)}, "i32", Failure::None, true},
        {"click_extension_action", Kind::Async, {json("browserId", arg::string), json("extId", arg::string), json("x", arg::i32), json("y", arg::i32), json("width", arg::i32), json("height", arg::i32)}, "enum ExtensionActionResult", Failure::None, true},
        {"get_extension_action_icon", Kind::Async, {json("browserId", arg::string), json("extId", arg::string)}, "optional string", Failure::None, true},
        {"get_extension_action_badge", Kind::Async, {json("browserId", arg::string), json("extId", arg::string)}, "optional record ExtensionActionBadge", Failure::None, true},
        {"get_extension_action_context_menu", Kind::Async, {json("browserId", arg::string), json("extId", arg::string)}, "list of ExtensionMenuItem", Failure::None, true},
        {"execute_extension_action_context_menu", Kind::Async, {json("browserId", arg::string), json("extId", arg::string), json("itemId", arg::string)}, "bool", Failure::None, true},
        {"close_extension_popup", Kind::Sync, {json("browserId", arg::string), json("extId", arg::string)}, "null", Failure::None, true},
        {"close_all_extension_popups", Kind::Sync, {json("browserId", arg::string)}, "null", Failure::None, true},
        {"list_site_permissions", Kind::Async, {json("id", arg::string)}, "list of SitePermission", Failure::None, true},
        {"set_site_permission", Kind::Async, {json("id", arg::string), json("key", arg::string), json("value", kEnumSitePermissionValue)}, "bool", Failure::None, true},
        {"reset_site_permissions", Kind::Async, {json("id", arg::string)}, "bool", Failure::None, true},
        {"new_download", Kind::Sync, {json("url", arg::string), json("contextId", arg::string), json("profileId", arg::string)}, "null", Failure::None, true},
        {"stop_download", Kind::Sync, {json("id", arg::string)}, "null", Failure::None, true},
        {"pause_download", Kind::Sync, {json("id", arg::string)}, "null", Failure::None, true},
        {"resume_download", Kind::Sync, {json("id", arg::string)}, "null", Failure::None, true},
        {"cancel_all_downloads", Kind::Sync, {}, "u64", Failure::None, true},
        {"has_active_downloads", Kind::Sync, {}, "bool", Failure::None, true},
        {"get_all_passwords", Kind::Async, {}, "list of PasswordEntryData", Failure::Error, true},
        {"add_password_entry", Kind::Async, {json("url", arg::string), json("username", arg::string), json("password", arg::string), json("note", arg::string)}, "record PasswordOperationResult", Failure::None, true},
        {"update_password_entry", Kind::Async, {json("url", arg::string), json("username", arg::string), json("password", arg::string), json("note", arg::string)}, "record PasswordOperationResult", Failure::None, true},
        {"remove_password_entry", Kind::Async, {json("url", arg::string), json("username", arg::string)}, "record PasswordOperationResult", Failure::None, true},
        {"pick_and_import_passwords_csv", Kind::Async, {app("app"), window()}, "record EventPasswordImportComplete", Failure::Error, true},
        {"get_files_metadata", Kind::Async, {json("folderPath", arg::string)}, "record FilesMetadata", Failure::Error, true},
        {"get_folder_size", Kind::Async, {json("absolutePath", arg::string)}, "u64", Failure::Error, true},
        {"list_tree_children", Kind::Async, {json("folderPath", arg::string), optional("limit", arg::u64)}, "list of TreeFolderMetadata", Failure::Error, true},
        {"path_entry_exists", Kind::Async, {json("absolutePath", arg::string)}, "bool", Failure::Error, true},
        {"start_copy_job", Kind::Async, {json("request", record_arg("CopyJobRequest")), json("onUpdate", arg::channel)}, "string", Failure::Text, true},
        {"cancel_copy_job", Kind::Async, {json("jobId", arg::string)}, "bool", Failure::None, true},
        {"replace_move_path", Kind::Async, {json("request", record_arg("ReplaceMovePathRequest"))}, "record ReplaceMovePathResult", Failure::None, true},
        {"get_update_state", Kind::Sync, {webview()}, "record AppUpdateState", Failure::UpdateError, true},
        {"check_update", Kind::Async, {webview()}, "null", Failure::UpdateError, true},
        {"download_update", Kind::Sync, {webview()}, "null", Failure::UpdateError, true},
        {"hide_native_app", Kind::Sync, {json("nativeAppId", arg::string)}, "record NativeAppsResponse, status \"Error\"", Failure::None, false},
        {"close_native_app", Kind::Sync, {json("nativeAppId", arg::string)}, "record NativeAppsResponse, status \"Error\"", Failure::None, false},
        {"list_native_apps", Kind::Sync, {}, "record NativeAppsResponse, status \"Error\"", Failure::None, false},
        {"list_attachable_native_windows", Kind::Sync, {}, "record NativeAppsResponse, status \"Error\"", Failure::None, false},
        {"enumerate_os_windows", Kind::Sync, {}, "record NativeAppsResponse, status \"Error\"", Failure::None, false},
        {"attach_native_window", Kind::Sync, {json("nativeAppId", arg::string), json("frontWindowId", arg::string), json("candidateId", arg::string), json("x", arg::i32), json("y", arg::i32), json("width", arg::i32), json("height", arg::i32)}, "record NativeAppsResponse, status \"Error\"", Failure::None, false},
        {"auth_get_session", Kind::Sync, {state("AuthState", "state")}, "record AuthCommandOutput", Failure::None, true},
        {"cancel_update_download", Kind::Sync, {webview()}, "null", Failure::UpdateError, true},
        {"apply_update_and_restart", Kind::Async, {webview()}, "null", Failure::UpdateError, true},
        {"confirm_update_reboot", Kind::Async, {webview()}, "null", Failure::UpdateError, true},
        {"get_crash_dumps_enabled", Kind::Sync, {webview()}, "bool", Failure::None, true},
        {"set_crash_dumps_enabled", Kind::Async, {webview(), json("enabled", arg::boolean)}, "bool", Failure::CrashDumpsError, true},
        {"request_app_exit", Kind::Sync, {app("appHandle"), json("confirm", arg::boolean), optional("exitCode", arg::i32)}, "null", Failure::None, true},
        {"confirm_app_exit", Kind::Sync, {app("appHandle"), json("confirmed", arg::boolean)}, "null", Failure::None, true},
        {"confirm_app_exit_prepared", Kind::Sync, {webview(), json("requestId", arg::u64), json("succeeded", arg::boolean)}, "null", Failure::None, true},
        {"sync_active_context", Kind::Sync, {json("transition", record_arg("ActiveContextTransition"))}, "null", Failure::None, true},
        {"retire_context_file_sync", Kind::Async, {state("RcloneState", "state"), json("contextId", arg::string)}, "null", Failure::Text, true},
        {"agent_ask", Kind::Async, {app("appHandle"), state("AgentRuntime", "runtime"), state("AgentBridge", "bridge"), state("DbState", "dbState"), json("prompt", arg::string)}, "string", Failure::Error, true},
        {"agent_ask_for_chat", Kind::Async, {window(), state("AgentRuntime", "runtime"), state("AgentBridge", "bridge"), state("DbState", "dbState"), state("AgentAttachmentRegistry", "attachmentRegistry"), json("agentId", arg::string), json("chatId", arg::string), json("prompt", arg::string), json("history", record_list_arg("AgentChatHistoryMessage")), json("attachments", arg::strings)}, "string", Failure::Error, true},
        {"agent_list_provider_models", Kind::Async, {state("DbState", "dbState"), json("agentId", arg::string)}, "list of AgentProviderModel", Failure::Error, true},
        {"agent_pick_attachments", Kind::Async, {window(), app("appHandle"), state("AgentAttachmentRegistry", "registry"), state("DbState", "dbState")}, "list of AgentAttachmentPick", Failure::Error, true},
        {"agent_register_attachment_paths", Kind::Sync, {window(), state("AgentAttachmentRegistry", "registry"), json("paths", arg::strings)}, "list of AgentAttachmentPick", Failure::Error, true},
        {"make_screenshot", Kind::Async, {app("appHandle"), window(), json("appId", arg::string), json("captureId", arg::string), json("cropX", arg::i32), json("cropY", arg::i32), json("cropWidth", arg::i32), json("cropHeight", arg::i32)}, "binary", Failure::Error, false},
        {"get_os_application_list", Kind::Sync, {app("appHandle")}, "record NativeAppsResponse, status \"OK\", data a list of OsApplicationInfo", Failure::None, false},
        {"agent_bridge_reject", Kind::Sync, {state("AgentBridge", "bridge"), json("requestId", arg::string), json("message", arg::string)}, "null", Failure::Error, false},
        {"launch_native_app", Kind::Sync, {json("nativeAppId", arg::string), json("frontWindowId", arg::string), json("appKey", arg::string), json("executable", arg::string), json("args", arg::string), json("x", arg::i32), json("y", arg::i32), json("width", arg::i32), json("height", arg::i32), json("startHidden", arg::boolean)}, "record NativeAppsResponse, status \"Error\"", Failure::None, false},
        {"show_native_window", Kind::Sync, {json("frontWindowId", arg::string)}, "record NativeAppsResponse, status \"Error\"", Failure::None, false},
        {"hide_native_window", Kind::Sync, {json("frontWindowId", arg::string)}, "record NativeAppsResponse, status \"Error\"", Failure::None, false},
        {"focus_native_window", Kind::Sync, {json("frontWindowId", arg::string)}, "record NativeAppsResponse, status \"Error\"", Failure::None, false},
        {"set_native_window_bounds", Kind::Sync, {json("frontWindowId", arg::string), json("x", arg::i32), json("y", arg::i32), json("width", arg::i32), json("height", arg::i32)}, "record NativeAppsResponse, status \"Error\"", Failure::None, false},
        {"close_native_window", Kind::Sync, {json("frontWindowId", arg::string)}, "record NativeAppsResponse, status \"Error\"", Failure::None, false},
        {"show_native_app", Kind::Sync, {json("nativeAppId", arg::string)}, "record NativeAppsResponse, status \"Error\"", Failure::None, false},
        {"auth_init", Kind::Async, {state("AuthState", "state"), state("DbState", "dbState")}, "record AuthCommandOutput", Failure::Text, true},
        {"auth_logout", Kind::Async, {app("app"), state("AuthState", "state"), state("DbState", "dbState")}, "record AuthCommandOutput", Failure::Text, true},
        {"auth_refresh", Kind::Async, {state("AuthState", "state"), state("DbState", "dbState")}, "record AuthCommandOutput", Failure::Text, true},
        {"auth_start_login", Kind::Async, {app("app"), state("AuthState", "state")}, "record AuthStartLoginOutput", Failure::Text, true},
        {"keychain_set_secret", Kind::Async, {state("KeychainState", "state"), json("key", arg::string), json("secret", arg::bytes)}, "null", Failure::Text, true},
        {"keychain_delete_secret", Kind::Async, {state("KeychainState", "state"), json("key", arg::string)}, "null", Failure::Text, true},
        {"agent_bridge_resolve", Kind::Sync, {state("AgentBridge", "bridge"), json("requestId", arg::string), json("result", record_arg("AgentBridgeCommandResult"))}, "null", Failure::Error, true},
        {"enable_wifi", Kind::Async, {}, "record WifiStatusResult", Failure::Error, true},
        {"list_wifi", Kind::Async, {}, "list of ScannedWifiNetwork", Failure::Error, true},
        {"get_battery_status", Kind::Sync, {}, "record EnergySource", Failure::Error, true},
        {"list_privacy_permissions", Kind::Async, {}, "list of PrivacyPermission", Failure::None, true},
        {"open_privacy_settings", Kind::Sync, {json("kind", kEnumPrivacyPermissionKind)}, "never succeeds", Failure::Error, true},
        {"privacy_permission_for_path", Kind::Sync, {json("path", arg::string)}, "optional enum PrivacyPermissionKind", Failure::None, true},
        {"set_current_window_focus", Kind::Async, {window()}, "null", Failure::None, true},
        {"set_current_webview_focus", Kind::Async, {webview()}, "null", Failure::None, true},
        {"set_window_focus", Kind::Async, {app("appHandle"), json("label", arg::string)}, "null", Failure::None, true},
        {"create_tooltip", Kind::Async, {app("appHandle"), window(), json("x", arg::i32), json("y", arg::i32), json("text", arg::string), optional("position", kEnumTooltipPosition)}, "record Tooltip", Failure::Error, true},
        {"delete_tooltip", Kind::Async, {app("appHandle"), json("tooltip", record_arg("Tooltip"))}, "null", Failure::Error, true},
        {"get_link_target", Kind::Sync, {json("absolutePath", arg::string)}, "record LinkTargetResult", Failure::Error, true},
        {"get_icon_for_file", Kind::Sync, {app("appHandle"), json("path", arg::string)}, "list of Icon", Failure::Error, true},
        {"get_icon_for_app", Kind::Sync, {app("appHandle"), json("path", arg::string)}, "list of Icon", Failure::Error, true},
        {"get_app_for_path", Kind::Sync, {json("path", arg::string)}, "string", Failure::Error, true},
        {"search_file_browser", Kind::Sync, {window(), json("rootStr", arg::string), json("searchString", arg::string), optional("maxDepth", arg::u64), json("filter", arg::strings)}, "record SearchEventData (the started event)", Failure::Error, true},
        {"stop_search_file_browser", Kind::Sync, {window(), optional("rootStr", arg::string), optional("searchString", arg::string)}, "record SearchEventData (the cancelled event)", Failure::Error, true},
        {"create_browser_tab", Kind::Sync, {json("id", arg::string), json("url", arg::string), json("profileId", arg::string), optional("contextId", arg::string), json("rect", record_arg("Rect")), json("scrollPos", record_arg("ScrollPoint")), optional("userAgent", arg::string), optional("attachTo", arg::string), optional("scripts", kEnumListTabScript), optional("positionAnchor", record_arg("BrowserPositionAnchor"))}, "bool", Failure::None, true},
        {"switch_context_cef_profile", Kind::Async, {state("DbState", "state"), json("contextId", arg::string), json("cefProfileId", arg::string)}, "list of CloseBrowserTabResult", Failure::Text, true},
        {"switch_context_profile", Kind::Async, {json("contextId", arg::string), json("profileId", arg::string)}, "list of CloseBrowserTabResult", Failure::None, true},
        {"close_context_tabs", Kind::Async, {json("contextId", arg::string)}, "list of CloseBrowserTabResult", Failure::None, true},
        {"open_browser_tab", Kind::Sync, {app("appHandle"), json("id", arg::string)}, "null", Failure::None, true},
        {"hide_browser_tab", Kind::Sync, {json("id", arg::string)}, "null", Failure::None, true},
        {"close_browser_tab", Kind::Sync, {json("id", arg::string)}, "record ScrollPoint", Failure::None, true},
        {"close_browser_tabs", Kind::Sync, {json("ids", arg::strings)}, "list of CloseBrowserTabResult", Failure::None, true},
        {"hide_browser_tabs", Kind::Sync, {json("ids", arg::strings)}, "list of CloseBrowserTabResult", Failure::None, true},
        {"analytics_capture", Kind::Sync, {state("AnalyticsClient", "state"), json("event", record_arg("AnalyticsEvent"))}, "null", Failure::None, true},
        {"db_execute_mutation", Kind::Async, {state("DbState", "state"), state("AuthState", "authState"), json("input", record_arg("ExecuteMutationInput"))}, "the mutation's JSON value, or null", Failure::Text, true},
        {"db_query_canvas_app_previews_by_context", Kind::Async, {state("DbState", "state"), json("input", record_arg("CanvasAppPreviewsByContextInput"))}, "record CanvasAppPreviewsByContextOutput", Failure::Text, true},
        {"db_query_global_search", Kind::Async, {state("DbState", "state"), json("input", record_arg("DbGlobalSearchInput"))}, "record DbGlobalSearchOutput", Failure::Text, true},
        {"db_query_file_browser_sort_preferences", Kind::Async, {state("DbState", "state")}, "list of FileBrowserSortPreference", Failure::Text, true},
        {"db_query_last_search_history_entries", Kind::Async, {state("DbState", "state"), json("contextId", arg::string)}, "list of SearchHistoryEntry", Failure::Text, true},
        {"db_query_canvas_app_usage_stats", Kind::Async, {state("DbState", "state"), json("contextId", arg::string)}, "record CanvasAppUsageStatsResult", Failure::Text, true},
        {"db_remove_cef_profile_with_cleanup", Kind::Async, {state("DbState", "state"), json("profileId", arg::string)}, "null", Failure::Text, true},
        {"db_remove_context_with_cef_cleanup", Kind::Async, {state("DbState", "state"), json("contextId", arg::string)}, "null", Failure::Text, true},
        {"db_subscribe_pool_changes", Kind::Async, {state("DbState", "state"), json("input", record_arg("SubscribePoolChangesInput"))}, "record SubscribePoolChangesOutput", Failure::Text, true},
        {"db_subscribe_pool_snapshot", Kind::Async, {state("DbState", "state"), json("input", record_arg("SubscribePoolSnapshotInput"))}, "record SubscribePoolSnapshotOutput", Failure::Text, true},
        {"get_db_embedded_status", Kind::Async, {state("DbState", "state")}, "record DbEmbeddedStatus", Failure::Text, true},
        {"probe_db_embedded", Kind::Async, {state("DbState", "state")}, "record DbEmbeddedProbe", Failure::Text, true},
        {"get_app_locale", Kind::Sync, {}, "enum AppLocale", Failure::None, true},
        {"clipboard_read", Kind::Async, {state("ClipboardState", "state")}, "record ClipboardPayload", Failure::Error, true},
        {"clipboard_write", Kind::Async, {state("CanvasClipboardState", "state"), state("ClipboardState", "clipboard"), app("app"), json("payload", record_arg("ClipboardPayload"))}, "null", Failure::Error, true},
        {"canvas_clipboard_write", Kind::Async, {state("CanvasClipboardState", "state"), state("ClipboardState", "clipboard"), state("DbState", "db"), app("app"), json("args", record_arg("CanvasClipboardWriteArgs"))}, "bool", Failure::Error, true},
        {"canvas_pending_cut_get", Kind::Async, {state("CanvasClipboardState", "state"), state("ClipboardState", "clipboard"), state("DbState", "db"), app("app")}, "record CanvasPendingCutChangedEvent", Failure::Error, true},
        {"canvas_clipboard_paste", Kind::Async, {state("CanvasClipboardState", "state"), state("ClipboardState", "clipboard"), state("DbState", "db"), app("app"), json("args", record_arg("CanvasClipboardPasteArgs"))}, "enum CanvasClipboardApplyOutcome", Failure::Error, true},
        {"canvas_clipboard_read", Kind::Async, {state("CanvasClipboardState", "state"), state("ClipboardState", "clipboard"), state("DbState", "db"), app("app")}, "record CanvasClipboardRead", Failure::Error, true},
        {"canvas_pending_cut_cancel", Kind::Async, {state("CanvasClipboardState", "state"), app("app"), json("operationId", arg::string)}, "null", Failure::None, true},
        {"get_keyboard_layout", Kind::Sync, {}, "record KeyboardLayout", Failure::Error, true},
        {"get_modifier_state", Kind::Sync, {json("key", kEnumModifierKey)}, "enum ModifierKeyState", Failure::None, true},
        {"get_wifi_signal", Kind::Async, {}, "record Network", Failure::Error, true},
        {"connect_wifi", Kind::Async, {json("ssid", arg::string), optional("password", arg::string)}, "record WifiConnectionResult", Failure::Error, true},
        {"disable_wifi", Kind::Async, {}, "record WifiStatusResult", Failure::Error, true},
        {"disconnect_wifi", Kind::Async, {json("ssid", arg::string)}, "record WifiConnectionResult", Failure::Error, true},
    };
}

const std::vector<CommandEntry>& table() {
    static const std::vector<CommandEntry> rows = build_table();
    return rows;
}

const std::unordered_map<std::string_view, const CommandEntry*>& index() {
    static const auto map = [] {
        std::unordered_map<std::string_view, const CommandEntry*> m;
        for (const auto& row : table())
            if (!m.emplace(row.name, &row).second) panic(fmt::format("command {} is in the table twice", row.name));
        return m;
    }();
    return map;
}

} // namespace

std::span<const CommandEntry> command_table() { return table(); }

const CommandEntry* find_command(std::string_view name) {
    const auto& m = index();
    auto it = m.find(name);
    return it == m.end() ? nullptr : it->second;
}

} // namespace merivane::commands
