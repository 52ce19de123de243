#include "platform/relaunch/relaunch_names.hpp"
#include "support/utf16.hpp"

#include <gtest/gtest.h>

namespace merivane::platform::relaunch {
namespace {

TEST(RelaunchNames, BuildsTheThreeTerminatedNames) {
    auto names = relaunch_object_names("com.merivane.merivane");
    EXPECT_EQ(names.mutex_name, std::u16string(u"Local\\com.merivane.merivane-relaunch") + u'\0');
    EXPECT_EQ(names.class_name, std::u16string(u"com.merivane.merivane-relaunch-class") + u'\0');
    EXPECT_EQ(names.window_name, std::u16string(u"com.merivane.merivane-relaunch-window") + u'\0');
}

TEST(RelaunchNames, EmptyIdentifierLeavesFixedParts) {
    auto names = relaunch_object_names("");
    EXPECT_EQ(names.mutex_name, std::u16string(u"Local\\-relaunch") + u'\0');
    EXPECT_EQ(names.class_name, std::u16string(u"-relaunch-class") + u'\0');
    EXPECT_EQ(names.window_name, std::u16string(u"-relaunch-window") + u'\0');
}

TEST(RelaunchNames, EncodesAstralCharactersAsSurrogatePairs) {
    auto names = relaunch_object_names("a\xF0\x9F\x98\x80\xC3\xA9");
    std::u16string expected_id = {u'a', 0xD83D, 0xDE00, 0x00E9};
    EXPECT_EQ(names.class_name, expected_id + u"-relaunch-class" + u'\0');
    EXPECT_EQ(names.mutex_name, u"Local\\" + expected_id + u"-relaunch" + u'\0');
    EXPECT_EQ(merivane::text::utf16_to_text_lossy(expected_id), "a\xF0\x9F\x98\x80\xC3\xA9");
}

TEST(RelaunchNames, FileNamesDropTheTerminatorAndSeparators) {
    auto names = relaunch_object_names("com.x/y");
    EXPECT_EQ(object_file_name(names.window_name), "com.x_y-relaunch-window");
    EXPECT_EQ(object_file_name(names.mutex_name), "Local_com.x_y-relaunch");
}

TEST(OsStrStartsWith, ComparesUtf16UnitsOfThePrefix) {
    struct Case {
        std::u16string_view text;
        std::string_view prefix;
        bool expected;
    } cases[] = {
        {u"update-123", "update-", true}, {u"upd", "update-", false},     {u"anything", "", true},
        {u"", "", true},                  {u"Update-1", "update-", false}, {u"\xD83D\xDE00x", "\xF0\x9F\x98\x80", true},
        {u"\xD83Dx", "\xF0\x9F\x98\x80", false},
    };
    for (const auto& c : cases) EXPECT_EQ(os_str_starts_with(c.text, c.prefix), c.expected) << c.prefix;
}

} // namespace
} // namespace merivane::platform::relaunch
