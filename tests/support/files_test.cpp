/*
 * Checks that state files are replaced without leftovers and that random tokens and UUIDs have the
 * right form and do not repeat. The UUID tests go from a single value to a forked process and then
 * to statistics over many draws. The fork test sends the child's UUIDs back through a pipe and
 * counts them together with the parent's, so a shared one shows up as a missing entry.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.hpp"
#include "support/random.hpp"

namespace merivane {
namespace {

TEST(Files, WriteAtomicReplacesContentAndLeavesNoTemporary) {
    // The random suffix keeps runs at the same time out of each other's folder.
    auto dir = std::filesystem::temp_directory_path() / ("mv-files-" + random::hex_token(6));
    std::filesystem::create_directories(dir);
    auto path = dir / "state.json";
    ASSERT_TRUE(files::write_atomic(path, "{\"version\":1}").has_value());
    ASSERT_TRUE(files::write_atomic(path, "{\"version\":2}").has_value());
    EXPECT_EQ(files::read_text(path).value(), "{\"version\":2}");
    EXPECT_FALSE(std::filesystem::exists(dir / "state.json.tmp"));
    EXPECT_FALSE(files::read_text(dir / "missing").has_value());
    std::filesystem::remove_all(dir);
}

TEST(Random, TokensAndUuidsHaveTheirFormAndDiffer) {
    auto a = random::hex_token(16), b = random::hex_token(16);
    // The argument counts bytes, and each byte gives two hex digits.
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    auto u = random::uuid_v4();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(u, random::uuid_v4());
}

// UUIDs are drawn ahead of their use; a forked child makes none that its parent makes.
TEST(Random, AForkedChildMakesUuidsOfItsOwn) {
    (void)random::uuid_v4(); // the parent has drawn bytes ahead
    int to_parent[2];
    ASSERT_EQ(::pipe(to_parent), 0);
    // The child starts with a copy of the parent's memory, including any random bytes drawn but
    // not yet used.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string made;
        for (int i = 0; i < 20; ++i) made += random::uuid_v4();
        const bool written = ::write(to_parent[1], made.data(), made.size()) == static_cast<ssize_t>(made.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(to_parent[1]);
    std::string from_child(20 * 36, '\0');
    std::size_t got = 0;
    // A pipe may hand over fewer bytes than asked for, so reading goes on until all 720 (20 times
    // 36) are there. The parent has closed its own write end, so a child that dies early ends the
    // loop instead of blocking it.
    while (got < from_child.size()) {
        const ssize_t n = ::read(to_parent[0], from_child.data() + got, from_child.size() - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(to_parent[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, from_child.size());
    std::set<std::string> made;
    for (int i = 0; i < 20; ++i) made.insert(from_child.substr(static_cast<std::size_t>(i) * 36, 36));
    for (int i = 0; i < 20; ++i) made.insert(random::uuid_v4());
    // Twenty from each side; one UUID made by both would leave 39.
    EXPECT_EQ(made.size(), 40u);
}

// Over many draws: lower-case hex in 8-4-4-4-12 groups, the version nibble 4 and the variant bits
// 10 (8, 9, a or b), and every hex digit seen in every free position of the token.
TEST(Random, UuidsKeepTheirLayoutOverManyDraws) {
    std::vector<std::string> seen_digits(36);
    for (int n = 0; n < 2000; ++n) {
        const auto u = random::uuid_v4();
        ASSERT_EQ(u.size(), 36u) << u;
        for (std::size_t i = 0; i < u.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                ASSERT_EQ(u[i], '-') << u;
                continue;
            }
            ASSERT_NE(std::string_view("0123456789abcdef").find(u[i]), std::string_view::npos) << u;
            // Notes each digit once per position, so the length of the string is the number of
            // different digits seen there.
            if (seen_digits[i].find(u[i]) == std::string::npos) seen_digits[i] += u[i];
        }
        ASSERT_EQ(u[14], '4') << u;
        ASSERT_NE(std::string_view("89ab").find(u[19]), std::string_view::npos) << u;
    }
    for (std::size_t i = 0; i < 36; ++i) {
        // The dashes and the version digit at 14 are fixed and have no spread to measure.
        if (i == 8 || i == 13 || i == 18 || i == 23 || i == 14) continue;
        // Two bits of position 19 are fixed, which leaves 4 digits; the others can take 16. With
        // 2000 draws, the chance that a digit is missing by luck is negligible.
        EXPECT_EQ(seen_digits[i].size(), i == 19 ? 4u : 16u) << "position " << i << ": " << seen_digits[i];
    }
    const auto token = random::hex_token(3);
    EXPECT_EQ(token.size(), 6u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
}

} // namespace
} // namespace merivane
