/*
 * Checks how a path is resolved to the file or folder it links to, for symlinks and for shortcut
 * files, and how damaged shortcuts are refused. Most cases build a small tree, write shortcuts
 * into it with build_lnk and compare the answer of get_link_target, either as JSON text or by its
 * canonical path. An entry that is no link, or a shortcut that leads nowhere, is a successful
 * answer with alias false; errors are kept for missing paths, shortcut cycles and unreadable
 * shortcut files. The last case feeds damaged bytes straight to the parser.
 */
#include "plugins/files/link_processing/commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "plugins/files/link_processing/lnk_builder.hpp"
#include "platform/shell/shell_link.hpp"
#include "plugins/files/temp_tree.hpp"
#include "support/json/wire.hpp"
#include "testing/log_capture.hpp"

#include <ostream>

namespace merivane::files {
namespace {

using testing::build_lnk;
using testing::LnkShape;
using testing::TempTree;
using types::LinkTargetResult;
using types::TargetType;

// Answers are canonical paths, so the expected path must be too, or a temporary folder reached
// through a symlink would make equal files compare unequal. It throws if p does not exist.
std::string real(const std::string& p) { return std::filesystem::canonical(p).string(); }

class LinkTargetTest : public ::testing::Test {
protected:
    TempTree tmp;
    platform::shell::ShellLinks links;
    void SetUp() override {
        tmp.write("sub/target.txt", "t");
        tmp.mkdir("folder");
    }
    void lnk(const std::string& name, const LnkShape& shape) { tmp.write(name, build_lnk(shape)); }
    // Puts success and failure into one textual form, so a case that expects a result shows the
    // error record in its message when it gets a failure.
    static std::string text(const Result<LinkTargetResult>& r) {
        return r ? wire::to_text(*r) : wire::to_text(types::record_of(r.error()));
    }
};

// The stored path uses backslashes and is taken relative to the shortcut's own folder.
TEST_F(LinkTargetTest, ShortcutRelativePathAnswersCanonicalFile) {
    lnk("short.lnk", {.relative_path = "sub\\target.txt"});
    EXPECT_EQ(text(get_link_target(links, tmp.path("short.lnk"))),
              R"({"alias":true,"targetPath":")" + real(tmp.path("sub/target.txt")) + R"(","targetType":"file"})");
}

TEST_F(LinkTargetTest, PlainEntriesAreNoLinks) {
    for (auto p : {tmp.path("sub/target.txt"), tmp.path("folder")})
        EXPECT_EQ(text(get_link_target(links, p)), R"({"alias":false,"targetPath":null,"targetType":null})") << p;
}

// The symlink's own target is the relative text "folder", yet the answer is absolute and carries
// the directory type.
TEST_F(LinkTargetTest, SymlinkToFolderAnswersCanonicalDirectory) {
    tmp.symlink("folder", "rel-link");
    auto r = get_link_target(links, tmp.path("rel-link"));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(wire::to_text(*r), wire::to_text(LinkTargetResult{true, real(tmp.path("folder")), TargetType::Directory}));
}

// The two kinds of cycle end differently. Symlinks a and b already fail the existence check with
// 100, while one.lnk and two.lnk are ordinary files that exist, so their cycle shows only while
// the shortcuts are followed and gives 102. The empty file has an upper-case extension and is
// still read as a shortcut: 507 and not a plain "no link".
TEST_F(LinkTargetTest, FailuresAnswerTheirCodes) {
    tmp.symlink("missing", "dangling");
    tmp.symlink(tmp.path("b"), "a");
    tmp.symlink(tmp.path("a"), "b");
    lnk("one.lnk", {.relative_path = "two.lnk"});
    lnk("two.lnk", {.relative_path = "one.lnk"});
    tmp.write("garbage.lnk", "this is not a shell link at all");
    tmp.write("empty.LNK", "");
    struct Case {
        std::string path;
        types::Error error;
    } cases[] = {
        {tmp.path("dangling"), {100, "Path does not exist"}},
        {tmp.path("a"), {100, "Path does not exist"}}, // links to each other: the first check follows them
        {tmp.path("nope"), {100, "Path does not exist"}},
        {tmp.path("sub/target.txt") + std::string("\0.lnk", 5), {100, "Path does not exist"}}, // not cut at the NUL
        {tmp.path("one.lnk"), {102, "Circular link detected"}},
        {tmp.path("garbage.lnk"), {507, "Shortcut file is corrupted"}},
        {tmp.path("empty.LNK"), {507, "Shortcut file is corrupted"}},
    };
    for (auto& c : cases) {
        auto r = get_link_target(links, c.path);
        ASSERT_FALSE(r.has_value()) << c.path;
        EXPECT_EQ(types::record_of(r.error()), c.error) << c.path;
    }
}

TEST_F(LinkTargetTest, ShortcutStrategiesInOrder) {
    // An existing local base path wins over a stale relative path.
    lnk("local.lnk", {.local_base_path_wide = tmp.path("folder"), .relative_path = "stale\\x"});
    EXPECT_EQ(wire::to_text(get_link_target(links, tmp.path("local.lnk")).value()),
              wire::to_text(LinkTargetResult{true, real(tmp.path("folder")), TargetType::Directory}));
    // A Windows local base path never exists here: the relative path takes over.
    lnk("win.lnk", {.local_base_path = "C:\\Users\\me\\target.txt", .relative_path = "sub\\target.txt"});
    EXPECT_EQ(get_link_target(links, tmp.path("win.lnk")).value().target_path, real(tmp.path("sub/target.txt")));
    // Neither resolves: the shell object is asked.
    lnk("shell.lnk", {.relative_path = "gone.txt"});
    // Before a target is registered, the unresolved shortcut is no error but an answer with alias
    // false.
    EXPECT_FALSE(get_link_target(links, tmp.path("shell.lnk")).value().alias);
    links.set_target(tmp.path("shell.lnk"), tmp.path("sub/target.txt"));
    EXPECT_EQ(get_link_target(links, tmp.path("shell.lnk")).value().target_path, real(tmp.path("sub/target.txt")));
    // Another application's shell object knows nothing of it.
    platform::shell::ShellLinks other;
    EXPECT_FALSE(get_link_target(other, tmp.path("shell.lnk")).value().alias);
    links.clear();
}

// Without COM the shell strategy cannot run: logged with the code, and the shortcut answers as no link.
TEST_F(LinkTargetTest, TheShellStrategyWithoutComLogsOsErrorAndResolvesNothing) {
    // The target is registered and the relative path is stale, so the shell strategy is the one
    // that could answer, and the injected failure is what stops it.
    lnk("shell.lnk", {.relative_path = "gone.txt"});
    links.set_target(tmp.path("shell.lnk"), tmp.path("sub/target.txt"));
    links.fail_com_initialization(platform::shell::ShellLinks::ComFailure{0x80010106, "Cannot change thread mode after it is set."});
    merivane::testing::LogCapture log;
    EXPECT_EQ(text(get_link_target(links, tmp.path("shell.lnk"))), R"({"alias":false,"targetPath":null,"targetType":null})");
    // One failure leaves two lines: the guard reports the HRESULT with its system text, the
    // strategy reports the mapped code 502.
    EXPECT_TRUE(log.contains("error [ComGuard::initialize] CoInitializeEx failed (HRESULT=0x80010106): Cannot change thread mode after it is set."));
    EXPECT_TRUE(log.contains(R"(error [resolve_via_shell_api] CoInitializeEx failed: Error { code: 502, message: "Os Error" })"));
    // With the failure lifted the same shortcut resolves, which shows that the registered target
    // was there all along.
    links.fail_com_initialization(std::nullopt);
    EXPECT_EQ(get_link_target(links, tmp.path("shell.lnk")).value().target_path, real(tmp.path("sub/target.txt")));
}

struct LinkErrorCase {
    LinkProcessingError kind;
    types::Error error;
};
// The test framework finds this by argument-dependent lookup, so it must stay in the namespace of
// LinkErrorCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const LinkErrorCase& c, std::ostream* os) { *os << c.error.code; }

class LinkErrorTexts : public ::testing::TestWithParam<LinkErrorCase> {};

// Ties the numeric code to the order of the kinds. Corrupted stands at position 6 counted from
// zero, so its code is 501 + 6 = 507; moving a kind would change codes that callers receive.
TEST_P(LinkErrorTexts, CodeIs501PlusThePosition) {
    EXPECT_EQ(link_error(GetParam().kind), GetParam().error);
    EXPECT_EQ(link_error_text(GetParam().kind), GetParam().error.message);
}

// The table is written by hand, so a new kind is tested only once it has a row here.
std::vector<LinkErrorTexts::ParamType> link_error_texts_all_kinds() {
    return {LinkErrorCase{LinkProcessingError::AlreadyCreated, {501, "Link file already created"}},
            LinkErrorCase{LinkProcessingError::OsError, {502, "Os Error"}},
            LinkErrorCase{LinkProcessingError::TargetIsSymlink, {503, "Target is a symlink"}},
            LinkErrorCase{LinkProcessingError::InvalidTargetFormat, {504, "Invalid target path format"}},
            LinkErrorCase{LinkProcessingError::InvalidTarget, {505, "Invalid target path"}},
            LinkErrorCase{LinkProcessingError::ParentInaccessible,
                          {506, "Parent directory of link does not exist or is not accessible"}},
            LinkErrorCase{LinkProcessingError::Corrupted, {507, "Shortcut file is corrupted"}}};
}
INSTANTIATE_TEST_SUITE_P(AllKinds, LinkErrorTexts, ::testing::ValuesIn(link_error_texts_all_kinds()));

// The first shortcut leads to another shortcut, and the answer is the end of the chain, not the
// next step. The extension must match as a whole, though in either case: "lnkx" makes the file an
// ordinary one even with valid shortcut content.
TEST_F(LinkTargetTest, ShortcutChainsAreFollowedAndExtensionMustBeLnk) {
    lnk("first.LNK", {.relative_path = "second.lnk"});
    lnk("second.lnk", {.relative_path = "sub\\target.txt"});
    EXPECT_EQ(get_link_target(links, tmp.path("first.LNK")).value().target_path, real(tmp.path("sub/target.txt")));
    lnk("four.lnkx", {.relative_path = "sub\\target.txt"});
    EXPECT_FALSE(get_link_target(links, tmp.path("four.lnkx")).value().alias);
}

// On disk the accented letter is the two UTF-8 bytes C3 A9, in the shortcut the single byte E9.
// Only a converted path can find the file; the stored bytes copied as they are would miss it.
TEST_F(LinkTargetTest, NonUnicodeStringsFallBackToWindows1252) {
    tmp.write("sub/caf\xc3\xa9s.txt", "c");
    // 13 code-page bytes cannot be UTF-16LE, so the second reading (windows-1252) applies.
    lnk("ansi.lnk", {.relative_path = "sub\\caf\xe9s.txt", .unicode = false});
    EXPECT_EQ(get_link_target(links, tmp.path("ansi.lnk")).value().target_path, real(tmp.path("sub/caf\xc3\xa9s.txt")));
}

// Builds l0 -> l1 -> ... -> l24 -> end.txt, 25 links, more than the twenty steps but fewer than
// the 40 Linux follows in one lookup, so the path still counts as existing. Only alias is checked,
// not where the walk stopped.
TEST_F(LinkTargetTest, LongChainStopsAfterTwentyStepsWithoutError) {
    tmp.write("end.txt", "e");
    for (int i = 0; i < 25; ++i)
        tmp.symlink(i == 24 ? tmp.path("end.txt") : tmp.path("l" + std::to_string(i + 1)), "l" + std::to_string(i));
    auto r = get_link_target(links, tmp.path("l0"));
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->alias);
}

// Corpus: every truncation and many byte mutations of valid files are parsed or refused, never
// read out of bounds.
TEST(ShellLinkReaderTest, CorpusOfDamagedFilesIsParsedOrRefused) {
    // The seeds differ in layout: a narrow local path with UTF-16 strings, a wide local path with
    // code-page strings, and no local path at all.
    std::vector<std::string> seeds = {
        build_lnk({.local_base_path = "C:\\a\\b.txt", .relative_path = "..\\b.txt"}),
        build_lnk({.local_base_path_wide = "/tmp/x", .relative_path = "x", .unicode = false}),
        build_lnk({.relative_path = "only"}),
    };
    // The decoding argument matters only for files without the Unicode flag. This seed has the
    // flag, so its relative path comes out right although windows-1252 is asked for.
    auto good = parse_shell_link(seeds[0], LinkStringDecoding::Windows1252);
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->local_base_path, "C:\\a\\b.txt");
    EXPECT_EQ(good->relative_path, "..\\b.txt");
    // The fixed seed gives the same damaged files on every run, so a failure can be repeated.
    std::mt19937 rng(20181227);
    int refused = 0, parsed = 0;
    for (auto& seed : seeds) {
        // Starts with the empty file and stops one byte short of the whole one.
        for (std::size_t n = 0; n < seed.size(); ++n) {
            auto r = parse_shell_link(seed.substr(0, n), LinkStringDecoding::Windows1252);
            (r ? parsed : refused)++;
        }
        for (int i = 0; i < 3000; ++i) {
            auto damaged = seed;
            // Positions may repeat and a byte may be replaced by itself, so a round changes at
            // most three bytes.
            for (int k = 0; k < 3; ++k) damaged[rng() % damaged.size()] = static_cast<char>(rng());
            for (auto d : {LinkStringDecoding::Utf16Le, LinkStringDecoding::Windows1252})
                (parse_shell_link(damaged, d) ? parsed : refused)++;
        }
    }
    // Both outcomes must occur; a parser that refused or accepted everything would fail here.
    EXPECT_GT(refused, 0);
    EXPECT_GT(parsed, 0);
}

} // namespace
} // namespace merivane::files
