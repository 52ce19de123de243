// Character references: each set replaces its characters and nothing else; reading back takes the
// five predefined entities and leaves any other reference as written.
#include <gtest/gtest.h>

#include <string>

#include "support/markup.hpp"

namespace merivane::markup {
namespace {

// The label becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct EscapeCase {
    std::string label;
    EscapeSet set;
    std::string text;
    std::string escaped;
};

class MarkupEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(MarkupEscape, ReplacesTheCharactersOfItsSetOnly) {
    const auto& c = GetParam();
    EXPECT_EQ(escape(c.text, c.set), c.escaped);
    // Starts with text in place, because `escape_into` must append and not replace.
    std::string out = "kept:";
    escape_into(c.text, c.set, out);
    EXPECT_EQ(out, "kept:" + c.escaped);
}

// This set leaves `<`, `>` and the apostrophe as they are, as the html_attribute row shows.
constexpr auto kAttribute = Escape::amp | Escape::quot | Escape::nbsp;
constexpr auto kHtmlText = text_escapes | Escape::nbsp;
// Ends with a finished reference to show that escaping does not spare one: `&amp;` becomes
// `&amp;amp;`. The literal is split before `f`, which the hex escape would otherwise take in.
const std::string kAll = "a&b<c>\"d'e\xC2\xA0" "f&amp;";

INSTANTIATE_TEST_SUITE_P(
    Markup, MarkupEscape,
    ::testing::Values(
        EscapeCase{"xml", xml_escapes, kAll, "a&amp;b&lt;c&gt;&quot;d&apos;e\xC2\xA0" "f&amp;amp;"},
        EscapeCase{"text", text_escapes, kAll, "a&amp;b&lt;c&gt;\"d'e\xC2\xA0" "f&amp;amp;"},
        EscapeCase{"html_text", kHtmlText, kAll, "a&amp;b&lt;c&gt;\"d'e&nbsp;f&amp;amp;"},
        EscapeCase{"html_attribute", kAttribute, kAll, "a&amp;b<c>&quot;d'e&nbsp;f&amp;amp;"},
        EscapeCase{"empty_set", EscapeSet{}, kAll, kAll},
        EscapeCase{"lone_lead_byte", kHtmlText, "x\xC2", "x\xC2"},
        EscapeCase{"lead_byte_before_other", kHtmlText, "\xC2\xA1\xC2\xA0", "\xC2\xA1&nbsp;"},
        EscapeCase{"nothing_to_replace", xml_escapes, "plain text", "plain text"},
        EscapeCase{"empty", xml_escapes, "", ""}),
    [](const auto& info) { return info.param.label; });

// Text is read once, not repeatedly: `&amp;lt;` gives `&lt;` and stops there. A name without its
// semicolon stays as written.
TEST(MarkupUnescape, ReadsTheFivePredefinedEntitiesAndKeepsTheRest) {
    struct Case {
        std::string text;
        std::string read;
    } cases[] = {
        {"&lt;a&gt; &amp; &quot;b&quot; &apos;c&apos;", "<a> & \"b\" 'c'"},
        {"&amp;lt;", "&lt;"},
        {"&nbsp;&#38;&#x26;&unknown;", "&nbsp;&#38;&#x26;&unknown;"},
        {"&amp", "&amp"},
        {"&", "&"},
        {"tail &", "tail &"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(unescape(c.text), c.read) << c.text;
}

TEST(MarkupUnescape, ReadsBackWhatTheXmlSetWrites) {
    // The `&amp;` in this text is literal content. It gains one level of escaping on the way out
    // and must lose exactly one on the way back.
    const std::string text = "<name a=\"1\" b='2'>&amp;</name>";
    EXPECT_EQ(unescape(escape(text, xml_escapes)), text);
}

} // namespace
} // namespace merivane::markup
