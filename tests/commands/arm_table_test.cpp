#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/command_table.hpp"

// Every asynchronous command's arm as the pages expect it: its parameters in reading order (the
// source of each, the key a rejection names, a managed state's type) and the form of its body's
// failure. A difference here changes which parameter a bad call is refused on, or what the page
// receives.
namespace merivane::commands {
namespace {

using S = Param::Source;
using F = Failure;

struct ExpectedParam {
    S source;
    std::string_view key;        // empty for the calling window and webview
    std::string_view state_type; // State only
};

struct ExpectedArm {
    std::string_view command;
    std::vector<ExpectedParam> params;
    std::optional<F> failure; // none: not fixed here
};

void PrintTo(const ExpectedArm &arm, std::ostream *os) { *os << arm.command; }

const std::vector<ExpectedArm> &expected_arms() {
    static const std::vector<ExpectedArm> arms{
        {"raise_window_level", {{S::AppHandle, "app", ""}, {S::Json, "label", ""}}, F::None},
        {"reveal_main_window", {{S::AppHandle, "app", ""}}, F::None},
        {"attach_window_to_parent",
         {{S::AppHandle, "app", ""}, {S::Json, "label", ""}, {S::Json, "parentLabel", ""}, {S::Json, "layer", ""}},
         F::None},
        {"detach_window_from_parent", {{S::AppHandle, "app", ""}, {S::Json, "label", ""}}, F::None},
        {"present_attached_window",
         {{S::AppHandle, "app", ""},
          {S::Json, "label", ""},
          {S::Json, "parentLabel", ""},
          {S::Json, "layer", ""},
          {S::Json, "bounds", ""}},
         F::Text},
        {"conceal_attached_window", {{S::AppHandle, "app", ""}, {S::Json, "label", ""}}, F::Text},
        {"get_active_window_label", {{S::AppHandle, "app", ""}}, F::None},
        {"fold_main_window", {{S::AppHandle, "appHandle", ""}}, F::Error},
        {"format_browser_urls", {{S::Json, "urls", ""}}, F::None},
        {"is_mute", {{S::Json, "id", ""}}, F::Error},
        {"resolve_password_import_conflicts", {{S::Json, "action", ""}, {S::OptionalJson, "indices", ""}}, F::None},
        {"list_extensions", {}, F::None},
        {"get_extension", {{S::Json, "id", ""}}, F::None},
        {"set_extension_enabled", {{S::Json, "id", ""}, {S::Json, "enabled", ""}}, F::None},
        {"uninstall_extension", {{S::Json, "id", ""}}, F::None},
        {"show_extension_popup",
         {{S::Json, "browserId", ""},
          {S::Json, "extId", ""},
          {S::Json, "x", ""},
          {S::Json, "y", ""},
          {S::Json, "width", ""},
          {S::Json, "height", ""}},
         F::None},
        {"click_extension_action",
         {{S::Json, "browserId", ""},
          {S::Json, "extId", ""},
          {S::Json, "x", ""},
          {S::Json, "y", ""},
          {S::Json, "width", ""},
          {S::Json, "height", ""}},
         F::None},
        {"get_extension_action_icon", {{S::Json, "browserId", ""}, {S::Json, "extId", ""}}, F::None},
        {"get_extension_action_badge", {{S::Json, "browserId", ""}, {S::Json, "extId", ""}}, F::None},
        {"get_extension_action_context_menu", {{S::Json, "browserId", ""}, {S::Json, "extId", ""}}, F::None},
        {"execute_extension_action_context_menu",
         {{S::Json, "browserId", ""}, {S::Json, "extId", ""}, {S::Json, "itemId", ""}},
         F::None},
        {"list_site_permissions", {{S::Json, "id", ""}}, F::None},
        {"set_site_permission", {{S::Json, "id", ""}, {S::Json, "key", ""}, {S::Json, "value", ""}}, F::None},
        {"reset_site_permissions", {{S::Json, "id", ""}}, F::None},
        {"get_all_passwords", {}, F::Error},
        {"add_password_entry",
         {{S::Json, "url", ""}, {S::Json, "username", ""}, {S::Json, "password", ""}, {S::Json, "note", ""}},
         F::None},
        {"update_password_entry",
         {{S::Json, "url", ""}, {S::Json, "username", ""}, {S::Json, "password", ""}, {S::Json, "note", ""}},
         F::None},
        {"remove_password_entry", {{S::Json, "url", ""}, {S::Json, "username", ""}}, F::None},
        {"pick_and_import_passwords_csv", {{S::AppHandle, "app", ""}, {S::Window, "", ""}}, F::Error},
        {"get_files_metadata", {{S::Json, "folderPath", ""}}, F::Error},
        {"get_folder_size", {{S::Json, "absolutePath", ""}}, F::Error},
        {"list_tree_children", {{S::Json, "folderPath", ""}, {S::OptionalJson, "limit", ""}}, F::Error},
        {"path_entry_exists", {{S::Json, "absolutePath", ""}}, F::Error},
        {"start_copy_job", {{S::Json, "request", ""}, {S::Json, "onUpdate", ""}}, F::Text},
        {"cancel_copy_job", {{S::Json, "jobId", ""}}, F::None},
        {"replace_move_path", {{S::Json, "request", ""}}, F::None},
        {"apply_update_and_restart", {{S::Webview, "", ""}}, F::UpdateError},
        {"confirm_update_reboot", {{S::Webview, "", ""}}, F::UpdateError},
        {"set_crash_dumps_enabled", {{S::Webview, "", ""}, {S::Json, "enabled", ""}}, F::CrashDumpsError},
        {"retire_context_file_sync", {{S::State, "state", "RcloneState"}, {S::Json, "contextId", ""}}, F::Text},
        {"db_execute_mutation",
         {{S::State, "state", "DbState"}, {S::State, "authState", "AuthState"}, {S::Json, "input", ""}},
         F::Text},
        {"db_query_canvas_app_previews_by_context", {{S::State, "state", "DbState"}, {S::Json, "input", ""}}, F::Text},
        {"db_query_global_search", {{S::State, "state", "DbState"}, {S::Json, "input", ""}}, F::Text},
        {"db_query_file_browser_sort_preferences", {{S::State, "state", "DbState"}}, F::Text},
        {"db_query_last_search_history_entries", {{S::State, "state", "DbState"}, {S::Json, "contextId", ""}}, F::Text},
        {"db_query_canvas_app_usage_stats", {{S::State, "state", "DbState"}, {S::Json, "contextId", ""}}, F::Text},
        {"db_remove_cef_profile_with_cleanup", {{S::State, "state", "DbState"}, {S::Json, "profileId", ""}}, F::Text},
        {"db_remove_context_with_cef_cleanup", {{S::State, "state", "DbState"}, {S::Json, "contextId", ""}}, F::Text},
        {"db_subscribe_pool_changes", {{S::State, "state", "DbState"}, {S::Json, "input", ""}}, F::Text},
        {"db_subscribe_pool_snapshot", {{S::State, "state", "DbState"}, {S::Json, "input", ""}}, F::Text},
        // Declared with a text failure for the pages' bindings; the body itself always answers.
        {"get_db_embedded_status", {{S::State, "state", "DbState"}}, F::Text},
        {"probe_db_embedded", {{S::State, "state", "DbState"}}, F::Text},
        {"agent_ask",
         {{S::AppHandle, "appHandle", ""},
          {S::State, "runtime", "AgentRuntime"},
          {S::State, "bridge", "AgentBridge"},
          {S::State, "dbState", "DbState"},
          {S::Json, "prompt", ""}},
         F::Error},
        {"agent_list_provider_models", {{S::State, "dbState", "DbState"}, {S::Json, "agentId", ""}}, F::Error},
        {"agent_pick_attachments",
         {{S::Window, "", ""},
          {S::AppHandle, "appHandle", ""},
          {S::State, "registry", "AgentAttachmentRegistry"},
          {S::State, "dbState", "DbState"}},
         F::Error},
        {"auth_start_login", {{S::AppHandle, "app", ""}, {S::State, "state", "AuthState"}}, F::Text},
        {"keychain_set_secret",
         {{S::State, "state", "KeychainState"}, {S::Json, "key", ""}, {S::Json, "secret", ""}},
         F::Text},
        {"keychain_delete_secret", {{S::State, "state", "KeychainState"}, {S::Json, "key", ""}}, F::Text},
        {"set_current_window_focus", {{S::Window, "", ""}}, F::None},
        {"set_current_webview_focus", {{S::Webview, "", ""}}, F::None},
        {"set_window_focus", {{S::AppHandle, "appHandle", ""}, {S::Json, "label", ""}}, F::None},
        {"create_tooltip",
         {{S::AppHandle, "appHandle", ""},
          {S::Window, "", ""},
          {S::Json, "x", ""},
          {S::Json, "y", ""},
          {S::Json, "text", ""},
          {S::OptionalJson, "position", ""}},
         F::Error},
        {"delete_tooltip", {{S::AppHandle, "appHandle", ""}, {S::Json, "tooltip", ""}}, F::Error},
        // The body never fails: a skipped or failed capture answers an empty binary body.
        {"make_screenshot",
         {{S::AppHandle, "appHandle", ""},
          {S::Window, "", ""},
          {S::Json, "appId", ""},
          {S::Json, "captureId", ""},
          {S::Json, "cropX", ""},
          {S::Json, "cropY", ""},
          {S::Json, "cropWidth", ""},
          {S::Json, "cropHeight", ""}},
         std::nullopt},
        {"switch_context_cef_profile",
         {{S::State, "state", "DbState"}, {S::Json, "contextId", ""}, {S::Json, "cefProfileId", ""}},
         F::Text},
        {"switch_context_profile", {{S::Json, "contextId", ""}, {S::Json, "profileId", ""}}, F::None},
        {"close_context_tabs", {{S::Json, "contextId", ""}}, F::None},
        {"clipboard_read", {{S::State, "state", "ClipboardState"}}, F::Error},
        {"clipboard_write",
         {{S::State, "state", "CanvasClipboardState"},
          {S::State, "clipboard", "ClipboardState"},
          {S::AppHandle, "app", ""},
          {S::Json, "payload", ""}},
         F::Error},
        {"canvas_clipboard_write",
         {{S::State, "state", "CanvasClipboardState"},
          {S::State, "clipboard", "ClipboardState"},
          {S::State, "db", "DbState"},
          {S::AppHandle, "app", ""},
          {S::Json, "args", ""}},
         F::Error},
        {"canvas_pending_cut_get",
         {{S::State, "state", "CanvasClipboardState"},
          {S::State, "clipboard", "ClipboardState"},
          {S::State, "db", "DbState"},
          {S::AppHandle, "app", ""}},
         F::Error},
        {"canvas_clipboard_paste",
         {{S::State, "state", "CanvasClipboardState"},
          {S::State, "clipboard", "ClipboardState"},
          {S::State, "db", "DbState"},
          {S::AppHandle, "app", ""},
          {S::Json, "args", ""}},
         F::Error},
        {"canvas_clipboard_read",
         {{S::State, "state", "CanvasClipboardState"},
          {S::State, "clipboard", "ClipboardState"},
          {S::State, "db", "DbState"},
          {S::AppHandle, "app", ""}},
         F::Error},
        {"canvas_pending_cut_cancel",
         {{S::State, "state", "CanvasClipboardState"}, {S::AppHandle, "app", ""}, {S::Json, "operationId", ""}},
         F::None},
        {"enable_wifi", {}, F::Error},
        {"list_wifi", {}, F::Error},
        {"list_privacy_permissions", {}, F::None},
        {"get_wifi_signal", {}, F::Error},
        {"connect_wifi", {{S::Json, "ssid", ""}, {S::OptionalJson, "password", ""}}, F::Error},
        {"disable_wifi", {}, F::Error},
        {"disconnect_wifi", {{S::Json, "ssid", ""}}, F::Error},
        {"check_update", {{S::Webview, "", ""}}, std::nullopt},
        {"agent_ask_for_chat",
         {{S::Window, "", ""},
          {S::State, "runtime", "AgentRuntime"},
          {S::State, "bridge", "AgentBridge"},
          {S::State, "dbState", "DbState"},
          {S::State, "attachmentRegistry", "AgentAttachmentRegistry"},
          {S::Json, "agentId", ""},
          {S::Json, "chatId", ""},
          {S::Json, "prompt", ""},
          {S::Json, "history", ""},
          {S::Json, "attachments", ""}},
         std::nullopt},
        {"auth_init", {{S::State, "state", "AuthState"}, {S::State, "dbState", "DbState"}}, std::nullopt},
        {"auth_logout",
         {{S::AppHandle, "app", ""}, {S::State, "state", "AuthState"}, {S::State, "dbState", "DbState"}},
         std::nullopt},
        {"auth_refresh", {{S::State, "state", "AuthState"}, {S::State, "dbState", "DbState"}}, std::nullopt},
    };
    return arms;
}

std::string describe(S source, std::string_view key, std::string_view state_type) {
    static constexpr std::string_view names[] = {"app handle", "webview",  "window",
                                                 "state",      "argument", "optional argument"};
    std::string text(names[static_cast<int>(source)]);
    if (source != S::Window && source != S::Webview)
        text += " \"" + std::string(key) + "\"";
    if (source == S::State)
        text += " " + std::string(state_type);
    return text;
}

class ArmTable : public ::testing::TestWithParam<ExpectedArm> {};

TEST_P(ArmTable, ParametersInReadingOrderAndFailureForm) {
    const auto &arm = GetParam();
    const auto *entry = find_command(arm.command);
    ASSERT_NE(entry, nullptr) << "no row";
    EXPECT_EQ(entry->kind, Kind::Async);
    std::vector<std::string> expected, actual;
    for (const auto &p : arm.params)
        expected.push_back(describe(p.source, p.key, p.state_type));
    for (const auto &p : entry->params)
        actual.push_back(describe(p.source, p.key, p.state_type));
    EXPECT_EQ(actual, expected);
    if (arm.failure) {
        EXPECT_EQ(static_cast<int>(entry->failure), static_cast<int>(*arm.failure));
    }
}

INSTANTIATE_TEST_SUITE_P(Arms, ArmTable, ::testing::ValuesIn(expected_arms()),
                         [](const ::testing::TestParamInfo<ExpectedArm> &info) {
                             return std::string(info.param.command);
                         });

TEST(ArmTableCoverage, EveryAsynchronousRowHasItsArmHere) {
    std::set<std::string_view> listed;
    for (const auto &arm : expected_arms())
        EXPECT_TRUE(listed.insert(arm.command).second) << arm.command;
    for (const auto &entry : command_table())
        if (entry.kind == Kind::Async) {
            EXPECT_TRUE(listed.contains(entry.name)) << entry.name;
        }
}

} // namespace
} // namespace merivane::commands
