/*
 * Checks the two steps that prepare a bisync run: classifying the local and remote listings before
 * the first sync, and building the request parameters and backup targets. Classification is table
 * driven and yields either a conflict or the side to prefer in the resync. The request tests share
 * one sync root and one backup config from the helpers, and compare complete strings or JSON, so
 * any change in option order, quoting or defaults shows up. The helpers only build values, and the
 * paths in them need not exist.
 */
#include <gtest/gtest.h>

#include "plugins/rclone/sync/root/bisync_request.hpp"
#include "plugins/rclone/sync/root/bootstrap_listing.hpp"

namespace merivane::rclone::sync {
namespace {

// One pair of trees with the expected verdict. The preference counts only when the conflict is
// None, so conflict rows leave it at its default.
struct ClassifyCase {
    std::string name;
    std::vector<ListingEntry> local;
    std::vector<ListingEntry> remote;
    BootstrapConflict conflict;
    ResyncPreference preference = ResyncPreference::Path1;
};
void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }

class ClassifyListingsTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyListingsTest, ClassifiesTheTwoTrees) {
    auto result = classify_bootstrap_listings(GetParam().local, GetParam().remote);
    EXPECT_EQ(result.conflict, GetParam().conflict);
    // With a conflict there is no side to prefer, so the preference is left unchecked instead of
    // fixing a value nobody should rely on.
    if (GetParam().conflict == BootstrapConflict::None) {
        EXPECT_EQ(result.preference, GetParam().preference);
    }
}

// The boolean in an entry tells a directory (true) from a file (false).
const ListingEntry kMarkerDir{".merivane-sync", true};
const ListingEntry kMarkerFile{".merivane-sync/RCLONE_TEST", false};

std::vector<ClassifyListingsTest::ParamType> classify_listings_test_trees() {
    // Names clash when they differ in spelling but fold to the same name, by case or by Unicode
    // composition, and two entries on one side are enough. The same spelling on both sides is a
    // different verdict: FileOnBothSides for two files, TypeConflict for a file against a
    // directory, and no conflict for two directories. Path2 is preferred when only the remote has
    // user entries; two empty trees give Path1. Marker and trash entries do not count, so a local
    // tree holding just the marker is treated as empty. Paths are still validated there:
    // "Trash/../x" is invalid although it starts below Trash.
    return {ClassifyCase{"CaseOnlyNameClashAcrossSides", {{"a.txt", false}}, {{"A.TXT", false}}, BootstrapConflict::NameClash},
            ClassifyCase{"CompositionNameClashOnOneSide",
                         {{"caf\xC3\xA9.txt", false}, {"cafe\xCC\x81.txt", false}}, {}, BootstrapConflict::NameClash},
            ClassifyCase{"DottedCapitalIClashesWithPlainI", {{"\xC4\xB0nfo", false}}, {{"info", false}}, BootstrapConflict::NameClash},
            ClassifyCase{"SameFileOnBothSides", {{"doc.md", false}}, {{"doc.md", false}}, BootstrapConflict::FileOnBothSides},
            ClassifyCase{"FileAgainstDirectory", {{"doc", false}}, {{"doc", true}}, BootstrapConflict::TypeConflict},
            ClassifyCase{"SharedDirectoryDifferentFiles",
                         {{"dir", true}, {"dir/a", false}}, {{"dir", true}, {"dir/b", false}}, BootstrapConflict::None,
                         ResyncPreference::Path1},
            ClassifyCase{"EmptyLocalFullRemote", {}, {{"r.txt", false}}, BootstrapConflict::None, ResyncPreference::Path2},
            ClassifyCase{"BothEmpty", {}, {}, BootstrapConflict::None, ResyncPreference::Path1},
            ClassifyCase{"MarkerAndTrashAreNotUserEntries",
                         {kMarkerDir, kMarkerFile, {"Trash", true}, {"Trash/old.txt", false}}, {}, BootstrapConflict::None,
                         ResyncPreference::Path1},
            ClassifyCase{"MarkerOnlyLocallyRemotePrefers", {kMarkerDir, kMarkerFile}, {{"r", false}}, BootstrapConflict::None,
                         ResyncPreference::Path2},
            ClassifyCase{"MarkerOnBothSidesIsNoConflict", {kMarkerFile}, {kMarkerFile}, BootstrapConflict::None,
                         ResyncPreference::Path1},
            ClassifyCase{"DotDotBelowTrash", {{"Trash/../x", false}}, {}, BootstrapConflict::InvalidPath},
            ClassifyCase{"BackslashOnRemote", {}, {{"a\\b", false}}, BootstrapConflict::InvalidPath},
            ClassifyCase{"TrailingSlash", {{"a/", true}}, {}, BootstrapConflict::InvalidPath},
            ClassifyCase{"DoubledSlash", {{"a//b", false}}, {}, BootstrapConflict::InvalidPath},
            ClassifyCase{"Absolute", {{"/etc", true}}, {}, BootstrapConflict::InvalidPath},
            ClassifyCase{"ControlCharacter", {{"a\x01", false}}, {}, BootstrapConflict::InvalidPath},
            ClassifyCase{"DotComponent", {}, {{"./a", false}}, BootstrapConflict::InvalidPath}};
}
INSTANTIATE_TEST_SUITE_P(Trees, ClassifyListingsTest, ::testing::ValuesIn(classify_listings_test_trees()),
    [](const auto& info) { return info.param.name; });

// The match is on whole path components from the root: "Trashcan" shares only a prefix and
// "a/Trash" lies deeper, so both are user entries. In the marker folder the marker file is left
// out, but any other file there counts as the user's.
TEST(BisyncRequestTest, UserEntriesLeaveOutTrashAndMarkerOnly) {
    EXPECT_FALSE(is_user_sync_entry("Trash"));
    EXPECT_FALSE(is_user_sync_entry("Trash/a/b"));
    EXPECT_TRUE(is_user_sync_entry("Trashcan"));
    EXPECT_TRUE(is_user_sync_entry("a/Trash"));
    EXPECT_FALSE(is_user_sync_entry(".merivane-sync/RCLONE_TEST"));
    EXPECT_TRUE(is_user_sync_entry(".merivane-sync/other"));
}

// The work path lies directly below the state directory, and the expected local backup folder is
// its sibling "backups".
SyncRoot request_test_root() {
    SyncRoot root;
    root.state_dir = "/data/rclone/sync/v1/u/l/context-c";
    root.bisync_work_path = root.state_dir / "bisync-work";
    root.filters_path = root.state_dir / "filters.txt";
    root.local_path = "/data/c";
    return root;
}

// Keys are deliberately not in sorted order, and the library name contains a quote, so that
// ordering and escaping can both be seen in the result. "_root" is not an option but the path on
// the remote.
wire::JsonValue request_backup_config() {
    return wire::JsonValue{{"type", "seafile"},    {"url", "https://h/"}, {"user", "u"},
                {"auth_token", "t"},    {"library", "O'Lib"},  {"_root", "merivane/v1/sync-backups/ctx"}};
}

TEST(BisyncRequestTest, BackupTargetsShareOneUuidAndQuoteOptionsInKeyOrder) {
    const std::string uuid = "3f2b8c1e-7d4a-4b6e-9c0f-1a2b3c4d5e6f";
    auto targets = bisync_backup_targets(request_test_root(), request_backup_config(), uuid);
    ASSERT_TRUE(targets) << targets.error().render();
    // The type becomes the backend name, the other options follow sorted by key, and the root
    // comes after the colon. A quote inside a value is doubled, so O'Lib becomes 'O''Lib'.
    EXPECT_EQ(targets->backup_dir2,
              ":seafile,auth_token='t',library='O''Lib',url='https://h/',user='u':merivane/v1/sync-backups/ctx/" + uuid);
    EXPECT_EQ(targets->backup_dir1, std::filesystem::path("/data/rclone/sync/v1/u/l/context-c/backups") / uuid);

    // Without a given id one is generated. Both directories have to end in the same one, so that
    // the two halves of a backup can be matched, and it has to parse as a UUID.
    auto random = bisync_backup_targets(request_test_root(), request_backup_config());
    ASSERT_TRUE(random);
    auto tail = random->backup_dir2.substr(random->backup_dir2.rfind('/') + 1);
    EXPECT_EQ(random->backup_dir1.filename().string(), tail);
    EXPECT_TRUE(wire::Uuid::parse(tail));
}

TEST(BisyncRequestTest, BackupTargetsRefuseMalformedConfigsInCheckOrder) {
    auto message = [](const wire::JsonValue& config) {
        auto r = bisync_backup_targets(request_test_root(), config, "u");
        return r ? std::string("ok") : r.error().message();
    };
    // Each step starts from a fresh config so that it carries one fault only. The empty array
    // lacks everything and still reports the root, which shows that the root is checked before the
    // backend type.
    wire::JsonValue config = request_backup_config();
    EXPECT_EQ(message(wire::JsonValue::array()), "invalid rclone backup root");
    config["_root"] = 5;
    EXPECT_EQ(message(config), "invalid rclone backup root");
    config = request_backup_config();
    config.erase("type");
    EXPECT_EQ(message(config), "invalid rclone backup backend");
    config = request_backup_config();
    config["user"] = 7;
    EXPECT_EQ(message(config), "invalid rclone backup option");
    // The state directory stays valid here. The work path is a bare relative name without a parent
    // folder, and that alone causes the refusal.
    SyncRoot rootless = request_test_root();
    rootless.bisync_work_path = "bisync-work";
    auto r = bisync_backup_targets(rootless, request_backup_config(), "u");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid rclone workdir");
}

BisyncRequest request_of(BisyncMode mode) {
    auto root = request_test_root();
    return BisyncRequest{root.local_path, wire::JsonValue{{"type", "local"}}, root.bisync_work_path, root.filters_path, std::move(mode)};
}

TEST(BisyncRequestTest, NormalParamsCarryTheFixedOptionsAndNoResyncKeys) {
    auto params = bisync_params(request_of(NormalBisync{}));
    ASSERT_TRUE(params);
    // The whole object is compared, so a stray resync, resyncMode or dryRun key in normal mode
    // fails the test as surely as a missing option.
    EXPECT_EQ(*params, wire::JsonValue::parse(
              R"({"path1":"/data/c","path2":{"type":"local"},"compare":"size","workdir":"/data/rclone/sync/v1/u/l/context-c/bisync-work",)"
              R"("filtersFile":"/data/rclone/sync/v1/u/l/context-c/filters.txt","checkAccess":true,"checkFilename":"RCLONE_TEST",)"
              R"("checkSync":"true","maxDelete":100,"force":false,"resilient":true,"recover":true,"maxLock":"2m",)"
              R"("conflictResolve":"none","conflictLoser":"num","createEmptySrcDirs":true,)"
              R"("_config":{"Retries":3,"RetriesInterval":"5s","LowLevelRetries":10},"_async":true})"));
}

TEST(BisyncRequestTest, ModesAddTheirResyncKeys) {
    auto dry = bisync_params(request_of(DryRunResync{ResyncPreference::Path2})).value();
    EXPECT_EQ(dry["resync"], true);
    EXPECT_EQ(dry["resyncMode"], "path2");
    EXPECT_EQ(dry["dryRun"], true);
    auto resync = bisync_params(request_of(Resync{ResyncPreference::Path1})).value();
    EXPECT_EQ(resync["resyncMode"], "path1");
    // Asserted before the value is read, to tell an explicit false from an absent key. A plain
    // resync writes dryRun as false, while the backup resync below leaves it out.
    ASSERT_TRUE(resync.contains("dryRun"));
    EXPECT_EQ(resync["dryRun"], false);
    // This mode carries two backup directories and no preference, and still resolves to path1.
    auto backup = bisync_params(request_of(BackupResync{"/data/b/x", ":seafile:r/x"})).value();
    EXPECT_EQ(backup["resyncMode"], "path1");
    EXPECT_EQ(backup["backupDir1"], "/data/b/x");
    EXPECT_EQ(backup["backupDir2"], ":seafile:r/x");
    EXPECT_FALSE(backup.contains("dryRun"));
}

TEST(BisyncRequestTest, NonUtf8PathIsRefused) {
    auto request = request_of(NormalBisync{});
    // The byte 0xFF cannot occur in UTF-8. A file system may allow it in a name, but JSON text
    // cannot carry it, so the request is refused instead of sending an altered path.
    request.path1 = std::string("/data/\xFF");
    auto params = bisync_params(request);
    ASSERT_FALSE(params);
    EXPECT_EQ(params.error().message(), "rclone sync path is not valid UTF-8");
}

} // namespace
} // namespace merivane::rclone::sync
