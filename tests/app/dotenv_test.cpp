#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/dotenv.hpp"
#include "support/env.hpp"
#include "support/random.hpp"

namespace merivane::app {
namespace {

class DotenvTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = std::filesystem::temp_directory_path() / ("mv-dotenv-" + random::hex_token(6));
        std::filesystem::create_directories(root / "a" / "b");
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
    std::filesystem::path root;
};

TEST_F(DotenvTest, ParentFileIsUsedAndSetVariablesKeepTheirValue) {
    auto suffix = random::hex_token(4);
    std::string kept = "MV_KEPT_" + suffix, fresh = "MV_FRESH_" + suffix;
    env::set(kept.c_str(), "from-environment");
    write(root / "a" / ".env", kept + "=from-file\n" + fresh + "=\"quoted value\" # note\n");
    load_dotenv_from(root / "a" / "b");
    EXPECT_EQ(env::get(kept.c_str()).value(), "from-environment");
    EXPECT_EQ(env::get(fresh.c_str()).value(), "quoted value");
    env::unset(kept.c_str());
    env::unset(fresh.c_str());
}

TEST_F(DotenvTest, BadLineEndsLoadingAndEarlierLinesStay) {
    auto suffix = random::hex_token(4);
    std::string before = "MV_BEFORE_" + suffix, after = "MV_AFTER_" + suffix;
    write(root / ".env", before + "=1\nthis line is not a variable\n" + after + "=2\n");
    load_dotenv_from(root);
    EXPECT_EQ(env::get(before.c_str()).value(), "1");
    EXPECT_FALSE(env::get(after.c_str()).has_value());
    env::unset(before.c_str());
}

TEST(DotenvLineTest, Forms) {
    struct Case {
        const char* line;
        const char* key;
        const char* value;
        bool error;
    } cases[] = {
        {"A=1", "A", "1", false},
        {"export B = two words ", "B", "two words", false},
        {"C='single # not comment'", "C", "single # not comment", false},
        {"D=\"line\\nbreak\"", "D", "line\nbreak", false},
        {"E=plain # comment", "E", "plain", false},
        {"F=", "F", "", false},
        {"# comment", nullptr, nullptr, false},
        {"   ", nullptr, nullptr, false},
        {"no equals", nullptr, nullptr, true},
        {"1BAD=x", nullptr, nullptr, true},
        {"G=\"unterminated", nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        auto r = parse_dotenv_line(c.line);
        EXPECT_EQ(r.error.has_value(), c.error) << c.line;
        if (c.key) {
            ASSERT_TRUE(r.variable.has_value()) << c.line;
            EXPECT_EQ(r.variable->first, c.key);
            EXPECT_EQ(r.variable->second, c.value);
        } else {
            EXPECT_FALSE(r.variable.has_value()) << c.line;
        }
    }
}

} // namespace
} // namespace merivane::app
