#pragma once

#include <cstdint>
#include <utility>

#include "commands/event_emitter.hpp"
#include "types/events/event_types.hpp"

// The named emitters: one per emitted event type, each sending through the typed emitter (to all
// pages, or to the label the event type names).
namespace merivane::commands {

#define MERIVANE_EMITTER(fn, Event)                                                                     \
    inline Result<> fn(const framework::AppHandle& app, decltype(types::events::Event::payload) payload) { \
        return emit(app, types::events::Event{std::move(payload)});                                   \
    }

MERIVANE_EMITTER(emit_audio_event, AudioEvent);
MERIVANE_EMITTER(emit_battery_change_event, BatteryChangeEvent);
MERIVANE_EMITTER(emit_canvas_pending_cut_changed_event, CanvasPendingCutChangedEvent);
MERIVANE_EMITTER(emit_lang_change_event, LangChangeEvent);
MERIVANE_EMITTER(emit_network_change_event, NetworkChangeEvent);
MERIVANE_EMITTER(emit_search_progress_event, SearchProgressEvent);
MERIVANE_EMITTER(emit_browser_loading_event, BrowserLoadingEvent);
MERIVANE_EMITTER(emit_browser_title_event, BrowserTitleEvent);
MERIVANE_EMITTER(emit_open_tab_browser_event, OpenTabBrowserEvent);
MERIVANE_EMITTER(emit_open_new_tab_event, OpenNewTabEvent);
MERIVANE_EMITTER(emit_external_protocol_event, ExternalProtocolEvent);
MERIVANE_EMITTER(emit_download_only_tab_event, DownloadOnlyTabEvent);
MERIVANE_EMITTER(emit_browser_file_dialog_event, BrowserFileDialogEvent);
MERIVANE_EMITTER(emit_close_tab_event, CloseTabEvent);
MERIVANE_EMITTER(emit_context_cef_tabs_closed_event, ContextCefTabsClosedEvent);
MERIVANE_EMITTER(emit_activate_tab_event, ActivateTabEvent);
MERIVANE_EMITTER(emit_nav_state_event, NavStateEvent);
MERIVANE_EMITTER(emit_address_change_event, AddressChangeEvent);
MERIVANE_EMITTER(emit_favicon_event, FaviconEvent);
MERIVANE_EMITTER(emit_popup_header_event, PopupHeaderEvent);
MERIVANE_EMITTER(emit_error_loading_event, ErrorLoadingEvent);
MERIVANE_EMITTER(emit_end_load_event, EndLoadEvent);
MERIVANE_EMITTER(emit_screenshot_event, ScreenshotEvent);
MERIVANE_EMITTER(emit_download_status_event, DownloadStatus);
MERIVANE_EMITTER(emit_browser_audio_state, BrowserAudioState);
inline Result<> emit_fold_window_event(const framework::AppHandle& app) { return emit(app, types::events::FoldWindowEvent{}); }
inline Result<> emit_unfold_window_event(const framework::AppHandle& app) { return emit(app, types::events::UnfoldWindowEvent{}); }
MERIVANE_EMITTER(emit_disk_change_event, DiskChangeEvent);
MERIVANE_EMITTER(emit_suspend_tab_event, SuspendTabEvent);
MERIVANE_EMITTER(emit_tab_in_memory_event, TabInMemoryEvent);
MERIVANE_EMITTER(emit_frame_presented_event, FramePresentedEvent);
MERIVANE_EMITTER(emit_text_selection_action_event, TextSelectionActionEvent);
MERIVANE_EMITTER(emit_notification_published_event, NotificationPublishedEvent);
MERIVANE_EMITTER(emit_notification_removed_event, NotificationRemovedEvent);
MERIVANE_EMITTER(emit_notification_activated_event, NotificationActivatedEvent);
MERIVANE_EMITTER(emit_auth_login_flow_event, AuthLoginFlowEvent);
MERIVANE_EMITTER(emit_auth_session_changed_event, AuthSessionChangedEvent);
MERIVANE_EMITTER(emit_canvas_app_usage_stats_invalidated_event, CanvasAppUsageStatsInvalidatedEvent);
MERIVANE_EMITTER(emit_db_pool_changes_event, DbPoolChangesEvent);
MERIVANE_EMITTER(emit_db_pool_snapshot_event, DbPoolSnapshotEvent);
MERIVANE_EMITTER(emit_db_projection_invalidated_event, DbProjectionInvalidatedEvent);
MERIVANE_EMITTER(emit_notification_updated_event, NotificationUpdatedEvent);
inline Result<> emit_notifications_invalidated_event(const framework::AppHandle& app) { return emit(app, types::events::NotificationsInvalidatedEvent{}); }
MERIVANE_EMITTER(emit_time_zone_change_event, TimeZoneChangeEvent);
MERIVANE_EMITTER(emit_password_added_event, PasswordAddedEvent);
MERIVANE_EMITTER(emit_password_changed_event, PasswordChangedEvent);
MERIVANE_EMITTER(emit_password_removed_event, PasswordRemovedEvent);
MERIVANE_EMITTER(emit_password_import_conflicts_event, PasswordImportConflictsEvent);
MERIVANE_EMITTER(emit_password_import_complete_event, PasswordImportCompleteEvent);
MERIVANE_EMITTER(emit_app_exit_prepare_requested, AppExitPrepareRequested);
inline Result<> emit_app_exit_prepare_requested(const framework::AppHandle& app, std::uint64_t request_id,
                                                types::events::AppExitPrepareStage stage) {
    return emit(app, types::events::AppExitPrepareRequested{{request_id, stage}});
}
inline Result<> emit_app_exit_confirm_requested(const framework::AppHandle& app) { return emit(app, types::events::AppExitConfirmRequested{}); }
MERIVANE_EMITTER(emit_extension_installed_event, ExtensionInstalledEvent);
MERIVANE_EMITTER(emit_extension_uninstalled_event, ExtensionUninstalledEvent);
MERIVANE_EMITTER(emit_extension_enabled_event, ExtensionEnabledEvent);
MERIVANE_EMITTER(emit_extension_disabled_event, ExtensionDisabledEvent);
MERIVANE_EMITTER(emit_extension_load_error_event, ExtensionLoadErrorEvent);
MERIVANE_EMITTER(emit_extension_popup_closed_event, ExtensionPopupClosedEvent);
MERIVANE_EMITTER(emit_extension_action_updated_event, ExtensionActionUpdatedEvent);
MERIVANE_EMITTER(emit_global_shortcut_triggered_event, GlobalShortcutTriggeredEvent);
MERIVANE_EMITTER(emit_agent_operation_request_event, AgentOperationRequestEvent);
MERIVANE_EMITTER(emit_agent_operation_timeout_event, AgentOperationTimeoutEvent);
MERIVANE_EMITTER(emit_agent_tool_progress_event, AgentToolProgressEvent);
MERIVANE_EMITTER(emit_window_activity_changed_event, WindowActivityChangedEvent);

#undef MERIVANE_EMITTER

} // namespace merivane::commands
