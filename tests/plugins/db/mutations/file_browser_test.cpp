/*
 * Exercises the file browser mutations for links, navigation, trash entries and sort preferences,
 * plus the lookup of a changed context's profile. Each test works in a context created during
 * set-up and sends its arguments as JSON, expecting "" or an exact error text. Within a test the
 * order matters: later calls build on rows that earlier accepted calls left, while refused calls
 * leave none.
 */
#include <gtest/gtest.h>

#include "mutation_fixture.hpp"
#include "plugins/db/mutations/changed_context_profile.hpp"
#include "plugins/db/mutations/file_browser.hpp"
#include "support/ascii.hpp"

namespace merivane::db {
namespace {

using test::kUserB;

// Ids are fixed because the caller chooses the id of a new row and the error texts repeat it.
constexpr const char* kLink = "00000000-0000-4000-8000-0000000001a1";
// No test creates this link, so it serves as the missing one.
constexpr const char* kLink2 = "00000000-0000-4000-8000-0000000001a2";
constexpr const char* kTrash = "00000000-0000-4000-8000-0000000001b1";

class FileBrowserMutations : public test::MutationTest {
protected:
    void SetUp() override {
        MutationTest::SetUp();
        ctx = context();
    }
    Json link(const std::string& id, const std::string& kind, const std::string& path, const std::string& name = "Docs") {
        return {{"id", id}, {"contextId", ctx}, {"targetRootKind", kind}, {"targetPath", path}, {"displayName", name}};
    }
    // Begins with a valid position at the context root without a link. Entries in extra replace or
    // add keys, so a case spells out just what differs, such as contextRootKind "link" alone to
    // break the pairing.
    Json nav(const Json& extra = Json::object()) {
        Json n = {{"contextId", ctx}, {"osRootKind", "home"}, {"osPath", ""}, {"contextRootKind", "context"}, {"contextPath", ""}};
        for (const auto& [k, v] : extra.items()) n[k] = v;
        return n;
    }
    std::string ctx;
};

TEST_F(FileBrowserMutations, LinkTargetsAndDisplayNames) {
    const std::string abs = "targetPath must be an absolute path";
    const std::string rel = "targetPath must be a portable relative path";
    // A home path is relative and may be empty; an absolute one needs a leading slash, which drive
    // letters and backslashes do not replace. The NUL case passes its length of 4, since a plain
    // literal would stop at "/a" and be accepted.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"home", "", ""},
        {"home", "Documents/Work", ""},
        {"absolute", "/mnt/data", ""},
        {"absolute", "", abs},
        {"absolute", "C:", abs},
        {"absolute", "C:\\x", abs},
        {"absolute", "\\x", abs},
        {"absolute", std::string("/a\0b", 4), abs},
        {"home", "a\\b", rel},
        {"home", "/a", rel},
        {"home", "a/", rel},
        {"home", "a//b", rel},
        {"home", "a/./b", rel},
        {"home", "../a", rel},
    };
    int n = 0;
    for (const auto& [kind, path, error] : cases) {
        // Accepted cases leave a row, so each gets its own id: case 0 ends in 0200, case 1 in
        // 0201.
        const std::string id = fmt::format("00000000-0000-4000-8000-0000000002{:02}", n++);
        EXPECT_EQ(run("fileBrowser.linkCreate", link(id, kind, path)), error) << kind << " " << path;
    }
    EXPECT_EQ(run("fileBrowser.linkCreate", link(kLink, "home", "x", " \t ")), "displayName must not be blank");
    // One character over the limit. This and the blank name leave no row, so kLink is still free
    // for the accepted create below.
    EXPECT_EQ(run("fileBrowser.linkCreate", link(kLink, "home", "x", std::string(256, 'n'))),
              "displayName must not exceed 255 characters");
    ASSERT_EQ(run("fileBrowser.linkCreate", link(kLink, "home", "x", " spaced ")), "");
    // Blankness is judged on content, but a valid name is kept with its outer spaces.
    EXPECT_EQ(one("SELECT display_name AS n FROM file_browser_link WHERE id = $1::uuid", {kLink})["n"], " spaced ");
    EXPECT_EQ(run("fileBrowser.linkRename", {{"id", kLink2}, {"contextId", ctx}, {"displayName", "N"}}),
              std::string("fileBrowser link ") + kLink2 + " is missing in context " + ctx);
    // The link is not in this context either, so an error about the context shows that ownership
    // is checked before the link is looked up.
    const auto theirs = owned_context(kUserB);
    EXPECT_EQ(run("fileBrowser.linkRename", {{"id", kLink}, {"contextId", theirs}, {"displayName", "N"}}),
              "context " + theirs + " is missing or unavailable");
}

TEST_F(FileBrowserMutations, NavigationPairsItsRootAndLinkRemovalSendsItHome) {
    ASSERT_EQ(run("fileBrowser.linkCreate", link(kLink, "home", "Docs")), "");
    const std::string pairing = "contextRootKind and contextLinkId must describe the same navigation root";
    // Both halves of the rule: a link root without a link id, then a link id with a context root.
    EXPECT_EQ(run("fileBrowser.navigationUpsert", nav({{"contextRootKind", "link"}})), pairing);
    EXPECT_EQ(run("fileBrowser.navigationUpsert", nav({{"contextLinkId", kLink}})), pairing);
    // Kind and id agree here, so the call gets past the pairing check and fails on the lookup.
    EXPECT_EQ(run("fileBrowser.navigationUpsert", nav({{"contextRootKind", "link"}, {"contextLinkId", kLink2}})),
              std::string("fileBrowser link ") + kLink2 + " is missing in context " + ctx);
    ASSERT_EQ(run("fileBrowser.navigationUpsert", nav({{"contextRootKind", "link"}, {"contextLinkId", kLink}, {"contextPath", "a/b"}})), "");
    ASSERT_EQ(run("fileBrowser.linkRemove", {{"id", kLink}, {"contextId", ctx}}), "");
    // Root kind, link id and path are reset together; clearing the id alone would break the
    // pairing rule, and "a/b" was relative to the removed link.
    EXPECT_EQ(one("SELECT context_root_kind::text AS k, context_path AS p, context_link_id AS l FROM file_browser_navigation"),
              (Json{{"k", "context"}, {"l", nullptr}, {"p", ""}}));
    ASSERT_EQ(run("fileBrowser.linkRemove", {{"id", kLink}, {"contextId", ctx}}), "") << "a missing link is no error";
    // last_statements covers the latest run only, so this counts what the second removal sent.
    EXPECT_EQ(last_statements.size(), 2u) << "and writes nothing";
    ASSERT_EQ(run("fileBrowser.navigationReset", {{"contextId", ctx}}), "");
    EXPECT_TRUE(q("SELECT 1 FROM file_browser_navigation").empty());
}

// An entry starts as moving with trashBeginMove, becomes trashed with trashMarkTrashed and is then
// removed. Repeating a finished step succeeds, while a step that finds another state or name is
// refused.
TEST_F(FileBrowserMutations, TrashEntriesFollowTheirStates) {
    const Json entry = {{"id", kTrash}, {"contextId", ctx}};
    EXPECT_EQ(run("fileBrowser.trashBeginMove", {{"id", kTrash}, {"contextId", ctx}, {"trashName", "a/b"}, {"originalRelativePath", "x"}}),
              "trashName must contain exactly one path component");
    // The begin before this was refused, so there is no entry to mark yet.
    EXPECT_EQ(run("fileBrowser.trashMarkTrashed", entry), std::string("fileBrowser trash entry ") + kTrash + " is missing");
    ASSERT_EQ(run("fileBrowser.trashBeginMove", {{"id", kTrash}, {"contextId", ctx}, {"trashName", "t1"}, {"originalRelativePath", "docs/a.txt"}}), "");
    EXPECT_EQ(run("fileBrowser.trashRemove", {{"id", kTrash}, {"contextId", ctx}, {"expectedState", "trashed"}}),
              std::string("fileBrowser trash entry ") + kTrash + " has state moving, expected trashed");
    ASSERT_EQ(run("fileBrowser.trashMarkTrashed", entry), "");
    ASSERT_EQ(run("fileBrowser.trashMarkTrashed", entry), "") << "again is a no-op";
    ASSERT_EQ(run("fileBrowser.trashRename", {{"id", kTrash}, {"contextId", ctx}, {"expectedTrashName", "t1"}, {"trashName", "t2"}}), "");
    // The current name t2 no longer matches the expected t1, but it equals the requested name, so
    // the repeat counts as done. Asking for t3 below matches neither and fails.
    ASSERT_EQ(run("fileBrowser.trashRename", {{"id", kTrash}, {"contextId", ctx}, {"expectedTrashName", "t1"}, {"trashName", "t2"}}), "")
        << "already renamed";
    EXPECT_EQ(run("fileBrowser.trashRename", {{"id", kTrash}, {"contextId", ctx}, {"expectedTrashName", "t1"}, {"trashName", "t3"}}),
              std::string("fileBrowser trash entry ") + kTrash + " no longer matches expected name t1");
    ASSERT_EQ(run("fileBrowser.trashRemove", {{"id", kTrash}, {"contextId", ctx}, {"expectedState", "trashed"}}), "");
    // With the row gone there is no state to compare, so the differing expectedState does not
    // matter.
    ASSERT_EQ(run("fileBrowser.trashRemove", {{"id", kTrash}, {"contextId", ctx}, {"expectedState", "moving"}}), "") << "already gone";
}

TEST_F(FileBrowserMutations, FolderKeysNameADeviceOrACanonicalContextFolder) {
    // PostgreSQL reads upper-case and braced UUIDs as the same value, so parsing alone would let
    // one folder have several keys. These forms therefore get the "canonical" error, apart from
    // text that is no UUID.
    std::string upper = ctx;
    upper = ascii::upper(upper);
    const std::string unnamed = "folderKey must identify an OS or context folder";
    // The id runs from "context:" to the first separator: "context:nope/x" is judged on "nope",
    // and "context:/x" has an empty id, which counts as naming no folder.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "folderKey must be a non-empty string"},
        {"os", unnamed},
        {"ab", unnamed},
        {"context:", unnamed},
        {"context:/x", unnamed},
        {"other:x", unnamed},
        {"context:" + upper, "folderKey must contain a canonical context id"},
        {"context:{" + ctx + "}", "folderKey must contain a canonical context id"},
        {"context:nope/x", "folderKey must contain a valid context id"},
    };
    // Upsert and remove must refuse a bad key with the same text.
    for (const auto& [key, error] : cases) {
        EXPECT_EQ(run("fileBrowser.sortPreferenceUpsert", {{"folderKey", key}, {"column", "name"}, {"direction", "asc"}}), error) << key;
        EXPECT_EQ(run("fileBrowser.sortPreferenceRemove", {{"folderKey", key}}), error) << key;
    }
    // A bare "os:" is a valid key, and both slash and backslash may follow a context id.
    for (const std::string& key : std::vector<std::string>{"os:", "os:/home/u", "context:" + ctx, "context:" + ctx + "/a", "context:" + ctx + "\\b"})
        ASSERT_EQ(run("fileBrowser.sortPreferenceUpsert", {{"folderKey", key}, {"column", "modified"}, {"direction", "desc"}}), "") << key;
    // The second write to "os:" changes its row from modified to type instead of adding one.
    ASSERT_EQ(run("fileBrowser.sortPreferenceUpsert", {{"folderKey", "os:"}, {"column", "type"}, {"direction", "asc"}}), "");
    // Device keys belong to no context, so the null filter must return these two and leave out the
    // three context keys.
    EXPECT_EQ(q("SELECT folder_key, context_id::text AS c, sort_column::text AS col FROM file_browser_sort_preference "
                "WHERE context_id IS NULL ORDER BY folder_key"),
              (Rows{Json{{"c", nullptr}, {"col", "type"}, {"folder_key", "os:"}},
                    Json{{"c", nullptr}, {"col", "modified"}, {"folder_key", "os:/home/u"}}}));
    const auto theirs = owned_context(kUserB);
    EXPECT_EQ(run("fileBrowser.sortPreferenceRemove", {{"folderKey", "context:" + theirs}}),
              "context " + theirs + " is missing or unavailable");
    ASSERT_EQ(run("fileBrowser.sortPreferenceRemove", {{"folderKey", "context:" + ctx + "/a"}}), "");
    // Five distinct keys were stored and one was removed; the refused removal changed nothing.
    EXPECT_EQ(one("SELECT count(*) AS n FROM file_browser_sort_preference")["n"], 4);
}

// Rows are taken in order and only a "context" row counts; an app row is passed over even though
// it carries a context id.
TEST_F(FileBrowserMutations, ChangedContextProfileTakesTheFirstTouchedContext) {
    const auto second = context("Second");
    auto tx = MUST(DbTransaction::begin(*db_));
    auto of = [&](std::vector<ChangedRowRef> rows) { return MUST(changed_context_profile(rows, *tx)); };
    EXPECT_EQ(of({{"canvas_app", "a", ctx, false}}), std::nullopt);
    // Two context rows follow the app row, and the first of them wins.
    EXPECT_EQ(of({{"canvas_app", "a", ctx, false}, {"context", ctx, ctx, false}, {"context", second, second, false}}),
              (ChangedContextProfile{ctx, default_profile()}));
    // "not-read" is no UUID and would fail a lookup, as the last case shows, so success proves
    // that the removed flag skips it.
    EXPECT_EQ(of({{"context", "not-read", std::nullopt, true}}), (ChangedContextProfile{"not-read", std::nullopt}))
        << "a removed context is not looked up";
    // A well-formed id without a row still names the context, with no profile; a malformed one is
    // an error.
    EXPECT_EQ(of({{"context", "00000000-0000-4000-8000-0000000000ee", std::nullopt, false}}),
              (ChangedContextProfile{"00000000-0000-4000-8000-0000000000ee", std::nullopt}));
    EXPECT_FALSE(changed_context_profile({{"context", "nope", std::nullopt, false}}, *tx).has_value());
    MUST(tx->rollback());
}

} // namespace
} // namespace merivane::db
