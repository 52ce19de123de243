#include <gtest/gtest.h>

#include <filesystem>

#include "support/files.hpp"
#include "support/random.hpp"

namespace merivane {
namespace {

TEST(Files, WriteAtomicReplacesContentAndLeavesNoTemporary) {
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
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    auto u = random::uuid_v4();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(u, random::uuid_v4());
}

} // namespace
} // namespace merivane
