/*
 * Fixes the exact JSON text that records are written as, comparing whole strings so that key
 * names, key order and enum spellings are all covered. Records written directly keep their own key
 * order, while the last test goes through an intermediate value whose keys come out sorted. Absent
 * optionals are written as null and not left out, so a reader of the output finds the same keys
 * either way.
 */
#include <gtest/gtest.h>

#include "types/agent/agent_records.hpp"
#include "types/auth/auth_records.hpp"
#include "types/browser/browser_records.hpp"
#include "types/db/db_command_records.hpp"
#include "types/files/files_records.hpp"
#include "types/system_records.hpp"

namespace merivane::types {
namespace {

TEST(RecordWriters, WriteEveryKeyWithNullForAbsent) {
    // Naming differs between records and must not be unified: AudioState writes `volume_percent`
    // where AuthSession writes `userId`, and enum names range from `retryable_failure` to
    // `authOffline`. The menu item nests one child to show that children are written recursively,
    // with an empty list as `[]`; its `radioGroup` is null in the parent and 4 in the child.
    const std::pair<std::string, std::string> cases[] = {
        {wire::to_text(AudioState{40, false}), R"({"volume_percent":40,"is_muted":false})"},
        {wire::to_text(AuthSession{}), R"({"status":"unauthenticated","userId":null,"email":null})"},
        {wire::to_text(AuthSession{AuthSessionStatus::AuthOffline, "u", "e@x"}), R"({"status":"authOffline","userId":"u","email":"e@x"})"},
        {wire::to_text(DbSchedulerTickStatus{}),
         R"({"running":false,"nextRunAt":null,"lastRunAt":null,"lastStatus":null,"lastMessage":null})"},
        {wire::to_text(DbSchedulerTickStatus{true, "t1", "t0", DbSyncTickStatus::RetryableFailure, "m"}),
         R"({"running":true,"nextRunAt":"t1","lastRunAt":"t0","lastStatus":"retryable_failure","lastMessage":"m"})"},
        {wire::to_text(DbSyncBlockedMutationsStatus{1, 2}), R"({"rejected":1,"failedTerminal":2})"},
        {wire::to_text(PrivacyPermission{PrivacyPermissionKind::FilesAndFolders, PrivacyPermissionStatus::ServiceDisabled}),
         R"({"kind":"filesAndFolders","status":"serviceDisabled"})"},
        {wire::to_text(ExtensionMenuItem{"1", "t", ExtensionMenuItemType::Checkbox, true, true, false, std::nullopt,
                                         {ExtensionMenuItem{"2", "c", ExtensionMenuItemType::Radio, true, false, true, 4, {}}}}),
         R"({"id":"1","title":"t","type":"checkbox","enabled":true,"visible":true,"checked":false,"radioGroup":null,"children":[{"id":"2","title":"c","type":"radio","enabled":true,"visible":false,"checked":true,"radioGroup":4,"children":[]}]})"},
        {wire::to_text(ExtensionLoadFailure{std::nullopt, "bad", ExtensionLoadError::InvalidManifest}),
         R"({"path":null,"error":"bad","reason":"invalidManifest"})"},
        {wire::to_text(PasswordImportFailureData{"u", "n", PasswordImportFailureReasonData::LongConcatenatedNote, 9}),
         R"({"url":"u","username":"n","reason":"longConcatenatedNote","rawReason":9})"},
        {wire::to_text(SitePermission{"k", SitePermissionValue::Allow, {SitePermissionValue::Block}, true, false, false}),
         R"({"key":"k","value":"allow","values":["block"],"isDefault":true,"isManaged":false,"isEmbargoed":false})"},
        {wire::to_text(CopyJobStatus::Finalizing), R"("finalizing")"},
        {wire::to_text(std::optional<PrivacyPermissionKind>{}), "null"},
    };
    // No row label is needed, since a mismatch prints both complete texts.
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(RecordWriters, TaggedUnions) {
    // Search events wrap their fields: the tag goes in `type` and the record in a separate `data`
    // object.
    SearchEventData started(std::in_place_index<SearchEventData::Started>, SearchScope{"docs", "x"});
    EXPECT_EQ(wire::to_text(started), R"({"type":"started","data":{"root_path":"docs","query":"x"}})");
    // The path is three characters: `a`, one backslash and `b`. The C++ literal doubles the
    // backslash, and so does JSON escaping, which is why the raw string below also shows two.
    SearchEventData content(std::in_place_index<SearchEventData::Content>,
                            SearchContentMatch{"a\\b", std::nullopt, {}, "r", "q"});
    EXPECT_EQ(wire::to_text(content),
              R"({"type":"content","data":{"path":"a\\b","system_type":null,"snippets":[],"root_path":"r","query":"q"}})");
    SearchEventData dir(std::in_place_index<SearchEventData::Dirname>, SearchNameMatch{"p", "folder", "r", "q"});
    EXPECT_EQ(wire::to_text(dir), R"({"type":"dirname","data":{"path":"p","system_type":"folder","root_path":"r","query":"q"}})");
    // The `Failed` alternative is written with the tag `error`, so tags can't be derived from the
    // names used in C++.
    SearchEventData failed(std::in_place_index<SearchEventData::Failed>, SearchFailure{"m", "r", "q"});
    EXPECT_EQ(wire::to_text(failed), R"({"type":"error","data":{"message":"m","root_path":"r","query":"q"}})");

    // Hits have no `data` wrapper: `kind` comes first and the record's fields follow in the same
    // object. The pair `{1, 2}` becomes a range with `start` 1 and `end` 2, and the messenger name
    // keeps its capital letter.
    DbSearchEntityHit chat(std::in_place_index<DbSearchEntityHit::MessengerChat>,
                           DbSearchChatHit{"c", "a", DbSearchMessenger::Telegram, std::nullopt, "s", {DbSearchMatchedField::LeftUrl}, {{1, 2}}, false, true});
    EXPECT_EQ(wire::to_text(chat),
              R"({"kind":"messengerChat","id":"c","addedChatId":"a","messenger":"Telegram","avatarUrl":null,"searchText":"s","matchedFields":["leftUrl"],"ranges":[{"start":1,"end":2}],"truncatedStart":false,"truncatedEnd":true})");
    // The index supplies `canvasNote`; the DbSearchTextHit itself carries nothing that tells a
    // note from other text hits.
    DbSearchEntityHit note(std::in_place_index<DbSearchEntityHit::CanvasNote>, DbSearchTextHit{"n", "t", {}, {}, false, false});
    EXPECT_EQ(wire::to_text(note),
              R"({"kind":"canvasNote","id":"n","searchText":"t","matchedFields":[],"ranges":[],"truncatedStart":false,"truncatedEnd":false})");

    // Each request has its own struct, so plain assignment selects the alternative and no index is
    // needed. The tag again shares one object with the fields, this time under `type`.
    AgentBridgeRequest fs = AgentFsApprovalRequest{"r1", AgentFsOperation::Delete, "/p", std::nullopt, "why", std::nullopt};
    EXPECT_EQ(wire::to_text(fs),
              R"({"type":"fsApproval","id":"r1","operation":"delete","path":"/p","contextRelativePath":null,"reason":"why","sourceChatId":null})");
    AgentBridgeRequest choice = AgentTelegramChatChoiceRequest{"r2", "q", {}, "s"};
    EXPECT_EQ(wire::to_text(choice), R"({"type":"telegramChatChoice","id":"r2","query":"q","chats":[],"sourceChatId":"s"})");
}

TEST(RecordWriters, ToolOutputsGoThroughAValueWithSortedKeys) {
    // The path is given first but `bytesWritten` is written first, because the intermediate value
    // orders keys by name.
    EXPECT_EQ(wire::to_text(wire::to_value(FsWriteFileOutput{"/a", 5})), R"({"bytesWritten":5,"path":"/a"})");
    // Source, destination and count are given in that order and come out reversed, which makes the
    // sorting visible.
    EXPECT_EQ(wire::to_text(wire::to_value(FsCopyFileOutput{"/s", "/d", 3})),
              R"({"bytesCopied":3,"destinationPath":"/d","sourcePath":"/s"})");
    EXPECT_EQ(wire::to_text(wire::to_value(FsReadFileOutput{"/p", "text/plain", 2, false, "utf-8", "hi"})),
              R"({"content":"hi","encoding":"utf-8","mimeType":"text/plain","path":"/p","sizeBytes":2,"truncated":false})");
    // Sorting applies at each level: the column given as name, type, nullable and description is
    // written as `dataType`, `description`, `name`, `nullable`, inside a table whose own keys are
    // sorted too.
    std::vector<DbSchemaTable> schema{{"t", std::nullopt, {{"c", "text", true, "d"}}}};
    EXPECT_EQ(wire::to_text(wire::to_value(schema)),
              R"([{"columns":[{"dataType":"text","description":"d","name":"c","nullable":true}],"description":null,"name":"t"}])");
}

} // namespace
} // namespace merivane::types
