/*
 * Checks the JSON text that command results are written as, byte for byte, including key order,
 * enum spellings, nulls and escapes. Most cases sit in tables that pair a closure calling one
 * writer with its expected text, and a loop runs them and names the failing one. A separate test
 * follows the kept text buffers through a short and a long result. The last one checks how
 * readonly rows become a result with columns, through a JSON value instead of a text writer.
 */
#include <gtest/gtest.h>

#include <functional>

#include "commands/reply_writers.hpp"
#include "support/json/text_buffers.hpp"
#include "types/args/screen_geometry.hpp"
#include "types/auth/auth_command_records.hpp"
#include "types/browser/browser_command_records.hpp"
#include "types/browser/browser_events.hpp"
#include "types/canvas_clipboard/canvas_clipboard_command_records.hpp"
#include "types/db/db_command_records.hpp"
#include "types/db/db_events.hpp"
#include "types/error.hpp"
#include "types/facilities/facilities_command_records.hpp"
#include "types/facilities/facilities_events.hpp"
#include "types/files/files_command_records.hpp"

namespace merivane::commands {
namespace {

namespace ev = types::events;

std::string text_of(const std::string& reply_text) { return reply_text; }

// `write` is a closure, so a writer runs only when the loop reaches its case, and `what` appears
// in the failure message to tell the cases apart.
struct WriterCase {
    std::string_view what;
    std::function<std::string()> write;
    std::string expected;
};

TEST(ReplyWriters, ListResultsAreCompactArraysInTheGivenOrder) {
    // Records are filled by position, so the expected texts also pin which field each value lands
    // in. A quote, a backslash and a newline are escaped, while the two bytes of a UTF-8 letter
    // pass through as they are. An empty optional is written as null and its key is kept.
    const std::vector<WriterCase> cases = {
        {"empty list", [] { return serialize_get_tabs_in_memory_result({}); }, "[]"},
        {"texts escaped", [] { return serialize_get_tabs_in_memory_result({"b", "a\"\\\n", "\xD0\xAF"}); },
         "[\"b\",\"a\\\"\\\\\\n\",\"\xD0\xAF\"]"},
        {"tree children", [] { return serialize_list_tree_children_result({{"docs"}}); }, R"([{"name":"docs"}])"},
        {"closed tabs", [] {
             // "t1" stands before "t0" on purpose: a writer that sorted by id would fail here. The
             // two entries also cover a scroll point that is absent and one that is present.
             return serialize_close_browser_tabs_result({{"t1", ev::CloseBrowserTabStatus::Missing, std::nullopt},
                                                         {"t0", ev::CloseBrowserTabStatus::Closed, types::args::ScrollPoint{0, 12}}});
         },
         R"([{"id":"t1","status":"missing","scrollPoint":null},{"id":"t0","status":"closed","scrollPoint":{"x":0,"y":12}}])"},
        {"privacy permissions", [] {
             // Enumerators go out in camelCase, so FilesAndFolders becomes "filesAndFolders".
             return serialize_list_privacy_permissions_result(
                 {{types::PrivacyPermissionKind::FilesAndFolders, types::PrivacyPermissionStatus::ServiceDisabled}});
         },
         R"([{"kind":"filesAndFolders","status":"serviceDisabled"}])"},
        {"icons", [] { return serialize_get_icon_result({{"/i/16.png", 16, 16}, {"/i/32.png", 32, 32}}); },
         R"([{"path":"/i/16.png","width":16,"height":16},{"path":"/i/32.png","width":32,"height":32}])"},
        {"wifi", [] { return serialize_list_wifi_result({{"home", true, -70}}); },
         R"([{"name":"home","password":true,"signal":-70}])"},
        {"attachments", [] { return serialize_agent_pick_attachments_result({{"a1", "notes.txt"}}); },
         R"([{"id":"a1","name":"notes.txt"}])"},
        {"site permissions", [] {
             // The three flags at the end are isDefault, isManaged and isEmbargoed in that order;
             // only the middle one is true, so moving it to either neighbour would show.
             return serialize_list_site_permissions_result({{"camera", types::SitePermissionValue::Block,
                                                             {types::SitePermissionValue::Allow, types::SitePermissionValue::Block},
                                                             false, true, false}});
         },
         R"([{"key":"camera","value":"block","values":["allow","block"],"isDefault":false,"isManaged":true,"isEmbargoed":false}])"},
        {"passwords", [] { return serialize_get_all_passwords_result({{"https://a.b", "u", "p", "n"}}); },
         R"([{"url":"https://a.b","username":"u","password":"p","note":"n"}])"},
        {"extensions", [] {
             // Three optionals are empty here, the description, the icon path and the homepage
             // URL, and each appears as null. The empty list of pages is written as [] and not as
             // null.
             return serialize_list_extensions_result(
                 {{"e", "E", "S", std::nullopt, "2", "/e", std::nullopt, std::nullopt, false,
                   {types::ExtensionDisableReason::UserAction}, {}}});
         },
         R"([{"id":"e","name":"E","shortName":"S","description":null,"version":"2","path":"/e","iconPath":null,)"
         R"("homepageUrl":null,"enabled":false,"disableReasons":["userAction"],"pages":[]}])"},
        {"context menu nests children", [] {
             // Child and parent differ in type, visibility, checked state and radio group, so a
             // writer that mixed up the levels would be caught. The child's own "children" is
             // written as an empty array, which ends the nesting.
             types::ExtensionMenuItem child{"c", "Child", types::ExtensionMenuItemType::Radio, true, true, true, 2, {}};
             types::ExtensionMenuItem parent{"p", "Parent", types::ExtensionMenuItemType::Normal, true, false, false, std::nullopt, {child}};
             return serialize_extension_context_menu_result({parent});
         },
         R"([{"id":"p","title":"Parent","type":"normal","enabled":true,"visible":false,"checked":false,"radioGroup":null,)"
         R"("children":[{"id":"c","title":"Child","type":"radio","enabled":true,"visible":true,"checked":true,"radioGroup":2,"children":[]}]}])"},
        {"notifications empty", [] { return serialize_list_notifications_result({}); }, "[]"},
        {"clipboard without content", [] { return serialize_clipboard_read_result({}); },
         R"({"text":null,"customJson":null})"},
        {"clipboard with text", [] { return serialize_clipboard_read_result({"hi", std::nullopt}); },
         R"({"text":"hi","customJson":null})"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(c.write()), c.expected) << c.what;
}

TEST(ReplyWriters, ResultsAreWrittenIntoAKeptBufferAndShortOnesCopiedOut) {
    while (wire::kept_text_buffers() > 0) wire::take_text_buffer();
    // The loop above has emptied the store of kept buffers, so the one given back here is the only
    // one and the counts below are exact.
    std::string kept;
    // Four times the minimum makes this buffer recognisable later by its capacity alone.
    kept.reserve(4 * wire::kKeptTextBufferMin);
    wire::give_back_text_buffer(std::move(kept));

    // A short text does not hold on to the kept buffer, which stays for the next writer.
    const std::string short_text = result_text(std::vector<std::string>{"a", "b"});
    EXPECT_EQ(short_text, R"(["a","b"])");
    // A capacity under the minimum shows that the text was copied out into a string of its own.
    // Returning the large buffer for nine characters would tie up its memory for as long as the
    // reply lives.
    EXPECT_LT(short_text.capacity(), wire::kKeptTextBufferMin);
    EXPECT_EQ(wire::kept_text_buffers(), 1u);

    // A long one is written into it, and goes out with it.
    const std::vector<std::string> many(2 * wire::kKeptTextBufferMin / 8, "abcde");
    // Each "abcde" takes 8 bytes with its quotes and comma, so the text is about twice the
    // minimum: too long to be copied out, yet short enough to fit the kept buffer of four times
    // the minimum without growing it.
    const std::string long_text = result_text(many);
    std::string expected = "[";
    // The first element has no comma in front, and each later one does.
    for (std::size_t i = 0; i < many.size(); ++i) expected += i ? R"(,"abcde")" : R"("abcde")";
    expected += "]";
    EXPECT_EQ(long_text, expected);
    // The capacity is that of the buffer given back above, far more than this text needs, so the
    // result is that buffer itself. It has left the store, hence the count of zero below.
    EXPECT_GE(long_text.capacity(), 4 * wire::kKeptTextBufferMin);
    EXPECT_EQ(wire::kept_text_buffers(), 0u);
}

TEST(ReplyWriters, WholeRecordAndEnumResults) {
    // A result that is a plain enum is a quoted string and not an object, as with UnknownId, which
    // gives "unknownId". The database status case takes the text of its "sync" part from the
    // general writer, so it pins only the fields around it. A battery holding std::monostate still
    // names its type, "cable".
    const std::vector<WriterCase> cases = {
        {"db status without path or error", [] { return serialize_result(types::DbEmbeddedStatus{}); },
         R"({"storagePath":null,"workerRunning":false,"startupError":null,"sync":)" +
             wire::to_text(types::DbEmbeddedSyncStatus{}) + "}"},
        {"auth session", [] {
             // The outer braces are the command output and the inner ones its session, which is
             // why the text has a "session" object around the three fields.
             return serialize_result(types::AuthCommandOutput{{types::AuthSessionStatus::AuthOffline, "u", std::nullopt}});
         },
         R"({"session":{"status":"authOffline","userId":"u","email":null}})"},
        {"start login", [] { return serialize_result(types::AuthStartLoginOutput{"https://id/a?x=1", "l1"}); },
         R"({"authorizeUrl":"https://id/a?x=1","loginId":"l1"})"},
        {"password operation", [] {
             // The raw status is written as the number it holds, next to the named status.
             return serialize_result(types::PasswordOperationResult{types::PasswordOperationStatus::PmNotInitialized, 4, false});
         },
         R"({"status":"pmNotInitialized","rawStatus":4,"accepted":false})"},
        {"copy job update", [] {
             // The largest unsigned 64-bit value. All twenty digits must come out, which a detour
             // through a signed integer or a double would not give.
             return serialize_result(types::CopyJobUpdate{"j", types::CopyJobStatus::Copying, 18446744073709551615ull, std::nullopt, {}});
         },
         R"({"jobId":"j","status":"copying","copiedBytes":18446744073709551615,"error":null,"cleanupRequiredPaths":[]})"},
        {"replace move", [] {
             // The two path lists have the same type, so each gets a different path to show a
             // swap.
             return serialize_result(types::ReplaceMovePathResult{types::ReplaceMovePathStatus::Failed, "busy", {"/a"}, {"/b"}});
         },
         R"({"status":"failed","error":"busy","cleanupRequiredPaths":["/a"],"recoveryRequiredPaths":["/b"]})"},
        {"extension op status", [] { return serialize_result(types::ExtensionOpStatus::UnknownId); }, R"("unknownId")"},
        {"extension action", [] { return serialize_result(types::ExtensionActionResult::None); }, R"("none")"},
        {"paste outcome", [] { return serialize_result(types::CanvasClipboardApplyOutcome::NeedsCopyPlan); },
         R"("needsCopyPlan")"},
        {"wifi status", [] { return serialize_result(types::WifiStatusResult{true}); }, R"({"enabled":true})"},
        {"wifi connection", [] { return serialize_result(types::WifiConnectionResult{"home"}); }, R"({"ssid":"home"})"},
        {"network", [] { return serialize_result(ev::Network{ev::NetworkType::Ethernet, std::nullopt, true, false}); },
         R"({"networkType":"ethernet","signal":null,"isNetworkAvailable":true,"wifiEnabled":false})"},
        {"keyboard layout", [] { return serialize_result(ev::KeyboardLayout{"ru-RU"}); }, R"({"language":"ru-RU"})"},
        {"battery", [] { return serialize_result(ev::EnergySource(std::monostate{})); }, R"({"type":"cable"})"},
        {"tooltip", [] { return serialize_result(types::args::Tooltip{-3}); }, R"({"id":-3})"},
        {"scroll point", [] { return serialize_result(types::args::ScrollPoint{}); }, R"({"x":0,"y":0})"},
        {"link target", [] { return serialize_result(types::LinkTargetResult{}); },
         R"({"alias":false,"targetPath":null,"targetType":null})"},
        {"link target set", [] {
             // The counterpart of the default record above: the same three keys, now with a path
             // and a type in place of the nulls.
             return serialize_result(types::LinkTargetResult{true, "/t", types::TargetType::Directory});
         },
         R"({"alias":true,"targetPath":"/t","targetType":"directory"})"},
        {"files metadata", [] { return serialize_result(types::FilesMetadata{{{"a", std::nullopt, true}}}); },
         R"({"files":[{"name":"a","systemType":null,"isFile":true,"isDirectory":false,"isSymlink":false,"isHidden":false,)"
         R"("birthtime":null,"modifiedTime":null,"size":null}]})"},
        {"usage stats", [] {
             // 1.5 and 0.25 are exact in binary, so their decimal text has no rounding digits to
             // disagree about.
             return serialize_result(types::CanvasAppUsageStatsResult{"c", 1.5, {{"a", 3, std::nullopt, 0.25, true}}});
         },
         R"({"contextId":"c","averageCallCount":1.5,"apps":[{"appId":"a","callCount":3,"lastCalledAt":null,)"
         R"("relativeUsage":0.25,"isStale":true}]})"},
        {"usage stats without history", [] { return serialize_result(types::CanvasAppUsageStatsResult{"c", std::nullopt, {}}); },
         R"({"contextId":"c","averageCallCount":null,"apps":[]})"},
        {"clipboard read", [] { return serialize_result(types::CanvasClipboardRead{}); },
         R"({"payload":{"text":null,"customJson":null},"content":null,"pending":{"revision":0,"operationId":null,)"
         R"("sources":[]},"scope":{"generation":0,"ownerId":null}})"},
        {"pool outputs", [] {
             // The row is given with "b" before "a" and comes out with "a" first: the keys follow
             // their own order, not the order of insertion.
             return serialize_result(types::SubscribePoolSnapshotOutput{
                 {types::events::DbLiveRow{{"b", types::args::DbLiveValue{2}}, {"a", types::args::DbLiveValue{1}}}}});
         },
         R"({"initialRows":[{"a":1,"b":2}]})"},
        {"previews", [] { return serialize_result(types::CanvasAppPreviewsByContextOutput{}); }, R"({"previewApps":[]})"},
        {"error record", [] { return serialize_result(types::Error{-1, ""}); }, R"({"code":-1,"message":""})"},
        {"error escapes", [] { return serialize_result(types::Error{500, "a\"b\\c\nd \xD0\xAF"}); },
         "{\"code\":500,\"message\":\"a\\\"b\\\\c\\nd \xD0\xAF\"}"},
    };
    // The whole text is compared, so a reordered key fails as surely as a wrong value.
    for (const auto& c : cases) EXPECT_EQ(text_of(c.write()), c.expected) << c.what;
}

// Unlike the tables above, this goes through readonly_result_from_rows and then to_value, so it
// covers building the column list as well as the shape of the result.
TEST(ReadonlyQueryResult, ColumnsInFirstOccurrenceOrderAndKeysInByteOrderAsAValue) {
    struct Case {
        std::string_view rows;
        std::string expected;
    };
    // In the second case the first row yields columns a and b, and the third adds c, even though
    // its value there is null; a is not listed twice. The number 5 is no object, so it gives no
    // column, yet it stays in "rows" and counts towards the rowCount of 3. No rows at all give no
    // columns and a count of 0.
    const Case cases[] = {
        {"[]", R"({"columns":[],"rowCount":0,"rows":[]})"},
        {R"([{"b":1,"a":2},5,{"c":null,"a":3}])",
         R"({"columns":[{"name":"a","typeName":null},{"name":"b","typeName":null},{"name":"c","typeName":null}],)"
         R"("rowCount":3,"rows":[{"a":2,"b":1},5,{"a":3,"c":null}]})"},
    };
    for (const auto& c : cases) {
        auto rows = wire::parse_value(c.rows);
        ASSERT_TRUE(rows);
        // The function takes a vector of rows, so the elements of the parsed array are copied into
        // one before it is moved in.
        std::vector<wire::JsonValue> list(rows->begin(), rows->end());
        auto value = wire::to_value(types::readonly_result_from_rows(std::move(list)));
        EXPECT_EQ(value.dump(), c.expected) << c.rows;
    }
}

} // namespace
} // namespace merivane::commands
