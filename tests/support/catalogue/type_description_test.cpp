#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/catalogue/type_description.hpp"

namespace merivane::catalogue::testing {
namespace {

TEST(SharedText, CopiesOtherTextOnceAndSharesItBetweenCopies) {
    std::string source = "merivane_lib::tests::texts::LongerThanTheSmallBuffer";
    SharedText owned(source);
    SharedText copy = owned;
    source.assign(source.size(), '?');  // the text was copied, not referred to
    EXPECT_EQ(owned, "merivane_lib::tests::texts::LongerThanTheSmallBuffer");
    EXPECT_EQ(copy, owned);
    EXPECT_EQ(copy.data(), owned.data());

    SharedText moved = std::move(copy);
    EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from text is empty
    EXPECT_EQ(moved, owned);
    {
        SharedText last = moved;
        owned = SharedText();
        moved = SharedText();
        EXPECT_EQ(last, "merivane_lib::tests::texts::LongerThanTheSmallBuffer");  // still held by one copy
    }
    EXPECT_EQ(SharedText(), "");
    EXPECT_EQ(SharedText(""), SharedText());
}

TEST(SharedText, FixedTextIsReferredToAndReadsLikeAString) {
    static constexpr std::string_view text = "merivane_lib::tests::texts::Fixed";
    SharedText fixed = SharedText::fixed(text);
    SharedText copy = fixed;
    EXPECT_EQ(fixed.data(), text.data());
    EXPECT_EQ(copy.data(), text.data());
    EXPECT_EQ(fixed, SharedText(std::string(text)));  // equal to an owned copy of the same text
    EXPECT_NE(fixed, SharedText("merivane_lib::tests::texts::Other"));
    EXPECT_TRUE(fixed.starts_with("merivane_lib::"));
    EXPECT_EQ(fixed.size(), text.size());
    EXPECT_EQ(std::string(fixed.begin(), fixed.end()), text);
    EXPECT_EQ(fixed + "!", std::string(text) + "!");
    const std::string as_string = fixed;
    EXPECT_EQ(as_string, text);
}

// Keys are held as the rule constants when they name one, else copied: either way they outlive
// the text they were set from, keep their first-set order and are found by their text.
TEST(AttributeMap, KeysOutliveTheirSourceAndKeepTheirOrder) {
    AttributeMap attributes;
    {
        std::string rule(attr::rename_all_on_write);
        std::string custom = "a_key_of_no_rule_and_long_enough";
        attributes.set(rule, std::string("camelCase"));
        attributes.set(custom, true);
        attributes.set(attr::rename_on_write, std::string("first"));
        rule.assign(rule.size(), '?');
        custom.assign(custom.size(), '?');
    }
    attributes.set(attr::rename_on_write, std::string("second"));  // replaces, keeps its place
    std::vector<std::string> keys;
    for (const auto& [key, value] : attributes.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"rename_all_on_write", "a_key_of_no_rule_and_long_enough", "rename_on_write"}));
    ASSERT_NE(attributes.find("a_key_of_no_rule_and_long_enough"), nullptr);
    EXPECT_EQ(*attributes.find("a_key_of_no_rule_and_long_enough"), AttributeMap::Value(true));
    EXPECT_EQ(*attributes.find(attr::rename_on_write), AttributeMap::Value(std::string("second")));
    EXPECT_EQ(attributes.find("rename_all_on_read"), nullptr);
}

} // namespace
} // namespace merivane::catalogue::testing
