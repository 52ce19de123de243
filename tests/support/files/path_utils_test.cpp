/*
 * Checks the path helpers against real files and links in a temporary tree: expanding and
 * normalizing typed paths, replacing a file whole, and keeping access beneath a root folder. The
 * later tests share one pattern: a fixture lays out a root and an outside folder, a link or odd
 * entry is put in the way, and the test then looks both at the answer and at what lies outside. An
 * attempt to leave the root must come back as an error that escapes_root recognizes, not just as
 * some failure.
 */
#include "support/files/path_utils.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <functional>
#include <filesystem>
#include <thread>

#include "plugins/files/temp_tree.hpp"

namespace merivane::files {
namespace {

using testing::TempTree;

// The folders are functions that return a Result, so a test can swap a single one for a lookup
// that fails and leave the others working.
UserFolders fixed_folders() {
    return {[] { return Result<std::string>("/home/me"); }, [] { return Result<std::string>("/home/me/Docs"); },
            [] { return Result<std::string>("/home/me/Down"); }};
}

TEST(ResolveUserPathTest, ExpandsLeadingTilde) {
    struct Case {
        std::string typed, expected;
    } cases[] = {
        {"~", "/home/me"},
        {"~/Downloads/a.txt", "/home/me/Down/a.txt"},
        {"~\\DOWNLOADS\\a.txt", "/home/me/Down/a.txt"},
        {"~/documents", "/home/me/Docs"},
        {"~/Music", "/home/me/Music"},
        {"~/a/../b", "/home/me/a/../b"},
        {"~x/y", "~x/y"},
        {"rel/~", "rel/~"},
        {"/abs/~/x", "/abs/~/x"},
    };
    // The folder name after the tilde is matched without regard to case, and backslashes count as
    // separators. "~/documents" becomes /home/me/Docs, while "~/Music" has no entry of its own and
    // falls back to the home folder. The ".." in "~/a/../b" stays, since expansion does not
    // normalize.
    for (auto& c : cases) EXPECT_EQ(resolve_user_path(fixed_folders(), c.typed).value(), c.expected) << c.typed;
    UserFolders broken = fixed_folders();
    // Just the downloads lookup fails, and its message must reach the caller with no context
    // added.
    broken.downloads = [] { return Result<std::string>(fail("no downloads folder")); };
    EXPECT_EQ(resolve_user_path(broken, "~/downloads/x").error().render(), "no downloads folder");
}

TEST(NormalizePathLexicallyTest, ResolvesDotsAndRefusesClimbingOut) {
    EXPECT_EQ(normalize_path_lexically("/x/./y/../z").value(), "/x/z");
    EXPECT_EQ(normalize_path_lexically("a/b/../c/").value(), "a/c");
    // In "a/../../b" the first ".." cancels "a" and the second has nothing left to cancel, so the
    // path climbs out. The message quotes the path as typed.
    for (auto escaping : {"a/../../b", "/..", ".."}) {
        EXPECT_EQ(normalize_path_lexically(escaping).error().render(), std::string("Path escapes its root: ") + escaping);
        EXPECT_TRUE(escapes_root(normalize_path_lexically(escaping).error())) << escaping;
    }
}

TEST(MimeTypeTest, ByExtension) {
    struct Case {
        const char *path, *type;
    } cases[] = {{"photo.JPG", "image/jpeg"}, {"Makefile", "text/plain"}, {".bashrc", "text/plain"},
                 {"/a/b/deck.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
                 {"x.tsx", "text/typescript"}, {"song.aif", "audio/aiff"}, {"weird.", "text/plain"}};
    // Upper case does not matter in an extension. A name without one, a dot file and a name that
    // ends in a dot count as plain text.
    for (auto& c : cases) EXPECT_EQ(mime_type_for_path(c.path), c.type) << c.path;
}

TEST(CanonicalizeFsPathTest, MissingPathNamesPathAndError) {
    TempTree tmp;
    EXPECT_EQ(canonicalize_fs_path(tmp.path("nope")).error().render(),
              "Failed to resolve filesystem path " + tmp.path("nope") + ": No such file or directory");
    // The link points back at the tree's own root. The expected side is canonicalized too, because
    // the temporary folder may itself be reached through a link.
    tmp.symlink(tmp.root(), "self");
    EXPECT_EQ(canonicalize_fs_path(tmp.path("self")).value(), std::filesystem::canonical(tmp.root()).string());
}

TEST(WriteTempFileTest, ReplacesWholeKeepingPermissionsAndLeavesNoTemp) {
    TempTree tmp;
    tmp.write("f.txt", "old");
    ::chmod(tmp.path("f.txt").c_str(), 0640);
    ASSERT_TRUE(write_temp_file(tmp.path("f.txt"), "brand new").has_value());
    EXPECT_EQ(testing::read_file(tmp.path("f.txt")), "brand new");
    struct stat st {};
    ::stat(tmp.path("f.txt").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // A temporary file left in the folder would still carry this prefix.
    EXPECT_EQ(testing::count_prefixed(tmp.root(), ".merivane-tmp-"), 0);

    auto missing = write_temp_file(tmp.path("no/dir/f.txt"), "x");
    EXPECT_EQ(missing.error().render(),
              "Failed to create temporary file for " + tmp.path("no/dir/f.txt") + ": No such file or directory");
    EXPECT_EQ(write_temp_file("/", "x").error().render(), "Path has no parent directory: /");
}

// The new file takes the permission bits of the file at the name itself: never of what a link
// there names, never a set-id or sticky bit.
TEST(WriteTempFileTest, TakesOnlyThePermissionBitsOfTheFileItReplaces) {
    struct Case {
        std::string what;
        // Runs after "target" has been written and given its mode, so a case may link to it.
        std::function<void(TempTree&)> plant;
        // Mode bits of the new file: 04777 and 01777 both come down to 0777, and 02750 to 0750. A
        // link or an empty name offers no file to copy from and gives 0600.
        unsigned expected;
    } cases[] = {
        {"a set-uid file", [](TempTree& t) { t.write("out.md", "old"); ::chmod(t.path("out.md").c_str(), 04777); }, 0777},
        {"a sticky file", [](TempTree& t) { t.write("out.md", "old"); ::chmod(t.path("out.md").c_str(), 01777); }, 0777},
        {"a set-gid file", [](TempTree& t) { t.write("out.md", "old"); ::chmod(t.path("out.md").c_str(), 02750); }, 0750},
        {"a link to a set-uid file", [](TempTree& t) { t.symlink(t.path("target"), "out.md"); }, 0600},
        {"a link to nothing", [](TempTree& t) { t.symlink(t.path("missing"), "out.md"); }, 0600},
        {"nothing", [](TempTree&) {}, 0600},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tmp;
        tmp.write("target", "linked");
        // The set-uid bit makes a leak visible: if the mode were read through the link, the new
        // file would get 0777 instead of 0600.
        ASSERT_EQ(::chmod(tmp.path("target").c_str(), 04777), 0);
        c.plant(tmp);
        ASSERT_TRUE(write_temp_file(tmp.path("out.md"), "new").has_value());
        struct stat st {};
        // lstat looks at the name itself. With stat, a link that was written through would pass
        // for a regular file.
        ASSERT_EQ(::lstat(tmp.path("out.md").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask 07777 includes the set-id and sticky bits, which 0777 would hide.
        EXPECT_EQ(st.st_mode & 07777, c.expected);
        EXPECT_EQ(testing::read_file(tmp.path("out.md")), "new");
        ASSERT_EQ(::stat(tmp.path("target").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 04777u) << "what a link names is left as it was";
        EXPECT_EQ(testing::read_file(tmp.path("target")), "linked");
    }
}

TEST(WriteTempFileTest, ConcurrentReaderSeesOldOrNewNeverPart) {
    TempTree tmp;
    // Two contents of equal length, so a torn read has to be found by comparing the bytes and not
    // the size.
    std::string a(200000, 'a'), b(200000, 'b');
    tmp.write("f", a);
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            auto s = testing::read_file(tmp.path("f"));
            // A mixture, a shortened text and an empty one all count as torn, because the name
            // must lead to one of the two whole files at any moment.
            if (s != a && s != b) ++torn;
        }
    });
    // Starts with b, as i = 0 is even, so the first write already changes the content; after that
    // the two alternate.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(write_temp_file(tmp.path("f"), i % 2 ? a : b).has_value());
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}

// Gives each test a root with one real folder and two links, one leading out and one leading back
// in, beside an outside folder that must stay out of reach.
class ContainmentTest : public ::testing::Test {
protected:
    TempTree tmp;
    void SetUp() override {
        tmp.write("root/inside/f.txt", "in");
        tmp.write("outside/secret.txt", "secret");
        tmp.symlink(tmp.path("outside"), "root/link-out");
        tmp.symlink(tmp.path("root/inside"), "root/link-in");
    }
    std::string root() { return tmp.path("root"); }
};

TEST_F(ContainmentTest, RefusesDotDotAbsoluteAndLinkOut) {
    // The cases leave by "..", by an absolute path and by a link. Two name entries that do not
    // exist, so a missing file must not let a path skip the check: "link-out/new-file.txt" still
    // has to be resolved through its link.
    for (std::string p : {std::string("../outside/secret.txt"), std::string("inside/../../outside/secret.txt"),
                          tmp.path("outside/secret.txt"), std::string("link-out/secret.txt"),
                          std::string("link-out/new-file.txt"), std::string("inside/missing/../../../outside")})
    {
        // The message repeats the path as the caller gave it, not the place it resolved to.
        EXPECT_EQ(contain_path(root(), p).error().render(), "Path escapes its root: " + p) << p;
        EXPECT_TRUE(escapes_root(contain_path(root(), p).error())) << p;
    }
}

TEST_F(ContainmentTest, AcceptsPathsInsideIncludingNewFilesAndLinksIn) {
    // Answers are built on the resolved root, so the expected paths must start from it as well.
    auto canonical_root = std::filesystem::canonical(root()).string();
    EXPECT_EQ(contain_path(root(), "inside/f.txt").value(), canonical_root + "/inside/f.txt");
    EXPECT_EQ(contain_path(root(), "link-in/f.txt").value(), canonical_root + "/inside/f.txt");
    // Neither "new" nor "deeper.txt" exists; the missing rest is kept below the part that could be
    // resolved.
    EXPECT_EQ(contain_path(root(), "inside/new/deeper.txt").value(), canonical_root + "/inside/new/deeper.txt");
    // An absolute path is no escape in itself; it is accepted when it lies beneath the root.
    EXPECT_EQ(contain_path(root(), root() + "/inside").value(), canonical_root + "/inside");
}

TEST_F(ContainmentTest, OpenBeneathRefusesEveryWayOut) {
    for (auto p : {"../outside/secret.txt", "link-out/secret.txt", "/etc/passwd"}) {
        auto fd = open_beneath(root(), p, O_RDONLY);
        ASSERT_FALSE(fd.has_value()) << p;
        EXPECT_EQ(fd.error().render(), std::string("Path escapes its root: ") + p);
        EXPECT_TRUE(escapes_root(fd.error())) << p;
    }
    // A failure that is no escape is not marked as one, also when wrapped.
    auto missing = open_beneath(root(), "inside/missing.txt", O_RDONLY);
    ASSERT_FALSE(missing.has_value());
    EXPECT_FALSE(escapes_root(missing.error())) << missing.error().render();
    // Added context must not hide an escape from callers that test for it.
    EXPECT_TRUE(escapes_root(Error::wrap("copy failed", open_beneath(root(), "link-out/secret.txt", O_RDONLY).error())));
    // An absolute link is refused even when it points inside; a relative one inside is followed.
    EXPECT_FALSE(open_beneath(root(), "link-in/f.txt", O_RDONLY).has_value());
    // The target is the bare name "inside", which is resolved from the link's own folder and so
    // stays beneath the root.
    tmp.symlink("inside", "root/relative-in");
    auto fd = open_beneath(root(), "relative-in/f.txt", O_RDONLY);
    ASSERT_TRUE(fd.has_value()) << fd.error().render();
    // Zero-filled and larger than the two bytes expected, so that the text is terminated for the
    // string comparison.
    char buf[8] = {};
    EXPECT_EQ(::read(*fd, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "in");
    ::close(*fd);
}

TEST_F(ContainmentTest, MakeFoldersBeneathStopsAtALinkAndMakesNothingPastIt) {
    // The handle stays open for the whole test; the calls below work from its descriptor and not
    // from the root's path.
    auto dir = open_folder(root());
    ASSERT_TRUE(dir.has_value()) << dir.error().render();
    auto made = make_folders_beneath(dir->get(), "link-out/new/deeper");
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().render(), "Path escapes its root: link-out/new/deeper");
    EXPECT_TRUE(escapes_root(made.error()));
    // The error alone would not show whether a folder had been made through the link before the
    // refusal.
    EXPECT_FALSE(std::filesystem::exists(tmp.path("outside/new")));
    EXPECT_FALSE(make_folders_beneath(dir->get(), "inside/../../x").has_value());
    EXPECT_FALSE(std::filesystem::exists(tmp.path("x")));

    ASSERT_TRUE(make_folders_beneath(dir->get(), "inside/a/b").has_value());
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path("root/inside/a/b")));
    // O_EXCL demands a new file, so success shows that the folders made above can be used from the
    // same root descriptor.
    auto fd = open_beneath_at(dir->get(), "inside/a/b/new.txt", O_WRONLY | O_CREAT | O_EXCL);
    ASSERT_TRUE(fd.has_value()) << fd.error().render();
    ::close(*fd);
    EXPECT_TRUE(std::filesystem::is_regular_file(tmp.path("root/inside/a/b/new.txt")));
}

// What another account may have left at a name: whatever it is, the folder or file answered is a
// new one at that name, and what a link pointed at is untouched.
struct PlantedEntry {
    // More than a label: the tests below compare this text to choose what they expect, and the
    // test names are built from it. Rewording an entry means changing those comparisons too.
    std::string what;
    // Puts the entry at the path `at`, given relative to the tree; the outside folder exists by
    // then.
    std::function<void(TempTree&, const std::string& at)> plant;
};

// Runs each test once per kind of entry, in a fresh tree with an outside file and folder of known
// modes.
class PlantedEntries : public ::testing::TestWithParam<PlantedEntry> {
protected:
    TempTree tmp;
    void SetUp() override {
        tmp.write("outside/secret.txt", "secret");
        // Makes sure the root folder exists, also for the case that plants nothing.
        tmp.write("root/.keep", "");
        ::chmod(tmp.path("outside/secret.txt").c_str(), 0640);
        ::chmod(tmp.path("outside").c_str(), 0750);
    }
    // Sums up the outside folder as one string: the file's text, both modes and the number of
    // entries. Comparing it before and after a call reveals a write, a chmod or a new file that
    // went through a link.
    std::string outside_state() {
        struct stat file {}, folder {};
        ::stat(tmp.path("outside/secret.txt").c_str(), &file);
        ::stat(tmp.path("outside").c_str(), &folder);
        std::ifstream in(tmp.path("outside/secret.txt"));
        std::string text((std::istreambuf_iterator<char>(in)), {});
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(tmp.path("outside"))) ++entries;
        return text + " " + std::to_string(file.st_mode) + " " + std::to_string(folder.st_mode) + " " + std::to_string(entries);
    }
};

TEST_P(PlantedEntries, AFolderIsMadeAtTheNameAndNothingIsFollowed) {
    GetParam().plant(tmp, "root/entry");
    // Taken after planting, so that the entry itself does not count as a change.
    const auto before = outside_state();
    auto dir = MUST(open_folder(tmp.path("root")));
    bool made = false;
    auto folder = make_folder_at(dir.get(), "entry", 0700, &made);
    ASSERT_TRUE(folder.has_value()) << folder.error().render();
    // Changes the mode through the descriptor and reads it back through the name below. 0711
    // differs from the 0700 asked for, so a match proves that both lead to the same folder.
    EXPECT_EQ(::fchmod(folder->get(), 0711), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(tmp.path("root/entry").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0711u) << "the descriptor is the folder at the name";
    // An existing folder is taken over and reported as not made; any other entry gives way to a
    // new folder.
    EXPECT_EQ(made, GetParam().what != "a folder");
    EXPECT_EQ(outside_state(), before);
}

TEST_P(PlantedEntries, AFreshFileIsMadeAtTheNameAndNothingIsFollowed) {
    GetParam().plant(tmp, "root/entry");
    const auto before = outside_state();
    auto dir = MUST(open_folder(tmp.path("root")));
    // The last argument asks for a fresh file, so an entry already at the name is replaced and not
    // opened. 0620 has a group write bit that the common umask 022 would remove, which makes the
    // mode check below a strict one.
    auto file = open_own_file_at(dir.get(), "entry", O_WRONLY | O_APPEND, 0620, true);
    if (GetParam().what == "a folder") {
        // A folder is not removed to make a file.
        EXPECT_FALSE(file.has_value());
    } else {
        ASSERT_TRUE(file.has_value()) << file.error().render();
        ASSERT_EQ(::write(file->get(), "new", 3), 3);
        std::ifstream in(tmp.path("root/entry"));
        // Although the file is opened for appending, the text is "new" and not "oldnew", so the
        // planted file was not reused.
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "new");
        struct stat st {};
        ASSERT_EQ(::lstat(tmp.path("root/entry").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0620u);
        // A count of two would mean that the file still shares its content with the outside name.
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_NE(::fcntl(file->get(), F_GETFL) & O_APPEND, 0);
        // Writes through the returned descriptor must block as usual, whatever flags were used to
        // open it.
        EXPECT_EQ(::fcntl(file->get(), F_GETFL) & O_NONBLOCK, 0);
    }
    EXPECT_EQ(outside_state(), before);
}

TEST_P(PlantedEntries, AnExistingFileIsOpenedOnlyWhenItIsAFileOfItsOwn) {
    GetParam().plant(tmp, "root/entry");
    const auto before = outside_state();
    auto dir = MUST(open_folder(tmp.path("root")));
    // With false as the last argument an existing file is kept and opened, provided it is a plain
    // file with no second name.
    auto file = open_own_file_at(dir.get(), "entry", O_WRONLY | O_APPEND, 0600, false);
    // "nothing" belongs here as well, since the file is then created. A hard link is refused
    // although it looks like a regular file.
    const bool own_file = GetParam().what == "a file" || GetParam().what == "nothing";
    EXPECT_EQ(file.has_value(), own_file) << GetParam().what;
    // Matches the three symbolic link cases; the folder, the fifo and the hard link need only
    // fail.
    if (!file && GetParam().what.starts_with("a link")) {
        EXPECT_TRUE(escapes_root(file.error())) << file.error().render();
    }
    EXPECT_EQ(outside_state(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, PlantedEntries,
    ::testing::Values(
        PlantedEntry{"nothing", [](TempTree&, const std::string&) {}},
        PlantedEntry{"a file", [](TempTree& t, const std::string& at) { t.write(at, "old"); }},
        PlantedEntry{"a folder", [](TempTree& t, const std::string& at) { std::filesystem::create_directories(t.path(at)); }},
        PlantedEntry{"a link to a file", [](TempTree& t, const std::string& at) { t.symlink(t.path("outside/secret.txt"), at); }},
        PlantedEntry{"a link to a folder", [](TempTree& t, const std::string& at) { t.symlink(t.path("outside"), at); }},
        PlantedEntry{"a link to nothing", [](TempTree& t, const std::string& at) { t.symlink(t.path("outside/new"), at); }},
        PlantedEntry{"a second name of a file",
                     [](TempTree& t, const std::string& at) { std::filesystem::create_hard_link(t.path("outside/secret.txt"), t.path(at)); }},
        PlantedEntry{"a fifo", [](TempTree& t, const std::string& at) { ::mkfifo(t.path(at).c_str(), 0600); }}),
    [](const auto& info) {
        // Test names may hold just letters, digits and underscores, so "a link to a file" becomes
        // "a_link_to_a_file".
        std::string name;
        // The cast is needed because isalnum is undefined for negative char values.
        for (char c : info.param.what) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

} // namespace
} // namespace merivane::files
