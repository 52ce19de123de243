#include <gtest/gtest.h>

#include "commands/command_wrapper.hpp"
#include "commands/rows/all_rows.hpp"
#include "mutation_input_reader.hpp"  // the input's reader, compiled in the commands library
#include "support/json/sorted_tape_source.hpp"
#include "types/agent/agent_command_records.hpp"
#include "types/agent/agent_events.hpp"
#include "types/agent/agent_records.hpp"
#include "types/app_exit/app_exit_events.hpp"
#include "types/args/command_enums.hpp"
#include "types/args/db_live_value.hpp"
#include "types/args/execute_mutation_input.hpp"
#include "types/args/modifier_key.hpp"
#include "types/args/screen_geometry.hpp"
#include "types/args/script_inputs.hpp"
#include "types/args/scroll_payload.hpp"
#include "types/auth/auth_command_records.hpp"
#include "types/auth/auth_events.hpp"
#include "types/auth/auth_records.hpp"
#include "types/browser/browser_command_records.hpp"
#include "types/browser/browser_events.hpp"
#include "types/browser/browser_records.hpp"
#include "types/canvas_clipboard/canvas_clipboard_command_records.hpp"
#include "types/canvas_clipboard/canvas_clipboard_events.hpp"
#include "types/clipboard/clipboard_command_records.hpp"
#include "types/db/db_command_records.hpp"
#include "types/db/db_events.hpp"
#include "types/facilities/facilities_command_records.hpp"
#include "types/facilities/facilities_events.hpp"
#include "types/files/files_command_records.hpp"
#include "types/files/files_events.hpp"
#include "types/json_result.hpp"
#include "types/notifications/notifications_command_records.hpp"
#include "types/notifications/notifications_events.hpp"
#include "types/shared_enums.hpp"
#include "types/system_records.hpp"
#include "types/window/window_command_records.hpp"
#include "types/window/window_events.hpp"
#include "types/wire_path.hpp"

namespace merivane::commands {
namespace {

// Reads a parsed argument into T, then writes the value back: "ok <written value>" or the
// reader's message. One instantiation per argument type, whichever rows share it.
template <class T>
std::string read_from_tape(const wire::Tape& tape) {
    T value{};
    auto read = wire::read_into(wire::SortedTapeSource(tape, 0), value);
    return read ? "ok " + result_text(value) : read.error().render();
}

using TapeReader = std::string (*)(const wire::Tape&);

// The reader of a parameter when its key is `key`. Channels and unread JSON values have no wire
// reader of their own; types read by the area that registers the body are read in its tests.
template <class P>
TapeReader reader_for(const P& p, std::string_view key) {
    if constexpr (requires { typename P::arg_type; }) {
        using T = typename P::arg_type;
        if constexpr (!std::is_same_v<T, PageChannel> && !is_unread_json<T> && !read_by_body_area<T>) {
            if (p.key == key) return &read_from_tape<T>;
        }
    }
    return nullptr;
}

// The reader of argument `key` among a row's parameters (the last of that key), or none. One
// instantiation per parameter list, whichever rows share it.
template <class... P>
TapeReader reader_among(const std::tuple<P...>& params, std::string_view key) {
    return std::apply(
        [key](const P&... p) {
            const TapeReader readers[] = {reader_for(p, key)..., nullptr};
            TapeReader found = nullptr;
            for (auto reader : readers)
                if (reader) found = reader;
            return found;
        },
        params);
}

// Reads `text` the way the wrapper decodes argument `key` of `command` into the row's C++ type,
// then writes the value back: "ok <written value>" or the reader's message.
std::string read_as(std::string_view command, std::string_view key, std::string_view text) {
    TapeReader reader = nullptr;
    rows::for_each_row([&](const auto& row) {
        if (row.name != command) return;
        if (auto found = reader_among(row.params, key)) reader = found;
    });
    if (!reader) return "<no such argument>";
    wire::Tape tape(text);
    if (tape.has_syntax_error()) return "<bad test json>";
    return reader(tape);
}

struct Case {
    std::string_view command;
    std::string_view key;
    std::string_view input;
    std::string_view expected;  // "ok <json>" or the failure text
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.command << " " << c.key << " " << c.input; }

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return std::string(info.param.command) + "_" + std::to_string(info.index);
}

class ArgumentReaders : public ::testing::TestWithParam<Case> {};

TEST_P(ArgumentReaders, ReadOrRefuseWithTheReaderText) {
    const auto& c = GetParam();
    EXPECT_EQ(read_as(c.command, c.key, c.input), c.expected) << c.command << " " << c.key << " " << c.input;
}

const Case kEnumCases[] = {
    {"get_modifier_state", "key", R"("control")", R"(ok "control")"},
    {"get_modifier_state", "key", R"("alt")", R"(ok "alt")"},
    {"get_modifier_state", "key", R"({"shift":null})", R"(ok "shift")"},
    {"get_modifier_state", "key", R"("Control")", "unknown variant `Control`, expected one of `control`, `meta`, `shift`, `alt`"},
    {"get_modifier_state", "key", R"("ctrl")", "unknown variant `ctrl`, expected one of `control`, `meta`, `shift`, `alt`"},
    {"get_modifier_state", "key", R"("")", "unknown variant ``, expected one of `control`, `meta`, `shift`, `alt`"},
    {"get_modifier_state", "key", R"({"meta":null,"alt":null})", "invalid value: map, expected map with a single key"},
    {"get_modifier_state", "key", "5", "invalid type: integer `5`, expected string or map"},
    {"get_modifier_state", "key", "0", "invalid type: integer `0`, expected string or map"},
    {"resolve_password_import_conflicts", "action", R"("ReplaceAll")",
     "unknown variant `ReplaceAll`, expected one of `replace`, `replaceAll`, `skipAll`, `cancel`"},
    {"resolve_password_import_conflicts", "action", R"("skipAll")", R"(ok "skipAll")"},
    {"set_site_permission", "value", R"("Allow")", "unknown variant `Allow`, expected one of `allow`, `block`, `ask`"},
    {"set_site_permission", "value", R"({"allow":null})", R"(ok "allow")"},
    {"analytics_set_telegram_status", "status", R"("authorized")", R"(ok "authorized")"},
    {"open_privacy_settings", "kind", R"("filesAndFolders")", R"(ok "filesAndFolders")"},
};
INSTANTIATE_TEST_SUITE_P(Enums, ArgumentReaders, ::testing::ValuesIn(kEnumCases), case_name);

const Case kValueCases[] = {
    {"close_browser_tab", "id", "null", "invalid type: null, expected a string"},
    {"close_browser_tab", "id", R"("")", R"(ok "")"},
    {"close_browser_tabs", "ids", "[]", "ok []"},
    {"close_browser_tabs", "ids", R"(["a",1])", "invalid type: integer `1`, expected a string"},
    {"keychain_set_secret", "secret", "[0,255]", "ok [0,255]"},
    {"keychain_set_secret", "secret", "[]", "ok []"},
    {"keychain_set_secret", "secret", "[256]", "invalid value: integer `256`, expected u8"},
    {"keychain_set_secret", "secret", "[-1]", "invalid value: integer `-1`, expected u8"},
    {"create_browser_tab", "rect", R"({"x":1.5,"y":0,"width":1,"height":1})",
     "invalid type: floating point `1.5`, expected i32"},
    {"create_browser_tab", "rect", "[1,2,3]", "invalid length 3, expected struct Rect with 4 elements"},
    {"create_browser_tab", "rect", "[1,2,3,4,5]", "invalid length 5, expected fewer elements in array"},
    {"create_browser_tab", "rect", R"({"x":1,"y":2,"width":3,"height":4,"z":9})",
     R"(ok {"x":1,"y":2,"width":3,"height":4})"},
    {"present_attached_window", "bounds", R"({"x":1.5,"y":0,"width":2,"height":3})",
     R"(ok {"x":1.5,"y":0.0,"width":2.0,"height":3.0})"},
    {"start_copy_job", "request", R"(["a.txt","b.txt",true])",
     R"(ok {"sourcePath":"a.txt","destinationPath":"b.txt","replaceExisting":true})"},
    {"start_copy_job", "request", R"("a.txt")", R"(invalid type: string "a.txt", expected struct CopyJobRequest)"},
    {"start_copy_job", "request", R"({"sourcePath":"a","destinationPath":"b"})",
     R"(ok {"sourcePath":"a","destinationPath":"b","replaceExisting":false})"},
    {"start_copy_job", "request", R"({"sourcePath":"a","destinationPath":"b","replaceExisting":null})",
     "invalid type: null, expected a boolean"},
    {"start_copy_job", "request", R"({"destinationPath":"b"})", "missing field `sourcePath`"},
    {"start_copy_job", "request", R"({"destinationPath":1,"replaceExisting":2,"sourcePath":3})",
     "invalid type: integer `1`, expected path string"},
    {"start_copy_job", "request", R"({"sourcePath":7,"destinationPath":false})",
     "invalid type: boolean `false`, expected path string"},
    {"start_copy_job", "request", R"({"sourcePath":null,"destinationPath":"b"})",
     "invalid type: null, expected path string"},
    {"start_copy_job", "request", R"({"sourcePath":"","destinationPath":"rel/b"})",
     R"(ok {"sourcePath":"","destinationPath":"rel/b","replaceExisting":false})"},
    {"start_copy_job", "request", R"([1,"b"])", "invalid type: integer `1`, expected path string"},
    {"start_copy_job", "request", R"(["a"])", "invalid length 1, expected struct CopyJobRequest with 3 elements"},
    {"start_copy_job", "request", R"(["a","b",null])", "invalid type: null, expected a boolean"},
    {"start_copy_job", "request", R"(["a","b",true,1])", "invalid length 4, expected fewer elements in array"},
    {"replace_move_path", "request", R"({"destinationPath":"b","sourcePath":[]})",
     "invalid type: sequence, expected path string"},
    {"replace_move_path", "request", R"(["a"])",
     "invalid length 1, expected struct ReplaceMovePathRequest with 2 elements"},
    {"replace_move_path", "request", R"({"sourcePath":"a","destinationPath":"b","replaceExisting":true})",
     R"(ok {"sourcePath":"a","destinationPath":"b"})"},
    {"agent_ask_for_chat", "history", R"([["user","hi"]])", R"(ok [{"role":"user","content":"hi"}])"},
    {"agent_ask_for_chat", "history", R"([{"role":"user"}])", "missing field `content`"},
    {"agent_ask_for_chat", "history", R"([["user"]])",
     "invalid length 1, expected struct AgentChatHistoryMessage with 2 elements"},
};
INSTANTIATE_TEST_SUITE_P(Values, ArgumentReaders, ::testing::ValuesIn(kValueCases), case_name);

constexpr std::string_view kNote =
    R"({"kind":"note","id":"n1","position":{"x":1.0,"y":2.0},"scale":1.0,"content":"hi","color":"#FFFFFF"})";

const Case kInputCases[] = {
    {"db_subscribe_pool_snapshot", "input", R"({"name":"pool","other":[1]})", R"(ok {"name":"pool"})"},
    {"db_subscribe_pool_snapshot", "input", R"(["pool"])", R"(ok {"name":"pool"})"},
    {"db_subscribe_pool_snapshot", "input", "{}", "missing field `name`"},
    {"db_subscribe_pool_snapshot", "input", "5", "invalid type: integer `5`, expected struct SubscribePoolSnapshotInput"},
    {"db_subscribe_pool_changes", "input", R"({"name":"pool"})", R"(ok {"name":"pool","contextId":null})"},
    {"db_subscribe_pool_changes", "input", R"(["pool","c1"])", R"(ok {"name":"pool","contextId":"c1"})"},
    {"db_subscribe_pool_changes", "input", R"({"name":"pool","contextId":7})", "invalid type: integer `7`, expected a string"},
    {"db_query_canvas_app_previews_by_context", "input", R"({"contextId":"c","limit":null})",
     R"(ok {"contextId":"c","limit":null})"},
    {"db_query_canvas_app_previews_by_context", "input", R"({"contextId":"c","limit":-3})",
     R"(ok {"contextId":"c","limit":-3})"},
    {"db_query_canvas_app_previews_by_context", "input", R"({"contextId":"c","limit":1.5})",
     "invalid type: floating point `1.5`, expected i64"},
    {"db_query_canvas_app_previews_by_context", "input", R"({"contextId":"c","limit":9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64"},
    {"db_query_canvas_app_previews_by_context", "input", R"({"limit":1})", "missing field `contextId`"},
    {"canvas_clipboard_write", "args", R"({"members":[{"kind":"note","id":"n1"}],"cut":true})",
     R"(ok {"members":[{"kind":"note","id":"n1"}],"cut":true})"},
    {"canvas_clipboard_write", "args", R"({"cut":1,"members":[]})", "invalid type: integer `1`, expected a boolean"},
    {"canvas_clipboard_write", "args", R"({"members":[{"kind":"folder","id":"n1"}],"cut":true})",
     "unknown variant `folder`, expected one of `app`, `split`, `file`, `note`"},
    {"canvas_clipboard_write", "args", "{}", "missing field `members`"},
    {"canvas_clipboard_write", "args", R"({"members":[]})", "missing field `cut`"},
    {"db_query_global_search", "input", R"({"query":"q"})",
     R"(ok {"query":"q"})"},  // absent optional parts are left out when written
    {"db_query_global_search", "input", R"({"query":"q","filters":{},"limits":{"contexts":5},"maxTextLength":200})",
     R"(ok {"query":"q","filters":{},"limits":{"contexts":5},"maxTextLength":200})"},
    {"db_query_global_search", "input", R"({"query":"q","filters":{"kinds":["canvasNote"],"includeArchived":true}})",
     R"(ok {"query":"q","filters":{"kinds":["canvasNote"],"includeArchived":true}})"},
    {"db_query_global_search", "input", R"({"query":"q","filters":{"kinds":["note"]}})",
     "unknown variant `note`, expected one of `context`, `canvasApp`, `canvasSplit`, `canvasNote`, `messengerChat`"},
    {"db_query_global_search", "input", R"({"query":"q","limits":{"entities":-1}})",
     "invalid value: integer `-1`, expected u32"},
    {"db_query_global_search", "input", R"({"query":"q","maxTextLength":4294967296})",
     "invalid value: integer `4294967296`, expected u32"},
    {"db_query_global_search", "input", R"({"query":"q","maxTextLength":1.5})",
     "invalid type: floating point `1.5`, expected u32"},
    {"db_query_global_search", "input", R"({"filters":{}})", "missing field `query`"},
    {"sync_active_context", "transition", R"({"nextContextId":"c2","reason":"switchActive"})",
     R"(ok {"previousContextId":null,"nextContextId":"c2","reason":"switchActive"})"},
    {"sync_active_context", "transition", R"({"reason":"Leave"})",
     "unknown variant `Leave`, expected one of `setActive`, `switchActive`, `leave`, `remove`"},
    {"sync_active_context", "transition", R"({"previousContextId":"c1"})", "missing field `reason`"},
    {"set_notification_templates", "templates", R"({"messenger":{"reactionGeneric":"r"}})", "missing field `agent`"},
    {"set_notification_templates", "templates",
     R"({"messenger":{"reactionGeneric":"r"},"agent":{"replied":"x","ask":{"fileSearch":"a","fileRead":"b"}}})",
     "missing field `fileWrite`"},
    {"set_notification_templates", "templates", "[]", "invalid length 0, expected struct NotificationTemplates with 4 elements"},
    {"canvas_clipboard_paste", "args", "{}", "missing field `content`"},
    {"canvas_clipboard_paste", "args", R"({"scope":{"generation":-1}})", "invalid value: integer `-1`, expected u64"},
    {"canvas_clipboard_paste", "args", R"({"scope":{"generation":1.5}})", "invalid type: floating point `1.5`, expected u64"},
    {"canvas_clipboard_paste", "args", R"({"content":5})", "invalid type: integer `5`, expected struct CanvasClipboardContent"},
    {"canvas_clipboard_paste", "args", R"({"scope":"x"})", R"(invalid type: string "x", expected struct CanvasClipboardScope)"},
};
const Case kScriptCases[] = {
    {"execute_browser_script", "input", R"({"target":"telegram","request":{"type":"getMe"}})",
     R"(ok {"target":"telegram","request":{"type":"getMe"}})"},
    {"execute_browser_script", "input", R"({"target":"telegram","request":{"type":"getMe","ids":["1"]}})",
     R"(ok {"target":"telegram","request":{"type":"getMe"}})"},
    {"execute_browser_script", "input", R"({"target":"telegram","request":{"type":"getChats","ids":[]}})",
     R"(ok {"target":"telegram","request":{"type":"getChats","ids":[]}})"},
    {"execute_browser_script", "input", R"({"target":"telegram","request":{"type":"getChats"}})", "missing field `ids`"},
    {"execute_browser_script", "input", R"({"target":"telegram","request":{"type":"getChats","ids":["1",2]}})",
     "invalid type: integer `2`, expected a string"},
    {"execute_browser_script", "input", R"({"target":"telegram","request":{"type":"openChat","peerId":42}})",
     "invalid type: integer `42`, expected a string"},
    {"execute_browser_script", "input", R"({"target":"telegram","request":{"ids":["1"]}})", "missing field `type`"},
    {"execute_browser_script", "input", R"({"target":"telegram","request":{"type":"GetMe"}})",
     "unknown variant `GetMe`, expected one of `getMe`, `getAllChats`, `getChats`, `openChat`, `getAvatar`, "
     "`setTheme`, `setLang`, `online`, `offline`, `signOut`, `getConnection`, `reconnect`"},
    {"execute_browser_script", "input", R"({"target":"telegram","request":{"type":"setTheme","theme":"night"}})",
     R"(ok {"target":"telegram","request":{"type":"setTheme","theme":"night"}})"},
    {"execute_browser_script", "input", R"({"target":"telegram","request":{"type":"setTheme","theme":"dark"}})",
     "unknown variant `dark`, expected one of `day`, `night`, `system`"},
    {"execute_browser_script", "input", R"({"target":"telegram","request":{"type":"setTheme","theme":2}})",
     R"(ok {"target":"telegram","request":{"type":"setTheme","theme":"system"}})"},
    {"execute_browser_script", "input", R"({"target":"telegram","request":{"type":"setTheme","theme":3}})",
     "invalid value: integer `3`, expected variant index 0 <= i < 3"},
    {"execute_browser_script", "input", R"({"target":"telegram","request":{"type":0}})",
     R"(ok {"target":"telegram","request":{"type":"getMe"}})"},
    {"execute_browser_script", "input", R"({"target":"telegram","request":{"type":12}})",
     "invalid value: integer `12`, expected variant index 0 <= i < 12"},
    {"execute_browser_script", "input", R"({"target":"telegram","request":["getAvatar","100"]})",
     R"(ok {"target":"telegram","request":{"type":"getAvatar","peerId":"100"}})"},
    {"execute_browser_script", "input", R"({"target":"telegram","request":["getAvatar"]})",
     "invalid length 0, expected struct variant TelegramProbeRequest::GetAvatar with 1 element"},
    {"execute_browser_script", "input", R"({"target":"telegram","request":[]})", "missing field `type`"},
    {"execute_browser_script", "input", R"(["telegram",{"type":"signOut"}])",
     R"(ok {"target":"telegram","request":{"type":"signOut"}})"},
    {"execute_browser_script", "input", R"({"target":"whatsapp","request":{"type":"getMe"}})",
     "unknown variant `whatsapp`, expected `telegram`"},
    {"execute_browser_script", "input", R"({"request":{"type":"getMe"}})", "missing field `target`"},
    {"execute_browser_script", "input", "5", "invalid type: integer `5`, expected adjacently tagged enum ScriptInputs"},
};
INSTANTIATE_TEST_SUITE_P(Script, ArgumentReaders, ::testing::ValuesIn(kScriptCases), case_name);

INSTANTIATE_TEST_SUITE_P(Inputs, ArgumentReaders, ::testing::ValuesIn(kInputCases), case_name);

std::string paste_args(std::string_view content_extra, std::string_view args_extra) {
    return std::string(R"({"content":{"app":"merivane","operationId":"op","roots":[{"kind":"note","id":"n1"}],"entities":[)") +
           std::string(kNote) + "]" + std::string(content_extra) +
           R"(},"contextId":"c2","placements":[{"entityId":"n1","id":"n9","position":{"x":5.0,"y":6.0}}],)"
           R"("scope":[3,null])" + std::string(args_extra) + "}";
}

TEST(NotificationTemplatesArgument, WholeRecordIsReadWithUnknownKeysIgnored) {
    const std::string input =
        R"({"messenger":{"reactionGeneric":"reacted"},"agent":{"replied":"Agent","ask":{"fileSearch":"s","fileRead":"r",)"
        R"("fileWrite":"w","fileCopy":"c","fileMove":"m","fileDelete":"d","telegramChat":"t"}},)"
        R"("update":{"title":"Update","version":"v{version}","extra":1},)"
        R"("passwordsImport":{"succeeded":"{imported}","partial":"{imported}/{failed}","failed":"no","body":"b"},"lang":"en"})";
    EXPECT_EQ(read_as("set_notification_templates", "templates", input),
              R"(ok {"messenger":{"reactionGeneric":"reacted"},"agent":{"replied":"Agent","ask":{"fileSearch":"s",)"
              R"("fileRead":"r","fileWrite":"w","fileCopy":"c","fileMove":"m","fileDelete":"d","telegramChat":"t"}},)"
              R"("update":{"title":"Update","version":"v{version}"},)"
              R"("passwordsImport":{"succeeded":"{imported}","partial":"{imported}/{failed}","failed":"no","body":"b"}})");
}

// The geometry and window records: number types, optional fields and the display names in errors
// (an absent or null positionAnchor is no anchor before any reader runs).
const Case kGeometryCases[] = {
    {"create_browser_tab", "rect", R"({"x":0,"y":0,"width":10.5,"height":1})",
     "invalid type: floating point `10.5`, expected i32"},
    {"create_browser_tab", "rect", R"({"x":2147483648,"y":0,"width":1,"height":1})",
     "invalid value: integer `2147483648`, expected i32"},
    {"create_browser_tab", "rect", R"({"x":-2147483649,"y":0,"width":1,"height":1})",
     "invalid value: integer `-2147483649`, expected i32"},
    {"create_browser_tab", "rect", R"({"x":10.0,"y":0,"width":1,"height":1})",
     "invalid type: floating point `10.0`, expected i32"},
    {"create_browser_tab", "rect", R"({"x":"1","y":0,"width":1,"height":1})",
     R"(invalid type: string "1", expected i32)"},
    {"create_browser_tab", "rect", R"({"x":-5,"y":0,"width":1,"height":1})",
     R"(ok {"x":-5,"y":0,"width":1,"height":1})"},
    {"create_browser_tab", "rect", R"({"y":1.5})", "invalid type: floating point `1.5`, expected i32"},
    {"create_browser_tab", "rect", R"({"y":1,"width":1,"height":1})", "missing field `x`"},
    {"create_browser_tab", "rect", R"("a")", R"(invalid type: string "a", expected struct Rect)"},
    {"create_browser_tab", "scrollPos", R"({"x":1})", "missing field `y`"},
    {"create_browser_tab", "scrollPos", "[1]", "invalid length 1, expected struct ScrollPoint with 2 elements"},
    {"create_browser_tab", "scrollPos", "true", "invalid type: boolean `true`, expected struct ScrollPoint"},
    {"present_attached_window", "bounds", R"({"x":0,"y":0,"width":800,"height":600})",
     R"(ok {"x":0.0,"y":0.0,"width":800.0,"height":600.0})"},
    {"present_attached_window", "bounds", R"({"x":"1","y":0,"width":1,"height":1})",
     R"(invalid type: string "1", expected f64)"},
    {"present_attached_window", "bounds", "[1,2]", "invalid length 2, expected struct AttachedWindowBounds with 4 elements"},
    {"present_attached_window", "bounds", "null", "invalid type: null, expected struct AttachedWindowBounds"},
    {"set_browser_rect", "positionAnchor", R"("main")", R"(invalid type: string "main", expected struct BrowserPositionAnchor)"},
    {"set_browser_rect", "positionAnchor", R"({"x":1,"y":2})", "missing field `windowLabel`"},
    {"set_browser_rect", "positionAnchor", R"({"windowLabel":null,"x":1,"y":2})", "invalid type: null, expected a string"},
    {"set_browser_rect", "positionAnchor", "[]",
     "invalid length 0, expected struct BrowserPositionAnchor with 3 elements"},
    {"sync_active_context", "transition", R"({"reason":"leave"})",
     R"(ok {"previousContextId":null,"nextContextId":null,"reason":"leave"})"},
    {"sync_active_context", "transition", R"({"previousContextId":5,"reason":"leave"})",
     "invalid type: integer `5`, expected a string"},
    {"sync_active_context", "transition", R"({"reason":5})", "invalid type: integer `5`, expected string or map"},
    {"sync_active_context", "transition", R"({"nextContextId":"c"})", "missing field `reason`"},
    {"sync_active_context", "transition", "[]",
     "invalid length 0, expected struct ActiveContextTransition with 3 elements"},
    {"clipboard_write", "payload", "{}", R"(ok {"text":null,"customJson":null})"},
    {"clipboard_write", "payload", R"({"customJson":"{}","text":"t"})", R"(ok {"text":"t","customJson":"{}"})"},
    {"clipboard_write", "payload", R"({"text":1})", "invalid type: integer `1`, expected a string"},
    {"clipboard_write", "payload", R"(["a","b","c"])", "invalid length 3, expected fewer elements in array"},
    {"clipboard_write", "payload", "1", "invalid type: integer `1`, expected struct ClipboardPayload"},
    {"delete_tooltip", "tooltip", "[7]", R"(ok {"id":7})"},
    {"delete_tooltip", "tooltip", "[]", "invalid length 0, expected struct Tooltip with 1 element"},
    {"delete_tooltip", "tooltip", R"({"id":7.5})", "invalid type: floating point `7.5`, expected i32"},
    {"delete_tooltip", "tooltip", "{}", "missing field `id`"},
};
INSTANTIATE_TEST_SUITE_P(Geometry, ArgumentReaders, ::testing::ValuesIn(kGeometryCases), case_name);

// A scroll report: read whole, then stored as the nearest integers, halves away from zero, clamped.
TEST(ScrollPayloadReport, ReadsFloatsAndStoresTheNearestClampedIntegers) {
    struct Report {
        std::string_view payload;
        std::optional<types::args::ScrollPoint> stored; // nothing: dropped
        std::string_view failure = "";
    };
    const Report reports[] = {
        {R"({"x":10.6,"y":-3.5})", types::args::ScrollPoint{11, -4}},
        {R"({"x":1e12,"y":0})", types::args::ScrollPoint{2147483647, 0}},
        {R"({"x":-1e12,"y":2.5})", types::args::ScrollPoint{-2147483647 - 1, 3}},
        {R"([4,5])", types::args::ScrollPoint{4, 5}},
        {R"({"x":1,"y":2,"z":"extra"})", types::args::ScrollPoint{1, 2}},
        {R"({"x":"1","y":0})", std::nullopt, R"(invalid type: string "1", expected f64)"},
        {R"({"y":"bad"})", std::nullopt, R"(invalid type: string "bad", expected f64)"},
        {R"({"x":1})", std::nullopt, "missing field `y`"},
        {R"("x")", std::nullopt, R"(invalid type: string "x", expected struct ScrollPayload)"},
        {R"([1])", std::nullopt, "invalid length 1, expected struct ScrollPayload with 2 elements"},
    };
    for (const auto& r : reports) {
        auto value = wire::parse_value(r.payload);
        ASSERT_TRUE(value.has_value()) << r.payload;
        auto read = types::args::read_scroll_payload(*value);
        if (!r.stored) {
            ASSERT_FALSE(read.has_value()) << r.payload;
            EXPECT_EQ(read.error().render(), r.failure) << r.payload;
            continue;
        }
        ASSERT_TRUE(read.has_value()) << r.payload << ": " << read.error().render();
        const auto stored = types::args::stored_scroll_position(*read);
        EXPECT_EQ(stored.x, r.stored->x) << r.payload;
        EXPECT_EQ(stored.y, r.stored->y) << r.payload;
    }
}

TEST(CanvasClipboardPaste, WholeArgumentIsReadAndUnknownKeysOnlyIgnoredAtTheTop) {
    EXPECT_EQ(read_as("canvas_clipboard_paste", "args", paste_args("", R"(,"extra":true)")),
              std::string(R"(ok {"content":{"app":"merivane","operationId":"op","roots":[{"kind":"note","id":"n1"}],)"
                          R"("entities":[)") +
                  std::string(kNote) +
                  R"(]},"contextId":"c2","placements":[{"entityId":"n1","id":"n9","position":{"x":5.0,"y":6.0}}],)"
                  R"("operationId":null,"scope":{"generation":3,"ownerId":null}})");
    // The content format leaves the process and is read strictly.
    auto refused = read_as("canvas_clipboard_paste", "args", paste_args(R"(,"zzz":1)", ""));
    EXPECT_TRUE(refused.starts_with("unknown field `zzz`")) << refused;
}

} // namespace
} // namespace merivane::commands
