/*
 * Checks two ways of showing URLs to a reader. uridecode_normal turns percent escapes into
 * characters unless that could change or hide the meaning, and is driven by a table;
 * security_display_origin cuts a URL down to its scheme, host and port, and is checked by direct
 * calls.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "support/url/display.hpp"

namespace merivane {
namespace {

// The name also becomes the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct DecodeCase {
    const char* name;
    const char* input;
    const char* readable;
};
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name << ": " << c.input; }

// Escapes are judged by the character they form. %C3%A9 is a whole UTF-8 sequence and decodes, but
// in %C3%28%FF only %28 does, since the bytes around it are not valid UTF-8. %E2%80%AE is valid
// and still stays, because a bidi override would reorder the text shown after it.
constexpr DecodeCase kDecodeCases[] = {
    {"letters_and_tilde", "/%7Ealice/%41%62", "/~alice/Ab"},
    {"space_stays", "/a%20b", "/a%20b"},
    {"separators_stay", "/a%2Fb%5Cc", "/a%2Fb%5Cc"},
    {"percent_stays", "100%25", "100%25"},
    {"delimiters_stay", "%23%26%2B%2C%3B%3D%3F", "%23%26%2B%2C%3B%3D%3F"},
    {"symbols_decode", "%21%24%27%28%29%2A%40%5B%5D%7C", "!$'()*@[]|"},
    {"controls_stay", "%00%0A%7F", "%00%0A%7F"},
    {"lower_case_hex", "%7e%c3%a9", "~\xC3\xA9"},
    {"utf8_decodes", "caf%C3%A9%20%E2%9C%93", "caf\xC3\xA9%20\xE2\x9C\x93"},
    {"invalid_utf8_stays", "%C3%28%FF", "%C3(%FF"},
    {"truncated_utf8_stays", "%E2%9C", "%E2%9C"},
    {"bidi_override_stays", "%E2%80%AEtxt", "%E2%80%AEtxt"},
    {"line_separator_stays", "%E2%80%A8", "%E2%80%A8"},
    {"zero_width_stays", "%E2%80%8B", "%E2%80%8B"},
    {"broken_escapes_kept", "%zz%4%", "%zz%4%"},
    {"plain_text_untouched", "q=AB#top", "q=AB#top"},
};

class UrlReadableDecode : public ::testing::TestWithParam<DecodeCase> {};
TEST_P(UrlReadableDecode, KeepsWhatChangesMeaning) {
    EXPECT_EQ(url::uridecode_normal(GetParam().input), GetParam().readable);
}
INSTANTIATE_TEST_SUITE_P(Table, UrlReadableDecode, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UrlSecurityDisplay, ShowsSchemeHostAndOtherPorts) {
    EXPECT_EQ(url::security_display_origin("https://example.com"), "https://example.com");
    EXPECT_EQ(url::security_display_origin("https://example.com:8443"), "https://example.com:8443");
    EXPECT_EQ(url::security_display_origin("http://[::1]:8080"), "http://[::1]:8080");
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the c
    // of "cher" would be read as part of \xBC.
    EXPECT_EQ(url::security_display_origin("https://xn--bcher-kva.example"), "https://b\xC3\xBC" "cher.example");
    EXPECT_EQ(url::security_display_origin("http://xn--mnchen-3ya.de"), "http://m\xC3\xBCnchen.de");
    // Latin and Cyrillic in one label read alike: it stays in punycode.
    EXPECT_EQ(url::security_display_origin("https://xn--pple-43d.com"), "https://xn--pple-43d.com");
    EXPECT_EQ(url::security_display_origin("https://xn--zz.com"), ""); // broken punycode does not parse
    EXPECT_EQ(url::security_display_origin("mailto:x@y"), "");
    EXPECT_EQ(url::security_display_origin("no url"), "");
}

} // namespace
} // namespace merivane
