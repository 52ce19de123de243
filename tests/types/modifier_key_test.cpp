/*
 * Checks that the four modifier key names read exactly as spelled, both as a bare string and as a
 * one-member object, and that other spellings give the unknown-variant error.
 */
#include <gtest/gtest.h>

#include "types/args/modifier_key.hpp"

namespace merivane::types::args {
namespace {

TEST(ModifierKeyNames, ExactNamesGiveTheirPositionOthersAreUnknownVariants) {
    // A position of -1 marks a name that must be refused. "alt " and "controls" would slip through
    // a reader that trimmed its input or matched by prefix.
    const std::pair<std::string_view, int> cases[] = {
        {"control", 0}, {"meta", 1}, {"shift", 2}, {"alt", 3},
        {"Control", -1}, {"ctrl", -1}, {"", -1}, {"alt ", -1}, {"controls", -1},
    };
    for (const auto& [name, position] : cases) {
        auto key = wire::read<ModifierKey>(wire::JsonValue(std::string(name)));
        if (position >= 0) {
            ASSERT_TRUE(key) << name;
            EXPECT_EQ(static_cast<int>(*key), position) << name;
        } else {
            ASSERT_FALSE(key) << name;
            EXPECT_EQ(key.error().render(), "unknown variant `" + std::string(name) +
                                                "`, expected one of `control`, `meta`, `shift`, `alt`");
        }
    }
}

TEST(ModifierKeyNames, OneMemberObjectFormUsesTheSameNames) {
    auto alt = wire::read_text<ModifierKey>(R"({"alt":null})");
    ASSERT_TRUE(alt);
    EXPECT_EQ(*alt, ModifierKey::Alt);
    auto wrong = wire::read_text<ModifierKey>(R"({"Alt":null})");
    ASSERT_FALSE(wrong);
    // Compared by prefix, so text that follows the list of names doesn't fail the test.
    EXPECT_TRUE(wrong.error().render().starts_with("unknown variant `Alt`, expected one of `control`, `meta`, `shift`, `alt`"))
        << wrong.error().render();
}

} // namespace
} // namespace merivane::types::args
