/*
 * Checks what the file commands report about real entries in a temporary tree: listings with flags
 * and type names, existence, folder sizes and subfolders for a tree view. Most tests call the
 * reading functions directly and compare values or the code and message of the error. The last two
 * go through the command object, whose background work is held in a queue and run by hand, so the
 * order of tasks is fixed. The fixture builds the same tree for each test, and the expected counts
 * and sizes depend on it.
 */
#include "plugins/files/file_metadata/command.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <deque>

#include "platform/shell/type_names.hpp"
#include "plugins/files/file_metadata/measure_folder_size.hpp"
#include "plugins/files/temp_tree.hpp"
#include "support/files/path_components.hpp"
#include "support/json/wire.hpp"

namespace merivane::files {
namespace {

using testing::TempTree;

// Looks an entry up by name, so the tests do not depend on the order of a listing. The pointer
// leads into the vector and is good only while that vector lives unchanged; null means no such
// entry.
const types::FileMetadata* find(const std::vector<types::FileMetadata>& files, const std::string& name) {
    for (auto& f : files)
        if (f.name == name) return &f;
    return nullptr;
}

// The errno of a failed measurement; none when it measured.
std::optional<int> failed_errno(const Result<std::uint64_t>& size) {
    // An empty optional never equals an errno, so a measurement that wrongly succeeds fails the
    // comparison with EINVAL or ENOENT.
    if (size) return std::nullopt;
    return errno_of(size.error());
}

class FileMetadataTest : public ::testing::Test {
protected:
    TempTree tmp;
    // Stands before the cache because members are initialised in order and the cache is built from
    // it. The tests keep this handle to set names and to count how often the shell was asked.
    std::shared_ptr<platform::shell::TypeNames> shell = std::make_shared<platform::shell::TypeNames>();
    TypeNameCache type_names{shell};
    void SetUp() override {
        // The files directly in dir hold 5, 0, 1 and 3 bytes. Changing them, or adding entries to
        // dir, changes the counts and totals expected below.
        tmp.write("dir/readme.mvmeta", "hello");
        tmp.write("dir/notes.MVMETA", "");
        tmp.write("dir/.gitignore", "x");
        tmp.write("dir/plain", "abc");
        tmp.mkdir("dir/sub");
        tmp.symlink(tmp.path("dir/sub"), "dir/link-to-sub");
        tmp.symlink("missing", "dir/dangling");
        // A link to itself, placed beside dir rather than in it, so that the listing of dir is not
        // affected.
        tmp.symlink("self", "self");
    }
};

TEST_F(FileMetadataTest, ListsEntriesWithFlags) {
    shell->set("mvmeta", "Meta Document");
    auto queries = shell->queries();
    auto files = read_files_metadata(tmp.path("dir"), type_names);
    ASSERT_TRUE(files.has_value());
    // Four files, one folder and two links; a dangling link is still an entry.
    EXPECT_EQ(files->size(), 7u);
    // Two names with one extension in different case ask the shell once.
    EXPECT_EQ(shell->queries() - queries, 1u);

    // The flags describe the entry itself, so a link is neither file nor folder, whatever it
    // points to. The size of a link is the length of its target text: 7 for "missing". A folder
    // has no size, and the leading dot of .gitignore hides the file but starts no extension, so it
    // gets no type.
    struct Expect {
        std::string name;
        bool file, dir, link, hidden;
        std::optional<std::string> type;
        std::optional<std::uint64_t> size;
    } table[] = {
        {"readme.mvmeta", true, false, false, false, "Meta Document", 5},
        {"notes.MVMETA", true, false, false, false, "Meta Document", 0},
        {".gitignore", true, false, false, true, std::nullopt, 1},
        {"plain", true, false, false, false, std::nullopt, 3},
        {"sub", false, true, false, false, std::nullopt, std::nullopt},
        {"link-to-sub", false, false, true, false, std::nullopt, tmp.path("dir/sub").size()},
        {"dangling", false, false, true, false, std::nullopt, 7},
    };
    for (auto& e : table) {
        auto* m = find(*files, e.name);
        ASSERT_NE(m, nullptr) << e.name;
        EXPECT_EQ(m->is_file, e.file) << e.name;
        EXPECT_EQ(m->is_directory, e.dir) << e.name;
        EXPECT_EQ(m->is_symlink, e.link) << e.name;
        EXPECT_EQ(m->is_hidden, e.hidden) << e.name;
        EXPECT_EQ(m->system_type, e.type) << e.name;
        EXPECT_EQ(m->size, e.size) << e.name;
        EXPECT_TRUE(m->modified_time.has_value()) << e.name;
    }
}

// Each application keeps its own names: one cache learning a name neither asks the shell for the
// other nor answers the other's lookups.
TEST_F(FileMetadataTest, TwoCachesKeepTheirOwnTypeNames) {
    shell->set("mvtwo", "First Name");
    TypeNameCache first{shell};
    TypeNameCache second{shell};
    // None of the files looked up here is ever written: the extension alone decides the name.
    EXPECT_EQ(first.lookup(tmp.path("dir/a.mvtwo")), "First Name");
    shell->set("mvtwo", "Second Name");
    const auto queries = shell->queries();
    // The shell already has the new name, so the old answer can only come from the cache, which
    // also treats MVTWO and mvtwo as one key.
    EXPECT_EQ(first.lookup(tmp.path("dir/b.MVTWO")), "First Name");
    EXPECT_EQ(shell->queries(), queries) << "the first cache answers from memory";
    EXPECT_EQ(second.lookup(tmp.path("dir/c.mvtwo")), "Second Name");
    EXPECT_EQ(shell->queries(), queries + 1) << "the second cache asks the shell itself";
}

TEST_F(FileMetadataTest, OnlyRegularFilesAreFiles) {
    tmp.mkdir("special");
    tmp.write("special/regular", "r");
    // A named pipe is neither file, folder nor link. Opening one to read blocks until a writer
    // comes, so a listing that opened its entries would hang here.
    ASSERT_EQ(::mkfifo(tmp.path("special/pipe").c_str(), 0600), 0);
    auto files = read_files_metadata(tmp.path("special"), type_names);
    ASSERT_TRUE(files.has_value());
    ASSERT_EQ(files->size(), 2u);
    const auto* pipe = find(*files, "pipe");
    ASSERT_NE(pipe, nullptr);
    EXPECT_FALSE(pipe->is_file);
    EXPECT_FALSE(pipe->is_directory);
    EXPECT_FALSE(pipe->is_symlink);
    EXPECT_EQ(pipe->size, 0u) << "not a plain folder: it keeps its size";
    const auto* regular = find(*files, "regular");
    ASSERT_NE(regular, nullptr);
    EXPECT_TRUE(regular->is_file);
}

TEST_F(FileMetadataTest, WritesKeysInOrderAndTimesBefore1970AsNull) {
    tmp.write("old/f", "");
    // One day before the epoch, for access and modification time alike. It is set after the write,
    // which would otherwise renew the modification time.
    struct timespec times[2] = {{-86400, 0}, {-86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tmp.path("old/f").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    auto files = read_files_metadata(tmp.path("old"), type_names);
    ASSERT_TRUE(files.has_value());
    // A reference into the listing, so the birthtime set below is part of the text that is
    // compared.
    auto& m = files->at(0);
    EXPECT_EQ(m.modified_time, std::nullopt);
    m.birthtime = 1; // not settable on this file system; fixed for the text
    EXPECT_EQ(wire::to_text(types::FilesMetadata{*files}),
              R"({"files":[{"name":"f","systemType":null,"isFile":true,"isDirectory":false,"isSymlink":false,)"
              R"("isHidden":false,"birthtime":1,"modifiedTime":null,"size":0}]})");
}

TEST_F(FileMetadataTest, EmptyFolderAndFailuresMapToCodes) {
    tmp.mkdir("empty");
    EXPECT_EQ(wire::to_text(types::FilesMetadata{read_files_metadata(tmp.path("empty"), type_names).value()}),
              R"({"files":[]})");
    // A missing path and a path that is no folder have codes of their own; the link loop stands
    // for other system errors, which share 501.
    struct Case {
        std::string path;
        types::Error error;
    } cases[] = {
        {tmp.path("nope"), {502, "Path not exist"}},
        {tmp.path("dir/plain"), {503, "Path not dir"}},
        {tmp.path("self"), {501, "Os Error"}}, // a link loop
    };
    for (auto& c : cases) {
        auto r = read_files_metadata(c.path, type_names);
        ASSERT_FALSE(r.has_value()) << c.path;
        EXPECT_EQ(types::record_of(r.error()), c.error) << c.path;
        // Doubled braces are literal braces to fmt, so the first case gives
        // {"code":502,"message":"Path not exist"}.
        EXPECT_EQ(wire::to_text(types::record_of(r.error())),
                  fmt::format(R"({{"code":{},"message":"{}"}})", c.error.code, c.error.message));
    }
}

TEST_F(FileMetadataTest, PathEntryExists) {
    // The link's target is missing, but the question is whether the entry exists, so links are not
    // followed.
    EXPECT_EQ(path_entry_exists(tmp.path("dir/dangling")), true);
    EXPECT_EQ(path_entry_exists(tmp.path("dir/sub")), true);
    EXPECT_EQ(path_entry_exists(tmp.path("nope")), false);
    // Here the loop is a folder on the way to x and has to be followed. That fails, and the
    // failure is reported as an error instead of as "does not exist".
    EXPECT_EQ(types::record_of(path_entry_exists(tmp.path("self/x")).error()), (types::Error{501, "Os Error"}));
}

// Every path reader refuses a path holding a NUL byte as invalid input; the part before the NUL
// names an existing entry, which the system calls would otherwise have used.
TEST_F(FileMetadataTest, PathsHoldingNulAreRefusedNotCut) {
    using namespace std::string_literals;
    // The s suffix makes a std::string that keeps the NUL and what follows it. A plain literal
    // would be appended only up to the NUL, and the test would check an ordinary path.
    const std::string folder = tmp.path("dir") + "\0/../../etc"s;
    const std::string file = tmp.path("dir/plain") + "\0.png"s;
    EXPECT_EQ(types::record_of(path_entry_exists(file).error()), (types::Error{501, "Os Error"}));
    EXPECT_EQ(path_entry_exists(tmp.path("dir/plain")), true);
    // The folder readers answer NotDir, although the part before the NUL is a folder they could
    // have listed.
    EXPECT_EQ(types::record_of(read_files_metadata(folder, type_names).error()), to_error(FilePathError::NotDir));
    EXPECT_EQ(types::record_of(read_tree_children(folder, std::nullopt).error()), to_error(FilePathError::NotDir));
    EXPECT_EQ(types::record_of(read_tree_children(folder, 3).error()), to_error(FilePathError::NotDir));
    EXPECT_EQ(failed_errno(measure_folder_size(folder)), EINVAL);
    EXPECT_EQ(failed_errno(measure_folder_size(file)), EINVAL);
}

TEST_F(FileMetadataTest, FolderSizeCountsFilesOnlyAndNeverFollowsLinks) {
    tmp.write("dir/sub/deep/big", std::string(1000, 'b'));
    // 1009 bytes in all. The 1000 bytes lie in sub, which link-to-sub also points to: following
    // that link would count them twice.
    EXPECT_EQ(measure_folder_size(tmp.path("dir")), 5u + 0 + 1 + 3 + 1000);
    EXPECT_EQ(measure_folder_size(tmp.path("dir/plain")), 3u);
    EXPECT_EQ(measure_folder_size(tmp.path("dir/link-to-sub")), 0u);
    EXPECT_EQ(failed_errno(measure_folder_size(tmp.path("nope"))), ENOENT);
}

TEST_F(FileMetadataTest, TreeChildrenAreRealVisibleFolders) {
    tmp.mkdir("dir/.hidden");
    tmp.mkdir("dir/second");
    auto all = read_tree_children(tmp.path("dir"), std::nullopt).value();
    std::vector<std::string> names;
    for (auto& c : all) names.push_back(c.name);
    std::sort(names.begin(), names.end());
    // The files, the hidden folder and the link to a folder are all left out. The names are sorted
    // first, as the order of reading is not part of what is checked.
    EXPECT_EQ(names, (std::vector<std::string>{"second", "sub"}));
    // The number limits how many folders are returned: one of the two here, none for 0, while the
    // empty optional above sets no limit.
    EXPECT_EQ(read_tree_children(tmp.path("dir"), 1).value().size(), 1u);
    EXPECT_TRUE(read_tree_children(tmp.path("dir"), 0).value().empty());
    EXPECT_EQ(types::record_of(read_tree_children(tmp.path("nope"), 1).error()), to_error(FilePathError::NotExist));
}

// Holds spawned tasks until the test runs them.
struct ManualSpawner {
    std::deque<std::move_only_function<void()>> tasks;
    // The returned function refers to this object, which must therefore outlive the commands using
    // it.
    BlockingSpawner spawner() {
        return [this](std::move_only_function<void()> t) { tasks.push_back(std::move(t)); };
    }
    // Needs a non-empty queue. The task leaves the queue before it runs, because running it may
    // append another one; the size then counts just the tasks still to be run.
    void run_one() {
        auto t = std::move(tasks.front());
        tasks.pop_front();
        t();
    }
};

TEST_F(FileMetadataTest, FifthFolderSizeWaitsForAPermit) {
    ManualSpawner spawn;
    FileMetadataCommands commands(spawn.spawner());
    std::vector<std::uint64_t> totals;
    for (int i = 0; i < 5; ++i)
        commands.get_folder_size(tmp.path("dir/plain"), [&](Result<std::uint64_t> r) {
            totals.push_back(r.value());
        });
    // Four requests get a permit and are spawned. The fifth is held back inside the commands and
    // does not reach the spawner yet.
    EXPECT_EQ(spawn.tasks.size(), 4u);
    EXPECT_EQ(commands.folder_size_waiting(), 1u);
    spawn.run_one();
    // Four less the one that ran, plus the fifth, which was spawned as the first one finished.
    EXPECT_EQ(spawn.tasks.size(), 4u); // the fifth took the freed permit
    EXPECT_EQ(commands.folder_size_waiting(), 0u);
    while (!spawn.tasks.empty()) spawn.run_one();
    // Parentheses make five elements of value 3, one for each request; braces would make the two
    // elements 5 and 3.
    EXPECT_EQ(totals, std::vector<std::uint64_t>(5, 3));
}

TEST_F(FileMetadataTest, AsyncBodiesAnswerResultsAndErrors) {
    ManualSpawner spawn;
    FileMetadataCommands commands(spawn.spawner());
    // The optionals start empty and are filled by the callbacks, which do not run before the loop
    // below works through the queue.
    std::optional<Result<types::FilesMetadata>> listed;
    std::optional<Result<std::uint64_t>> sized;
    std::optional<Result<std::vector<types::TreeFolderMetadata>>> tree;
    commands.get_files_metadata(tmp.path("nope"), [&](auto r) { listed = std::move(r); });
    commands.get_folder_size(tmp.path("nope"), [&](auto r) { sized = std::move(r); });
    commands.list_tree_children(tmp.path("dir/plain"), 2, [&](auto r) { tree = std::move(r); });
    while (!spawn.tasks.empty()) spawn.run_one();
    EXPECT_EQ(types::record_of(listed->error()), (types::Error{502, "Path not exist"}));
    // The errno of the failed measurement arrives as the same record that a listing of a missing
    // path gives.
    EXPECT_EQ(types::record_of(sized->error()), (types::Error{502, "Path not exist"}));
    EXPECT_EQ(types::record_of(tree->error()), (types::Error{503, "Path not dir"}));
}

} // namespace
} // namespace merivane::files
