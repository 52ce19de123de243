#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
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

// The entries of `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::ranges::sort(out);
    return out;
}

// The mode the program gives a file it saves: 0666 less the umask, no write bit for others.
unsigned saved_mode() {
    const auto mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask & ~0022u;
}

// The staged file `name` of `staging` (the test's own, of its size) landed in `folder`.
Result<DownloadNames::Placed> land_staged(const DownloadNames& names, const fs::path& staging, const std::string& name,
                                          const fs::path& folder, std::string_view target,
                                          std::function<bool()> stop = {}, std::int64_t received = -1) {
    const auto from = TRY(files::open_folder(staging.string()));
    const auto into = TRY(files::open_folder(folder.string()));
    std::error_code ec;
    const auto size = static_cast<std::int64_t>(fs::file_size(staging / name, ec));
    return names.land_download({.from_dir = from.get(),
                                .from = name,
                                .owner = ::geteuid(),
                                .received = received >= 0 ? received : (ec ? 0 : size),
                                .total = -1,
                                .to_dir = into.get(),
                                .folder = folder,
                                .name = std::string(target),
                                .stop = std::move(stop)});
}

TEST_F(DownloadFolder, TheFinishedFileMovesInWithoutReplacing) {
    const auto staging = folder / "staging";
    fs::create_directories(staging);
    const auto name = reservations.reserve_download_name(folder, "report.pdf");
    // Someone else takes the name meanwhile.
    touch("report.pdf", "theirs");
    std::ofstream(staging / "part") << "ours";
    auto moved = land_staged(reservations, staging, "part", folder, name);
    ASSERT_TRUE(moved) << moved.error().render();
    EXPECT_EQ(moved->name, "report (1).pdf");
    EXPECT_EQ(read(folder / "report.pdf"), "theirs");
    EXPECT_EQ(read(folder / "report (1).pdf"), "ours");
    EXPECT_FALSE(fs::exists(staging / "part"));
    reservations.release_download_name(folder, name);

    // The bytes come from the open file: one whose name is removed as it is copied still lands.
    std::ofstream(staging / "gone") << "x";
    auto landed = land_staged(reservations, staging, "gone", folder, "x.bin", [&] {
        fs::remove(staging / "gone");
        return false;
    });
    ASSERT_TRUE(landed) << landed.error().render();
    EXPECT_EQ(read(folder / "x.bin"), "x");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"report (1).pdf", "report.pdf", "staging", "x.bin"}));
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
    auto first = land_staged(other, staging, "a", folder, theirs);
    auto second = land_staged(reservations, staging, "b", folder, mine);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->name, "report.pdf");
    EXPECT_EQ(second->name, "report (1).pdf");
    EXPECT_EQ(read(folder / "report.pdf"), "first");
    EXPECT_EQ(read(folder / "report (1).pdf"), "second");
    other.release_download_name(folder, theirs);
}

// The staged file, its name in a folder another account may change.
class OpenDownload : public DownloadFolder {
protected:
    void SetUp() override {
        DownloadFolder::SetUp();
        staging = folder / "staging";
        fs::create_directories(staging);
        std::ofstream(staging / "guid") << "ours";
        std::ofstream(folder / "outside") << "not the download";
    }
    // What another account does as the file is copied: a link to another file at the name.
    void swap_for_link() {
        fs::create_symlink(folder / "outside", staging / "swap");
        fs::rename(staging / "swap", staging / "guid");
    }
    Result<DownloadNames::Placed> move(const fs::path& into_folder, std::string_view name = "report.pdf",
                                       std::function<bool()> stop = {}, std::int64_t received = -1) {
        return land_staged(reservations, staging, "guid", into_folder, name, std::move(stop), received);
    }
    fs::path staging;
};

// The placed file is a new one of the program's mode: a descriptor held on the staged file,
// opened for writing before the landing, reaches nothing of it.
TEST_F(OpenDownload, TheOpenFilesBytesLandInANewFileWithoutReplacing) {
    touch("report.pdf", "theirs");
    ASSERT_EQ(::chmod((staging / "guid").c_str(), 06777), 0);
    const files::FileDescriptor held(::open((staging / "guid").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(held.get(), 0);
    auto moved = move(folder);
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
    EXPECT_EQ(landed.st_mode & 07777, saved_mode()) << "the program's mode, never the staged file's";
    EXPECT_EQ(landed.st_nlink, 1u);
}

// A copy that cannot be written whole (past the process's file size limit here) fails and leaves
// nothing in the folder, neither the name nor a temporary; the staged file stays for its owner.
TEST_F(OpenDownload, ACopyThatCannotBeWrittenWholeLeavesNothingAtTheName) {
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 2;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto moved = move(folder);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    ASSERT_FALSE(moved);
    EXPECT_NE(moved.error().render().find("cannot copy into report.pdf"), std::string::npos) << moved.error().render();
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"outside", "staging"}));
    EXPECT_EQ(read(staging / "guid"), "ours");
}

// A link put at the staged name as the file is copied is left to whoever put it there, on one file
// system or across two: the bytes come from the open file.
TEST_F(OpenDownload, ALinkSwappedInAfterTheOpenIsLeftAndTheOpenFilesBytesLand) {
    struct stat here {}, shm {};
    const bool two = ::stat(folder.c_str(), &here) == 0 && ::stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev;
    const fs::path other = fs::path("/dev/shm") / ("merivane-names-" + std::to_string(::getpid()));
    for (const auto& target : two ? std::vector<fs::path>{folder / "into", other} : std::vector<fs::path>{folder / "into"}) {
        SCOPED_TRACE(target.string());
        fs::remove(staging / "guid");
        std::ofstream(staging / "guid") << "ours";
        fs::remove_all(target);
        fs::create_directories(target);
        std::ofstream(target / "report.pdf") << "theirs";
        auto moved = move(target, "report.pdf", [&] { return swap_for_link(), false; });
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

// Only the bytes the engine reported land: a staged file of another size when the landing opens it,
// or one that changes size while it is copied, is refused at once, and nothing is left in the
// folder (no byte past the served ones was written to a file of its).
TEST_F(OpenDownload, AStagedFileOfAnotherSizeThanReportedIsRefusedAndNothingIsLeft) {
    struct Row {
        const char* what;
        std::function<void(const fs::path& staged)> before, as_copied;
        std::int64_t received;
        const char* refusal;
    };
    const auto resize = [](off_t size) { return [size](const fs::path& p) { ASSERT_EQ(::truncate(p.c_str(), size), 0); }; };
    const std::vector<Row> rows = {
        {"extended by a hole past the reported size", resize(off_t{1} << 30), {}, 4, "holds 1073741824 bytes where 4 were received"},
        {"shorter than reported", {}, {}, 9, "holds 4 bytes where 9 were received"},
        {"shrinks as it is copied", {}, resize(2), 4, "shrank as it was copied"},
        {"grows as it is copied", {}, [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }, 4, "changed size as it was copied"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(staging / "guid");
        std::ofstream(staging / "guid") << "ours";
        if (row.before) row.before(staging / "guid");
        const auto started = std::chrono::steady_clock::now();
        auto moved = move(folder, "report.pdf", [&, once = true]() mutable {
            if (std::exchange(once, false) && row.as_copied) row.as_copied(staging / "guid");
            return false;
        }, row.received);
        ASSERT_FALSE(moved);
        EXPECT_NE(moved.error().render().find(row.refusal), std::string::npos) << moved.error().render();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"outside", "staging"}));
        EXPECT_TRUE(fs::exists(staging / "guid")) << "the staged file stays for its owner";
    }
}

// Folders whose file system makes no unnamed file: a child of the test refuses O_TMPFILE to itself
// (a seccomp filter answering EOPNOTSUPP, as such a file system does) before it lands.
bool refuse_unnamed_files_to_this_process() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 020000000, 0, 1), // the O_TMPFILE bit, without O_DIRECTORY
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

enum class Temporary { unnamed, hidden };
void PrintTo(Temporary t, std::ostream* os) { *os << (t == Temporary::unnamed ? "unnamed" : "hidden"); }

// A landing in a child process of the test, with the temporary of the row; `body` answers the
// child's exit status.
class LandingTemporary : public OpenDownload, public ::testing::WithParamInterface<Temporary> {
protected:
    pid_t in_child(const std::function<int()>& body) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (GetParam() == Temporary::hidden && !refuse_unnamed_files_to_this_process()) ::_exit(90);
            ::_exit(body());
        }
        return pid;
    }
    static int status_of(pid_t pid) {
        int status = 0;
        return ::waitpid(pid, &status, 0) == pid ? status : -1;
    }
    // What a landing leaves in the folder besides its name: nothing, or (a crash of a hidden one) its temporary.
    std::vector<std::string> others_than_landing_temporaries() const {
        auto all = names_in(folder);
        std::erase_if(all, [](const std::string& n) { return is_landing_temporary_name(n); });
        return all;
    }
    void stage_large() {
        const files::FileDescriptor out(::open((staging / "guid").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        const std::string chunk(1 << 20, 'L');
        for (int i = 0; i < 9; ++i) ASSERT_EQ(::write(out.get(), chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    }
};

// Whole, the name taken meanwhile: it lands beside, and nothing of its temporary stays.
TEST_P(LandingTemporary, AWholeLandingLeavesOnlyItsName) {
    touch("report.pdf", "theirs");
    const auto status = status_of(in_child([&] {
        auto moved = move(folder);
        return moved && moved->name == "report (1).pdf" ? 0 : 1;
    }));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read(folder / "report (1).pdf"), "ours");
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"outside", "report (1).pdf", "report.pdf", "staging"}));
    struct stat st {};
    ASSERT_EQ(::lstat((folder / "report (1).pdf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, saved_mode());
}

// Stopped between two chunks of its copy, or killed there: no name of the download's is left, and
// the staged file stays (what a killed hidden landing leaves has the temporaries' own form).
TEST_P(LandingTemporary, ALandingStoppedOrKilledMidwayLeavesNoName) {
    stage_large();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    for (const bool kill : {false, true}) {
        SCOPED_TRACE(kill ? "killed" : "stopped");
        const pid_t pid = in_child([&] {
            int calls = 0;
            auto moved = move(folder, "report.pdf", [&] {
                if (++calls < 2) return false;
                if (!kill) return true; // a chunk is in
                (void)!::write(ready[1], "k", 1);
                ::pause();
                return false;
            });
            return !moved && moved.error().render().find("was stopped") != std::string::npos ? 0 : 1;
        });
        if (kill) {
            char k = 0;
            ASSERT_EQ(::read(ready[0], &k, 1), 1);
            ::kill(pid, SIGKILL);
        }
        const auto status = status_of(pid);
        EXPECT_TRUE(kill ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(others_than_landing_temporaries(), (std::vector<std::string>{"outside", "staging"}));
        // Only a hidden landing killed leaves its temporary, for the next start to remove.
        const std::size_t left = kill && GetParam() == Temporary::hidden ? 1 : 0;
        EXPECT_EQ(names_in(folder).size(), 2 + left);
        EXPECT_EQ(fs::file_size(staging / "guid"), 9u << 20);
    }
    ::close(ready[0]);
    ::close(ready[1]);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LandingTemporary, ::testing::Values(Temporary::unnamed, Temporary::hidden));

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
