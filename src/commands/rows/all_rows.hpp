#pragma once

// Every typed row, visited in the program's order of the command table.

#include "commands/rows/account_rows.hpp"
#include "commands/rows/browser_rows.hpp"
#include "commands/rows/clipboard_rows.hpp"
#include "commands/rows/db_rows.hpp"
#include "commands/rows/files_rows.hpp"
#include "commands/rows/system_rows.hpp"
#include "commands/rows/window_rows.hpp"

namespace merivane::commands::rows {

template <class F>
void for_each_row(F&& f) {
    f(rows::is_performance_overlay_enabled);
    f(rows::analytics_set_telegram_status);
    f(rows::get_tabs_in_memory);
    f(rows::format_browser_urls);
    f(rows::reload_page);
    f(rows::go_back_page);
    f(rows::go_forward_page);
    f(rows::set_browser_rect);
    f(rows::stop_load_page);
    f(rows::edit_browser_link);
    f(rows::execute_browser_script);
    f(rows::frontend_ready);
    f(rows::resolve_password_import_conflicts);
    f(rows::reboot);
    f(rows::shutdown);
    f(rows::sleep);
    f(rows::set_display_mode);
    f(rows::list_notifications);
    f(rows::dismiss_notifications);
    f(rows::take_launch_notification_route);
    f(rows::set_notification_templates);
    f(rows::get_audio_state_command);
    f(rows::set_volume_command);
    f(rows::set_mute_command);
    f(rows::disable_window_transitions);
    f(rows::raise_window_level);
    f(rows::reveal_main_window);
    f(rows::show_window_without_focus);
    f(rows::attach_window_to_parent);
    f(rows::detach_window_from_parent);
    f(rows::present_attached_window);
    f(rows::conceal_attached_window);
    f(rows::get_active_window_label);
    f(rows::fold_main_window);
    f(rows::set_mute_browser);
    f(rows::is_mute);
    f(rows::get_disks);
    f(rows::get_browser_link);
    f(rows::auth_cancel_login);
    f(rows::list_extensions);
    f(rows::get_extension);
    f(rows::set_extension_enabled);
    f(rows::uninstall_extension);
    f(rows::show_extension_popup);
    f(rows::click_extension_action);
    f(rows::get_extension_action_icon);
    f(rows::get_extension_action_badge);
    f(rows::get_extension_action_context_menu);
    f(rows::execute_extension_action_context_menu);
    f(rows::close_extension_popup);
    f(rows::close_all_extension_popups);
    f(rows::list_site_permissions);
    f(rows::set_site_permission);
    f(rows::reset_site_permissions);
    f(rows::new_download);
    f(rows::stop_download);
    f(rows::pause_download);
    f(rows::resume_download);
    f(rows::cancel_all_downloads);
    f(rows::has_active_downloads);
    f(rows::get_all_passwords);
    f(rows::add_password_entry);
    f(rows::update_password_entry);
    f(rows::remove_password_entry);
    f(rows::pick_and_import_passwords_csv);
    f(rows::get_files_metadata);
    f(rows::get_folder_size);
    f(rows::list_tree_children);
    f(rows::path_entry_exists);
    f(rows::start_copy_job);
    f(rows::cancel_copy_job);
    f(rows::replace_move_path);
    f(rows::get_update_state);
    f(rows::check_update);
    f(rows::download_update);
    f(rows::hide_native_app);
    f(rows::close_native_app);
    f(rows::list_native_apps);
    f(rows::list_attachable_native_windows);
    f(rows::enumerate_os_windows);
    f(rows::attach_native_window);
    f(rows::auth_get_session);
    f(rows::cancel_update_download);
    f(rows::apply_update_and_restart);
    f(rows::confirm_update_reboot);
    f(rows::get_crash_dumps_enabled);
    f(rows::set_crash_dumps_enabled);
    f(rows::request_app_exit);
    f(rows::confirm_app_exit);
    f(rows::confirm_app_exit_prepared);
    f(rows::sync_active_context);
    f(rows::retire_context_file_sync);
    f(rows::agent_ask);
    f(rows::agent_ask_for_chat);
    f(rows::agent_list_provider_models);
    f(rows::agent_pick_attachments);
    f(rows::agent_register_attachment_paths);
    f(rows::make_screenshot);
    f(rows::get_os_application_list);
    f(rows::agent_bridge_reject);
    f(rows::launch_native_app);
    f(rows::show_native_window);
    f(rows::hide_native_window);
    f(rows::focus_native_window);
    f(rows::set_native_window_bounds);
    f(rows::close_native_window);
    f(rows::show_native_app);
    f(rows::auth_init);
    f(rows::auth_logout);
    f(rows::auth_refresh);
    f(rows::auth_start_login);
    f(rows::keychain_set_secret);
    f(rows::keychain_delete_secret);
    f(rows::agent_bridge_resolve);
    f(rows::enable_wifi);
    f(rows::list_wifi);
    f(rows::get_battery_status);
    f(rows::list_privacy_permissions);
    f(rows::open_privacy_settings);
    f(rows::privacy_permission_for_path);
    f(rows::set_current_window_focus);
    f(rows::set_current_webview_focus);
    f(rows::set_window_focus);
    f(rows::create_tooltip);
    f(rows::delete_tooltip);
    f(rows::get_link_target);
    f(rows::get_icon_for_file);
    f(rows::get_icon_for_app);
    f(rows::get_app_for_path);
    f(rows::search_file_browser);
    f(rows::stop_search_file_browser);
    f(rows::create_browser_tab);
    f(rows::switch_context_cef_profile);
    f(rows::switch_context_profile);
    f(rows::close_context_tabs);
    f(rows::open_browser_tab);
    f(rows::hide_browser_tab);
    f(rows::close_browser_tab);
    f(rows::close_browser_tabs);
    f(rows::hide_browser_tabs);
    f(rows::analytics_capture);
    f(rows::db_execute_mutation);
    f(rows::db_query_canvas_app_previews_by_context);
    f(rows::db_query_global_search);
    f(rows::db_query_file_browser_sort_preferences);
    f(rows::db_query_last_search_history_entries);
    f(rows::db_query_canvas_app_usage_stats);
    f(rows::db_remove_cef_profile_with_cleanup);
    f(rows::db_remove_context_with_cef_cleanup);
    f(rows::db_subscribe_pool_changes);
    f(rows::db_subscribe_pool_snapshot);
    f(rows::get_db_embedded_status);
    f(rows::probe_db_embedded);
    f(rows::get_app_locale);
    f(rows::clipboard_read);
    f(rows::clipboard_write);
    f(rows::canvas_clipboard_write);
    f(rows::canvas_pending_cut_get);
    f(rows::canvas_clipboard_paste);
    f(rows::canvas_clipboard_read);
    f(rows::canvas_pending_cut_cancel);
    f(rows::get_keyboard_layout);
    f(rows::get_modifier_state);
    f(rows::get_wifi_signal);
    f(rows::connect_wifi);
    f(rows::disable_wifi);
    f(rows::disconnect_wifi);
}

} // namespace merivane::commands::rows
