#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plugins/browser/downloads/names.hpp"

namespace merivane::browser::downloads {
namespace {

namespace fs = std::filesystem;

struct NameCase {
    std::string suggested;
    std::string expected;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.suggested << '"'; }

class SafeDownloadName : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeDownloadName, GivesOneSafeName) { EXPECT_EQ(safe_download_name(GetParam().suggested), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, SafeDownloadName,
    ::testing::Values(NameCase{"report.pdf", "report.pdf"}, NameCase{"../../evil.txt", "evil.txt"},
                      NameCase{"..\\..\\evil2.txt", "evil2.txt"}, NameCase{"CON.txt", "_CON.txt"},
                      NameCase{"con", "_con"}, NameCase{"Lpt9.tar.gz", "_Lpt9.tar.gz"}, NameCase{"COM0.txt", "COM0.txt"},
                      NameCase{"COMMON.txt", "COMMON.txt"}, NameCase{".hidden", "hidden"},
                      NameCase{"...", "download"}, NameCase{"", "download"}, NameCase{"   ", "download"},
                      NameCase{"name. . .", "name"}, NameCase{"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
                      NameCase{"tab\there\x01.txt", "tabhere.txt"}, NameCase{"dir/", "download"},
                      NameCase{"bad\xff.txt", "bad_.txt"}, NameCase{"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"}));

TEST(SafeDownloadNameLength, CutsLongNamesOnACharacterBoundaryKeepingTheExtension) {
    std::string stem;
    for (int i = 0; i < 200; ++i) stem += "\xc3\xa9"; // 400 bytes of two-byte characters
    const auto name = safe_download_name(stem + ".pdf");
    EXPECT_LE(name.size(), 255u);
    EXPECT_TRUE(name.ends_with(".pdf"));
    // 251 bytes are left for the stem: an odd count would split a character.
    EXPECT_EQ(name.size(), 250u + 4u);
    EXPECT_EQ(safe_download_name(std::string(300, 'a')).size(), 255u);
}

// Only the landing's own hidden form is a leftover; no download is ever given that name.
TEST(LandingTemporaryName, IsFreshHiddenAndNoDownloadNameHasItsForm) {
    const auto a = landing_temporary_name(), b = landing_temporary_name();
    EXPECT_NE(a, b);
    EXPECT_TRUE(is_landing_temporary_name(a)) << a;
    EXPECT_TRUE(a.starts_with("."));
    for (const std::string other : {".merivane-landing-0123456789abcdeF", ".merivane-landing-0123456789abcde",
                                    ".merivane-landing-0123456789abcdef0", "merivane-landing-0123456789abcdef",
                                    ".merivane-landing-0123456789abcdef.txt", ".merivane-landing-", ""})
        EXPECT_FALSE(is_landing_temporary_name(other)) << other;
    EXPECT_FALSE(is_landing_temporary_name(safe_download_name(a)));
}

struct UrlCase {
    std::string url;
    std::string expected;
};
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.url; }

class DownloadFileName : public ::testing::TestWithParam<UrlCase> {};

TEST_P(DownloadFileName, TakesTheLastSegment) { EXPECT_EQ(download_file_name(GetParam().url), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadFileName,
    ::testing::Values(UrlCase{"http://127.0.0.1:8080/files/report.pdf?x=1", "report.pdf"},
                      UrlCase{"https://example.com/dir/", "download"}, UrlCase{"https://example.com/   ", "download"},
                      UrlCase{"https://example.com/a.pdf#page=2", "a.pdf"},
                      UrlCase{"https://example.com/my%20file.pdf", "my file.pdf"},
                      UrlCase{"https://example.com/x%2F..%2Fevil.sh", "evil.sh"},
                      UrlCase{"https://example.com/bad%FF.bin", "bad%FF.bin"},
                      UrlCase{"https://example.com/CON", "_CON"}, UrlCase{"report", "report"}));

class DownloadFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("merivane-names-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    void touch(const std::string& name, const std::string& content = "x") { std::ofstream(folder / name) << content; }
    static std::string read(const fs::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path folder;
    DownloadNames reservations;
};

TEST_F(DownloadFolder, UniqueNameCountsPastTakenNames) {
    EXPECT_EQ(reservations.unique_download_name(folder, "report.pdf"), "report.pdf");
    touch("report.pdf");
    touch("report (1).pdf");
    EXPECT_EQ(reservations.unique_download_name(folder, "report.pdf"), "report (2).pdf");
    touch("archive");
    EXPECT_EQ(reservations.unique_download_name(folder, "archive"), "archive (1)");
    // A dangling link is taken too: its metadata can be read.
    fs::create_symlink(folder / "nowhere", folder / "link.txt");
    EXPECT_EQ(reservations.unique_download_name(folder, "link.txt"), "link (1).txt");
}

TEST_F(DownloadFolder, TheNumberedNameOfA255ByteNameStaysWithinTheLimitAndCanBeWritten) {
    struct Case {
        std::string name;
        std::string kept_end; // what the numbered name still ends with
    };
    const std::string cyrillic = "\xD0\xB6"; // two bytes a character: a cut never splits one
    for (const Case& c : {Case{std::string(251, 'a') + ".bin", " (1).bin"}, Case{std::string(255, 'b'), "b (1)"},
                          Case{"x." + std::string(253, 'e'), " (1)"}, Case{"y" + [&] {
                              std::string s;
                              while (s.size() + 2 <= 250) s += cyrillic;
                              return s;
                          }() + ".txt", " (1).txt"}}) {
        SCOPED_TRACE(c.name.size());
        ASSERT_LE(c.name.size(), 255u);
        touch(c.name);
        const auto numbered = reservations.reserve_download_name(folder, c.name);
        EXPECT_LE(numbered.size(), 255u);
        EXPECT_NE(numbered, c.name);
        EXPECT_TRUE(numbered.ends_with(c.kept_end)) << numbered;
        EXPECT_TRUE(std::ofstream(folder / numbered).good()) << "the name can be created";
        reservations.release_download_name(folder, numbered);
    }
}

TEST_F(DownloadFolder, AReservedNameIsNotHandedOutTwice) {
    const auto first = reservations.reserve_download_name(folder, "report.pdf");
    const auto second = reservations.reserve_download_name(folder, "report.pdf");
    EXPECT_EQ(first, "report.pdf");
    EXPECT_EQ(second, "report (1).pdf");
    EXPECT_EQ(reservations.unique_download_name(folder, "report.pdf"), "report (2).pdf");
    reservations.release_download_name(folder, first);
    EXPECT_EQ(reservations.reserve_download_name(folder, "report.pdf"), "report.pdf");
    reservations.release_download_name(folder, "report.pdf");
    reservations.release_download_name(folder, second);
}

TEST_F(DownloadFolder, ConcurrentReservationsGetDistinctNames) {
    std::vector<std::string> names(16);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 16; ++i) threads.emplace_back([&, i] { names[i] = reservations.reserve_download_name(folder, "a.bin"); });
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    for (const auto& n : names) reservations.release_download_name(folder, n);
}

// The staged file `name` in `staging`, opened and moved into the test's folder as a download's is.
Result<DownloadNames::Placed> move_staged(const DownloadNames& names, const fs::path& staging, const std::string& name,
                                          std::string_view target) {
    const files::FileDescriptor staged(::open((staging / name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (staged.get() < 0) return fail("cannot open the staged file");
    const auto from = TRY(files::open_folder(staging.string()));
    const auto into = TRY(files::open_folder(staging.parent_path().string()));
    return names.move_open_download_into_place(staged.get(), from.get(), name, into.get(), staging.parent_path(), target);
}

TEST_F(DownloadFolder, TheFinishedFileMovesInWithoutReplacing) {
    const auto staging = folder / "staging";
    fs::create_directories(staging);
    const auto name = reservations.reserve_download_name(folder, "report.pdf");
    // Someone else takes the name meanwhile.
    touch("report.pdf", "theirs");
    std::ofstream(staging / "part") << "ours";
    auto moved = move_staged(reservations, staging, "part", name);
    ASSERT_TRUE(moved) << moved.error().render();
    EXPECT_EQ(moved->name, "report (1).pdf");
    EXPECT_EQ(read(folder / "report.pdf"), "theirs");
    EXPECT_EQ(read(folder / "report (1).pdf"), "ours");
    EXPECT_FALSE(fs::exists(staging / "part"));
    reservations.release_download_name(folder, name);

    // The bytes come from the open file: one whose name was removed meanwhile still lands.
    std::ofstream(staging / "gone") << "x";
    const files::FileDescriptor gone(::open((staging / "gone").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    fs::remove(staging / "gone");
    const auto from = MUST(files::open_folder(staging.string()));
    const auto into = MUST(files::open_folder(folder.string()));
    auto landed = reservations.move_open_download_into_place(gone.get(), from.get(), "gone", into.get(), folder, "x.bin");
    ASSERT_TRUE(landed) << landed.error().render();
    EXPECT_EQ(read(folder / "x.bin"), "x");
}

// Two owners (two applications in one process) keep their reservations apart; a file of the
// other's that lands meanwhile is still never replaced.
TEST_F(DownloadFolder, TwoOwnersReserveApartAndNeitherReplacesTheOthersFile) {
    DownloadNames other;
    const auto mine = reservations.reserve_download_name(folder, "report.pdf");
    EXPECT_EQ(other.unique_download_name(folder, "report.pdf"), "report.pdf") << "the other owner sees no reservation of this one";
    const auto theirs = other.reserve_download_name(folder, "report.pdf");
    EXPECT_EQ(mine, theirs);
    reservations.release_download_name(folder, mine);
    EXPECT_EQ(other.unique_download_name(folder, "report.pdf"), "report (1).pdf") << "a release here frees nothing there";
    const auto staging = folder / "staging";
    fs::create_directories(staging);
    std::ofstream(staging / "a") << "first";
    std::ofstream(staging / "b") << "second";
    auto first = move_staged(other, staging, "a", theirs);
    auto second = move_staged(reservations, staging, "b", mine);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->name, "report.pdf");
    EXPECT_EQ(second->name, "report (1).pdf");
    EXPECT_EQ(read(folder / "report.pdf"), "first");
    EXPECT_EQ(read(folder / "report (1).pdf"), "second");
    other.release_download_name(folder, theirs);
}

// The staged file open as a descriptor, its name in a folder another account may change.
class OpenDownload : public DownloadFolder {
protected:
    void SetUp() override {
        DownloadFolder::SetUp();
        staging = folder / "staging";
        fs::create_directories(staging);
        std::ofstream(staging / "guid") << "ours";
        std::ofstream(folder / "outside") << "not the download";
        staged = files::FileDescriptor(::open((staging / "guid").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        ASSERT_GE(staged.get(), 0);
        from = MUST(files::open_folder(staging.string()));
        into = MUST(files::open_folder(folder.string()));
    }
    // What another account does between the open and the move: a link to another file at the name.
    void swap_for_link() {
        fs::create_symlink(folder / "outside", staging / "swap");
        fs::rename(staging / "swap", staging / "guid");
    }
    Result<DownloadNames::Placed> move(const fs::path& into_folder, int into_fd, std::string_view name = "report.pdf") {
        return reservations.move_open_download_into_place(staged.get(), from.get(), "guid", into_fd, into_folder, name);
    }
    fs::path staging;
    files::FileDescriptor staged, from, into;
};

// The placed file is a new one: a descriptor held on the staged file, opened for writing
// before the move, reaches nothing of it.
TEST_F(OpenDownload, TheOpenFilesBytesLandInANewFileWithoutReplacing) {
    touch("report.pdf", "theirs");
    ASSERT_EQ(::chmod((staging / "guid").c_str(), 0640), 0);
    const files::FileDescriptor held(::open((staging / "guid").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(held.get(), 0);
    auto moved = move(folder, into.get());
    ASSERT_TRUE(moved) << moved.error().render();
    EXPECT_EQ(moved->name, "report (1).pdf");
    EXPECT_EQ(read(folder / "report.pdf"), "theirs");
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging / "guid")));
    ASSERT_EQ(::pwrite(held.get(), "EVIL", 4, 0), 4);
    EXPECT_EQ(read(folder / "report (1).pdf"), "ours");
    struct stat placed {}, landed {};
    ASSERT_EQ(::fstat(moved->file.get(), &placed), 0);
    ASSERT_EQ(::lstat((folder / "report (1).pdf").c_str(), &landed), 0);
    EXPECT_EQ(placed.st_ino, landed.st_ino) << "the descriptor answered is the placed file's";
    EXPECT_EQ(landed.st_mode & 07777, 0640u) << "the staged file's permission bits";
}

// A copy that cannot be written whole (here past the process's file size limit) fails, and
// leaves nothing at the name; the staged file stays for its owner to remove.
TEST_F(OpenDownload, ACopyThatCannotBeWrittenWholeLeavesNothingAtTheName) {
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto moved = move(folder, into.get());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().render().find("cannot copy into report.pdf"), std::string::npos) << moved.error().render();
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "report.pdf")));
    EXPECT_EQ(read(staging / "guid"), "ours");
}

// A link put at the staged name after the open is left to whoever put it there, on one file
// system or across two: the bytes come from the open file.
TEST_F(OpenDownload, ALinkSwappedInAfterTheOpenIsLeftAndTheOpenFilesBytesLand) {
    struct stat here {}, shm {};
    const bool two = ::stat(folder.c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev;
    const fs::path other = fs::path("/dev/shm") / ("merivane-names-" + std::to_string(::getpid()));
    swap_for_link();
    for (const auto& target : two ? std::vector<fs::path>{folder / "into", other} : std::vector<fs::path>{folder / "into"}) {
        SCOPED_TRACE(target.string());
        fs::remove_all(target);
        fs::create_directories(target);
        std::ofstream(target / "report.pdf") << "theirs";
        auto target_fd = MUST(files::open_folder(target.string()));
        auto moved = move(target, target_fd.get());
        ASSERT_TRUE(moved) << moved.error().render();
        EXPECT_EQ(moved->name, "report (1).pdf");
        EXPECT_EQ(read(target / "report (1).pdf"), "ours");
        EXPECT_FALSE(fs::is_symlink(target / "report (1).pdf"));
        EXPECT_EQ(read(target / "report.pdf"), "theirs");
        EXPECT_EQ(read(folder / "outside"), "not the download");
        EXPECT_TRUE(fs::is_symlink(staging / "guid")) << "what another account put at the name is left to it";
        fs::remove_all(target);
    }
}

} // namespace
} // namespace merivane::browser::downloads

#include <pwd.h>

#include <functional>

#include "testing/log_capture.hpp"

namespace merivane::browser::downloads {
namespace {

// An account that is not the test's: the engine's where it exists, else nobody.
uid_t names_other_account() {
    const passwd* engine = ::getpwnam("merivane-engine");
    return engine ? engine->pw_uid : 65534;
}

// What an exit or a crash mid-landing left in a download folder goes at the next start: the
// landing's own temporary, a regular file of the program's account with one name, and nothing else.
TEST_F(DownloadFolder, OnlyALandingsOwnLeftoverIsRemoved) {
    const auto elsewhere = (folder / "elsewhere").string(); // not looked into
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere + "/target") << "not ours to remove";
    struct Row {
        const char* what;
        std::string name;
        std::function<void(const fs::path&)> make;
        bool removed;
    };
    const auto file = [](const fs::path& p) { std::ofstream(p) << "part"; };
    std::vector<Row> rows = {
        {"the landing's temporary", landing_temporary_name(), file, true},
        {"a link of its form", landing_temporary_name(), [&](const fs::path& p) { fs::create_symlink(elsewhere + "/target", p); }, false},
        {"one with a second name", landing_temporary_name(),
         [&](const fs::path& p) {
             file(p);
             fs::create_hard_link(p, folder / "second name");
         },
         false},
        {"another account's", landing_temporary_name(),
         [&](const fs::path& p) {
             file(p);
             ASSERT_EQ(::chown(p.c_str(), names_other_account(), 0), 0);
         },
         false},
        {"a folder of its form", landing_temporary_name(), [](const fs::path& p) { fs::create_directory(p); }, false},
        {"the user's file", "report.bin", file, false},
        {"a name of another form", ".merivane-landing-XYZ", file, false},
    };
    if (::geteuid() != 0) std::erase_if(rows, [](const Row& r) { return std::string_view(r.what) == "another account's"; });
    for (const auto& row : rows) row.make(folder / row.name);
    const auto present = [&](const Row& row) { return fs::exists(fs::symlink_status(folder / row.name)); };
    merivane::testing::LogCapture logs;
    // Neither a folder reached through a link nor a missing one is looked through.
    fs::create_directory_symlink(folder, elsewhere + "/link");
    files::remove_landing_leftovers(elsewhere + "/link");
    files::remove_landing_leftovers(folder / "missing");
    EXPECT_TRUE(present(rows.front())) << "swept through a link";

    files::remove_landing_leftovers(folder);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(present(row), !row.removed);
        EXPECT_EQ(logs.count((folder / row.name).string()), row.removed ? 1u : 0u) << "one line for each file removed";
    }
    EXPECT_EQ(read(elsewhere + "/target"), "not ours to remove");
    EXPECT_EQ(read(folder / "second name"), "part");
}

} // namespace
} // namespace merivane::browser::downloads
