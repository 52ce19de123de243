#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "commands/bindings.hpp"
#include "commands/command_catalogue.hpp"
#include "commands/command_table.hpp"
#include "commands/event_catalogue.hpp"
#include "support/catalogue/builtins.hpp"
#include "types/args/mutation_context.hpp"
#include "types/args/script_inputs.hpp"
#include "types/command_results.hpp"
#include "types/events/event_payloads.hpp"

namespace merivane::commands {
namespace {

using catalogue::Kind;
using catalogue::TypeCatalogue;
using catalogue::TypeDescription;

// A compact form of a description: text, str (the bare primitive), path, bool, i32, u64, usize,
// ?X (nullable), [X] (list), chan<X>, T!E (result wrapper), () (nothing), a named type by name,
// any (opaque), - (no result).
std::string form(const TypeDescription& d) {
    switch (d.kind) {
    case Kind::Primitive: return std::string(catalogue::primitive_name(d.primitive));
    case Kind::Nullable: return "?" + form(d.children[0]);
    case Kind::Tuple: return d.children.empty() ? "()" : "tuple";
    case Kind::Opaque: return "any";
    case Kind::Reference: {
        const auto& ref = d.ref();
        auto arg = [&](std::string_view name) {
            for (const auto& a : ref.arguments)
                if (a.name == name) return form(a.type);
            return std::string("?missing");
        };
        if (ref.identity == catalogue::builtin::text_identity) return "text";
        if (ref.identity == catalogue::builtin::path_identity) return "path";
        if (ref.identity == catalogue::builtin::list_identity) return "[" + arg("T") + "]";
        if (ref.identity == catalogue::builtin::result_identity) return arg("T") + "!" + arg("E");
        if (ref.identity == catalogue::builtin::channel_identity) return "chan<" + arg("TSend") + ">";
        return ref.identity.str().substr(ref.identity.str().rfind("::") + 2);
    }
    default: return std::string(catalogue::kind_name(d.kind));
    }
}

struct Row {
    int position;
    std::string_view name;
    bool is_async;
    std::string_view args;    // "name:form;name:form"
    std::string_view result;  // form, or "-" when the command declares none
};

// The listed commands in catalogue order, as the typed bindings must see them.
const Row kRows[] = {
    {1, "is_performance_overlay_enabled", false, "", "bool"},
    {2, "analytics_capture", false, "event:AnalyticsEvent", "-"},
    {3, "analytics_set_telegram_status", false, "status:MessengerAuthStatus", "-"},
    {4, "auth_cancel_login", false, "input:AuthCancelLoginInput", "AuthCommandOutput"},
    {5, "auth_get_session", false, "", "AuthCommandOutput"},
    {6, "auth_init", true, "", "AuthCommandOutput!text"},
    {7, "auth_logout", true, "", "AuthCommandOutput!text"},
    {8, "auth_refresh", true, "", "AuthCommandOutput!text"},
    {9, "auth_start_login", true, "", "AuthStartLoginOutput!text"},
    {10, "keychain_set_secret", true, "key:text;secret:[u8]", "()!text"},
    {11, "keychain_delete_secret", true, "key:text", "()!text"},
    {12, "agent_bridge_resolve", false, "request_id:text;result:AgentBridgeCommandResult", "()!Error"},
    {13, "db_execute_mutation", true, "input:ExecuteMutationInput", "()!text"},
    {14, "db_query_canvas_app_previews_by_context", true, "input:CanvasAppPreviewsByContextInput", "CanvasAppPreviewsByContextOutput!text"},
    {15, "db_query_global_search", true, "input:DbGlobalSearchInput", "DbGlobalSearchOutput!text"},
    {16, "db_query_file_browser_sort_preferences", true, "", "[FileBrowserSortPreference]!text"},
    {17, "db_query_last_search_history_entries", true, "context_id:text", "[SearchHistoryEntry]!text"},
    {18, "db_query_canvas_app_usage_stats", true, "context_id:text", "CanvasAppUsageStatsResult!text"},
    {19, "db_remove_cef_profile_with_cleanup", true, "profile_id:text", "()!text"},
    {20, "db_remove_context_with_cef_cleanup", true, "context_id:text", "()!text"},
    {21, "db_subscribe_pool_changes", true, "input:SubscribePoolChangesInput", "SubscribePoolChangesOutput!text"},
    {22, "db_subscribe_pool_snapshot", true, "input:SubscribePoolSnapshotInput", "SubscribePoolSnapshotOutput!text"},
    {23, "get_db_embedded_status", true, "", "DbEmbeddedStatus!text"},
    {24, "probe_db_embedded", true, "", "DbEmbeddedProbe!text"},
    {25, "get_app_locale", false, "", "AppLocale"},
    {26, "clipboard_read", true, "", "ClipboardPayload!Error"},
    {27, "clipboard_write", true, "payload:ClipboardPayload", "()!Error"},
    {28, "canvas_clipboard_write", true, "args:CanvasClipboardWriteArgs", "bool!Error"},
    {29, "canvas_pending_cut_get", true, "", "CanvasPendingCutChangedEvent!Error"},
    {30, "canvas_clipboard_paste", true, "args:CanvasClipboardPasteArgs", "CanvasClipboardApplyOutcome!Error"},
    {31, "canvas_clipboard_read", true, "", "CanvasClipboardRead!Error"},
    {32, "canvas_pending_cut_cancel", true, "operation_id:text", "()!Error"},
    {33, "get_keyboard_layout", false, "", "KeyboardLayout!Error"},
    {34, "get_modifier_state", false, "key:ModifierKey", "ModifierKeyState"},
    {35, "get_wifi_signal", true, "", "Network!Error"},
    {36, "connect_wifi", true, "ssid:text;password:?text", "WifiConnectionResult!Error"},
    {37, "disable_wifi", true, "", "WifiStatusResult!Error"},
    {38, "disconnect_wifi", true, "ssid:text", "WifiConnectionResult!Error"},
    {39, "enable_wifi", true, "", "WifiStatusResult!Error"},
    {40, "list_wifi", true, "", "[ScannedWifiNetwork]!Error"},
    {41, "get_battery_status", false, "", "EnergySource!Error"},
    {42, "list_privacy_permissions", true, "", "[PrivacyPermission]"},
    {43, "open_privacy_settings", false, "kind:PrivacyPermissionKind", "()!Error"},
    {44, "privacy_permission_for_path", false, "path:path", "?PrivacyPermissionKind"},
    {45, "set_current_window_focus", true, "", "-"},
    {46, "set_current_webview_focus", true, "", "-"},
    {47, "set_window_focus", true, "label:text", "-"},
    {48, "create_tooltip", true, "x:i32;y:i32;text:text;position:?TooltipPosition", "Tooltip!Error"},
    {49, "delete_tooltip", true, "tooltip:Tooltip", "()!Error"},
    {50, "get_link_target", false, "absolute_path:text", "LinkTargetResult!Error"},
    {51, "get_icon_for_file", false, "path:text", "[Icon]!Error"},
    {52, "get_icon_for_app", false, "path:text", "[Icon]!Error"},
    {53, "get_app_for_path", false, "path:text", "text!Error"},
    {54, "search_file_browser", false, "root_str:text;search_string:str;max_depth:?usize;filter:[text]", "SearchEventData!Error"},
    {55, "stop_search_file_browser", false, "root_str:?text;search_string:?text", "SearchEventData!Error"},
    {56, "create_browser_tab", false, "id:str;url:str;profile_id:text;context_id:?text;rect:Rect;scroll_pos:ScrollPoint;user_agent:?text;attach_to:?text;scripts:?[TabScript];position_anchor:?BrowserPositionAnchor", "bool"},
    {57, "switch_context_cef_profile", true, "context_id:text;cef_profile_id:text", "[CloseBrowserTabResult]!text"},
    {58, "switch_context_profile", true, "context_id:text;profile_id:text", "[CloseBrowserTabResult]"},
    {59, "close_context_tabs", true, "context_id:text", "[CloseBrowserTabResult]"},
    {60, "open_browser_tab", false, "id:text", "-"},
    {61, "hide_browser_tab", false, "id:text", "-"},
    {62, "close_browser_tab", false, "id:text", "ScrollPoint!Error"},
    {63, "close_browser_tabs", false, "ids:[text]", "[CloseBrowserTabResult]!Error"},
    {64, "hide_browser_tabs", false, "ids:[text]", "[CloseBrowserTabResult]!Error"},
    {65, "get_tabs_in_memory", false, "", "[text]"},
    {66, "format_browser_urls", true, "urls:[text]", "?[?BrowserUrlPresentation]"},
    {67, "reload_page", false, "id:text", "-"},
    {68, "go_back_page", false, "id:text", "-"},
    {69, "go_forward_page", false, "id:text", "-"},
    {70, "set_browser_rect", false, "id:text;x:i32;y:i32;width:i32;height:i32;position_anchor:?BrowserPositionAnchor", "-"},
    {71, "stop_load_page", false, "id:text", "-"},
    {72, "edit_browser_link", false, "id:text;new_url:text", "-"},
    {73, "execute_browser_script", false, "input:ScriptInputs", "()!Error"},
    {74, "frontend_ready", false, "startup_succeeded:bool", "-"},
    {75, "list_extensions", true, "", "[ExtensionInfo]"},
    {76, "get_extension", true, "id:text", "?ExtensionInfo"},
    {77, "set_extension_enabled", true, "id:text;enabled:bool", "ExtensionOpStatus"},
    {78, "uninstall_extension", true, "id:text", "ExtensionOpStatus"},
    {79, "show_extension_popup", true, "browser_id:text;ext_id:text;x:i32;y:i32;width:i32;height:i32", "i32"},
    {80, "click_extension_action", true, "browser_id:text;ext_id:text;x:i32;y:i32;width:i32;height:i32", "ExtensionActionResult"},
    {81, "get_extension_action_icon", true, "browser_id:text;ext_id:text", "?text"},
    {82, "get_extension_action_badge", true, "browser_id:text;ext_id:text", "?ExtensionActionBadge"},
    {83, "get_extension_action_context_menu", true, "browser_id:text;ext_id:text", "[ExtensionMenuItem]"},
    {84, "execute_extension_action_context_menu", true, "browser_id:text;ext_id:text;item_id:text", "bool"},
    {85, "close_extension_popup", false, "browser_id:text;ext_id:text", "-"},
    {86, "close_all_extension_popups", false, "browser_id:text", "-"},
    {87, "list_site_permissions", true, "id:text", "[SitePermission]"},
    {88, "set_site_permission", true, "id:text;key:text;value:SitePermissionValue", "bool"},
    {89, "reset_site_permissions", true, "id:text", "bool"},
    {90, "new_download", false, "url:text;context_id:text;profile_id:text", "-"},
    {91, "stop_download", false, "id:text", "-"},
    {92, "pause_download", false, "id:text", "-"},
    {93, "resume_download", false, "id:text", "-"},
    {94, "cancel_all_downloads", false, "", "usize"},
    {95, "has_active_downloads", false, "", "bool"},
    {96, "get_all_passwords", true, "", "[PasswordEntryData]!Error"},
    {97, "add_password_entry", true, "url:text;username:text;password:text;note:text", "PasswordOperationResult"},
    {98, "update_password_entry", true, "url:text;username:text;password:text;note:text", "PasswordOperationResult"},
    {99, "remove_password_entry", true, "url:text;username:text", "PasswordOperationResult"},
    {100, "pick_and_import_passwords_csv", true, "", "?EventPasswordImportComplete!Error"},
    {101, "resolve_password_import_conflicts", true, "action:ImportConflictAction;indices:?[i32]", "bool"},
    {102, "reboot", false, "", "()!Error"},
    {103, "shutdown", false, "", "()!Error"},
    {104, "sleep", false, "hibernate:bool", "()!Error"},
    {105, "set_display_mode", false, "mode:AppDisplayMode", "-"},
    {106, "list_notifications", false, "", "[NotificationEnvelope]"},
    {107, "dismiss_notifications", false, "ids:[text]", "-"},
    {108, "take_launch_notification_route", false, "", "?NotificationRoute"},
    {109, "set_notification_templates", false, "templates:NotificationTemplates", "-"},
    {110, "get_audio_state_command", false, "", "AudioState!Error"},
    {111, "set_volume_command", false, "volume_percent:u32", "()!Error"},
    {112, "set_mute_command", false, "mute:bool", "()!Error"},
    {113, "disable_window_transitions", false, "label:text", "-"},
    {114, "raise_window_level", true, "label:text", "-"},
    {115, "reveal_main_window", true, "", "-"},
    {116, "show_window_without_focus", false, "label:text", "-"},
    {117, "attach_window_to_parent", true, "label:text;parent_label:text;layer:i32", "-"},
    {118, "detach_window_from_parent", true, "label:text", "-"},
    {119, "present_attached_window", true, "label:text;parent_label:text;layer:i32;bounds:AttachedWindowBounds", "()!text"},
    {120, "conceal_attached_window", true, "label:text", "()!text"},
    {121, "get_active_window_label", true, "", "?text!text"},
    {122, "fold_main_window", true, "", "()!Error"},
    {123, "set_mute_browser", false, "id:text;mute:bool", "-"},
    {124, "is_mute", true, "id:text", "bool!Error"},
    {125, "get_disks", false, "", "DiskList!Error"},
    {126, "get_browser_link", false, "id:str", "?text"},
    {127, "get_files_metadata", true, "folder_path:path", "FilesMetadata!Error"},
    {128, "get_folder_size", true, "absolute_path:path", "u64!Error"},
    {129, "list_tree_children", true, "folder_path:path;limit:?usize", "[TreeFolderMetadata]!Error"},
    {130, "path_entry_exists", true, "absolute_path:path", "bool!Error"},
    {131, "start_copy_job", true, "request:CopyJobRequest;on_update:chan<CopyJobUpdate>", "text!text"},
    {132, "cancel_copy_job", true, "job_id:text", "bool"},
    {133, "replace_move_path", true, "request:ReplaceMovePathRequest", "ReplaceMovePathResult"},
    {134, "get_update_state", false, "", "AppUpdateState!UpdateError"},
    {135, "check_update", true, "", "()!UpdateError"},
    {136, "download_update", false, "", "()!UpdateError"},
    {137, "cancel_update_download", false, "", "()!UpdateError"},
    {138, "apply_update_and_restart", true, "", "()!UpdateError"},
    {139, "confirm_update_reboot", true, "", "()!UpdateError"},
    {140, "get_crash_dumps_enabled", false, "", "bool"},
    {141, "set_crash_dumps_enabled", true, "enabled:bool", "bool!CrashDumpsError"},
    {142, "request_app_exit", false, "confirm:bool;exit_code:?i32", "-"},
    {143, "confirm_app_exit", false, "confirmed:bool", "-"},
    {144, "confirm_app_exit_prepared", false, "request_id:u64;succeeded:bool", "-"},
    {145, "sync_active_context", false, "transition:ActiveContextTransition", "-"},
    {146, "retire_context_file_sync", true, "context_id:text", "()!text"},
    {147, "agent_ask", true, "prompt:text", "text!Error"},
    {148, "agent_ask_for_chat", true, "agent_id:text;chat_id:text;prompt:text;history:[AgentChatHistoryMessage];attachments:[text]", "text!Error"},
    {149, "agent_list_provider_models", true, "agent_id:text", "[AgentProviderModel]!Error"},
    {150, "agent_pick_attachments", true, "", "[AgentAttachmentPick]!Error"},
    {151, "agent_register_attachment_paths", false, "paths:[text]", "[AgentAttachmentPick]!Error"},
};

// Commands whose result names a record that is not described yet: their result form is not
// compared until it is.
const std::set<std::string_view> kUndescribedResults = {};
const std::set<std::string_view> kUndescribedArguments = {"analytics_capture"};

class CommandCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        auto list = command_type_list(types);
        ASSERT_TRUE(list.has_value()) << list.error().render();
        commands = std::move(*list);
    }
    TypeCatalogue types;
    std::vector<catalogue::CommandDescription> commands;
};

TEST_F(CommandCatalogue, ListsTheCommandsInOrderWithTheirKindsArgumentsAndResults) {
    ASSERT_EQ(commands.size(), std::size(kRows));
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const auto& c = commands[i];
        const Row& row = kRows[i];
        ASSERT_EQ(c.name, row.name) << "position " << row.position;
        EXPECT_EQ(c.is_async, row.is_async) << c.name;
        std::string args;
        for (const auto& [name, type] : c.arguments) args += (args.empty() ? "" : ";") + name + ":" + form(type);
        if (!kUndescribedArguments.contains(row.name)) EXPECT_EQ(args, row.args) << c.name;
        std::string result = c.result ? form(*c.result) : "-";
        if (kUndescribedResults.contains(row.name)) EXPECT_EQ(result == "-", row.result == "-") << c.name;
        else EXPECT_EQ(result, row.result) << c.name;
        EXPECT_FALSE(c.deprecation.has_value());
    }
}

TEST_F(CommandCatalogue, LeavesOutTheSixteenAndKeepsEveryListedCommandInTheTable) {
    std::set<std::string_view> listed;
    for (const auto& c : commands) listed.insert(c.name);
    std::size_t left = 0;
    for (const auto& entry : command_table()) {
        if (listed.contains(entry.name)) continue;
        ++left;
        EXPECT_TRUE(entry.name.find("native") != std::string_view::npos || entry.name == "make_screenshot" ||
                    entry.name == "agent_bridge_reject" || entry.name == "get_os_application_list" ||
                    entry.name == "enumerate_os_windows")
            << entry.name;
    }
    EXPECT_EQ(left, 16u);
    for (const auto& c : commands) EXPECT_NE(find_command(c.name), nullptr) << c.name;
}

TEST_F(CommandCatalogue, DocCommentsKeepTheirBlanksAndEmptyLines) {
    auto doc = [&](std::string_view name) {
        for (const auto& c : commands)
            if (c.name == name) return c.doc;
        return std::string("?missing");
    };
    std::size_t documented = std::count_if(commands.begin(), commands.end(), [](const auto& c) { return !c.doc.empty(); });
    EXPECT_EQ(documented, 26u);
    EXPECT_EQ(doc("sleep"),
              " Перевести систему в спящий режим.\n\n - `hibernate = false` — обычный \"сон\" (Suspend).\n"
              " - `hibernate = true` — гибернация (Hibernate).");
    EXPECT_EQ(doc("show_window_without_focus"), " Показывает окно, не отдавая ему фокус");
    EXPECT_EQ(doc("clipboard_read"), " Читает текст и JSON канваса.");
    EXPECT_EQ(doc("set_crash_dumps_enabled").find("\n\n"), doc("set_crash_dumps_enabled").find('\n'));
    EXPECT_NE(doc("agent_register_attachment_paths").find("холст.\n\n Регистрируем"), std::string::npos);
    for (auto name : {"take_launch_notification_route", "show_window_without_focus", "reveal_main_window",
                      "get_active_window_label"})
        EXPECT_FALSE(doc(name).ends_with(".")) << name;
    EXPECT_EQ(doc("get_app_locale"), "");
}

TEST_F(CommandCatalogue, OneResultAndOneJsonResultEntryAndASecondBuildAddsNothing) {
    ASSERT_TRUE(event_type_list(types).has_value());
    auto count = [&](std::string_view name) {
        return std::count_if(types.entries().begin(), types.entries().end(),
                             [&](const auto& e) { return e.named.name == name; });
    };
    EXPECT_EQ(count("Result"), 1);
    EXPECT_EQ(count("JsonResult"), 1);
    std::set<std::string> identities;
    for (const auto& e : types.entries()) EXPECT_TRUE(identities.insert(e.identity).second) << e.identity;

    std::size_t before = types.size();
    auto again = command_type_list(types);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, commands);
    EXPECT_EQ(types.size(), before);
}

TEST(EventCatalogue, DiskChangeEventRegistersItsFiveEntries) {
    TypeCatalogue types;
    auto event = wire::describe<types::events::DiskChangeEvent>(types);
    ASSERT_TRUE(event.has_value()) << event.error().render();
    std::set<std::string> names;
    for (const auto& e : types.entries())
        if (!e.identity.starts_with("builtin::")) names.insert(e.named.name);
    EXPECT_EQ(names, (std::set<std::string>{"DiskChangeEvent", "JsonResult", "DiskList", "Disk", "Error"}));
    EXPECT_EQ(event->ref().identity, "merivane_lib::types::disk::DiskChangeEvent");
    const auto* disk_change = types.find(event->ref().identity);
    ASSERT_NE(disk_change, nullptr);
    const auto& payload = disk_change->structure->fields;
    EXPECT_EQ(payload.form, catalogue::FieldsForm::Unnamed);
    EXPECT_EQ(form(payload.fields.at(0).described()), "JsonResult");
    EXPECT_EQ(payload.fields[0].described().ref().arguments.at(0).name, "T");
    EXPECT_EQ(form(payload.fields[0].described().ref().arguments.at(0).type), "DiskList");
    EXPECT_EQ(form(payload.fields[0].described().ref().arguments.at(1).type), "Error");

    const auto* disk = types.find("merivane_lib::types::disk::Disk");
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->location.file, "src/types/disk");
    EXPECT_TRUE(disk->structure->attributes.empty());
}

// The icon record and the messenger probe's request set, as their descriptors give them.
TEST(EventCatalogue, IconThemeAndProbeRequestCarryTheirWireRules) {
    TypeCatalogue types;
    ASSERT_TRUE(wire::describe<std::vector<types::Icon>>(types).has_value());
    ASSERT_TRUE(wire::describe<types::args::TelegramProbeRequest>(types).has_value());
    auto find = [&](std::string_view identity) -> const catalogue::NamedTypeDescription& {
        const auto* n = types.find(identity);
        if (!n) throw std::runtime_error(std::string(identity));
        return *n;
    };
    auto rule = [](const catalogue::AttributeMap& a, std::string_view key) {
        const auto* v = a.find(key);
        return v ? std::get<std::string>(*v) : std::string("-");
    };
    const auto& icon = find("merivane_lib::types::get_icon_and_app_from_file::Icon");
    EXPECT_EQ(rule(icon.structure->attributes, catalogue::attr::rename_all_on_read), "camelCase");
    EXPECT_EQ(form(icon.structure->fields.fields[1].described()), "u32");

    const auto& theme = find("merivane_lib::plugins::browser::scripts::telegram::TelegramTheme");
    EXPECT_EQ(rule(theme.structure->attributes, catalogue::attr::rename_all_on_write), "lowercase");

    const auto& probe = find("merivane_lib::plugins::browser::scripts::telegram::TelegramProbeRequest");
    EXPECT_TRUE(probe.doc.starts_with(" Типизированный набор запросов к telegram-пробе (`globalThis.guardedRequest`).\n"));
    EXPECT_TRUE(probe.doc.ends_with("\n ограничивается этим списком операций."));
    EXPECT_EQ(rule(probe.structure->attributes, catalogue::attr::tag), "type");
    std::vector<std::string> with_rule;
    for (const auto& v : probe.structure->variants)
        if (rule(v.attributes, catalogue::attr::rename_all_on_read) == "camelCase") with_rule.push_back(v.name);
    EXPECT_EQ(with_rule, (std::vector<std::string>{"OpenChat", "GetAvatar", "SetLang"}));
    EXPECT_EQ(probe.structure->variants.size(), 12u);
    EXPECT_EQ(wire::to_text(types::args::TelegramProbeRequest(types::args::TelegramThemeChoice{types::TelegramTheme::Night})),
              R"({"type":"setTheme","theme":"night"})");
}

TEST(EventCatalogue, EmptyPayloadsTakeTheirOwnForms) {
    TypeCatalogue types;
    auto events = event_type_list(types);
    ASSERT_TRUE(events.has_value());
    EXPECT_EQ(events->size(), event_list().size());
    auto structure = [&](std::string_view name) -> const TypeDescription& {
        for (const auto& e : types.entries())
            if (e.named.name == name) return *e.named.structure;
        throw std::runtime_error(std::string(name));
    };
    EXPECT_EQ(structure("FoldWindowEvent").fields.form, catalogue::FieldsForm::Unnamed);
    EXPECT_TRUE(structure("FoldWindowEvent").fields.fields.empty());
    EXPECT_EQ(structure("AppExitConfirmRequested").fields.form, catalogue::FieldsForm::Unit);
    ASSERT_TRUE(wire::describe<types::args::EmptyMutationArgs>(types).has_value());
    EXPECT_EQ(structure("EmptyMutationArgs").fields.form, catalogue::FieldsForm::Named);
    EXPECT_TRUE(structure("EmptyMutationArgs").fields.fields.empty());
}

} // namespace
} // namespace merivane::commands
