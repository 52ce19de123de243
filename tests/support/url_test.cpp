#include <gtest/gtest.h>

#include <ostream>

#include "support/url/url.hpp"

namespace merivane {
namespace {

// One parse: input, optional base, and the expected href; an empty `href` means the parse fails.
struct UrlCase {
    const char* name;
    const char* input;
    const char* base;
    const char* href;
};

void PrintTo(const UrlCase& c, std::ostream* os) {
    *os << c.name << ": \"" << c.input << "\"" << (c.base ? std::string(" against \"") + c.base + "\"" : "");
}

constexpr UrlCase kUrlCases[] = {
    // Special schemes: case, default ports, missing slashes, backslashes.
    {"scheme_and_host_lowered", "HTTPS://EXAMPLE.com/Path", nullptr, "https://example.com/Path"},
    {"default_port_dropped", "http://example.com:80/", nullptr, "http://example.com/"},
    {"default_port_with_zeros", "https://example.com:0443/", nullptr, "https://example.com/"},
    {"other_port_kept", "https://example.com:8443", nullptr, "https://example.com:8443/"},
    {"ws_default_port", "ws://h:80/", nullptr, "ws://h/"},
    {"non_special_keeps_80", "foo://h:80/", nullptr, "foo://h:80/"},
    {"missing_slashes", "http:example.com/path", nullptr, "http://example.com/path"},
    {"backslashes", "https:\\\\example.com\\a\\b", nullptr, "https://example.com/a/b"},
    {"spaces_and_newlines_stripped", "  \t https://exa\nmple.com/ \n", nullptr, "https://example.com/"},
    {"credentials", "http://user:p@ss@host/", nullptr, "http://user:p%40ss@host/"},
    {"empty_credentials_dropped", "http://@host/", nullptr, "http://host/"},
    {"trailing_dot_kept", "http://example.com./", nullptr, "http://example.com./"},
    // IPv4 in its decimal, hex and octal forms.
    {"ipv4_hex_parts", "http://0x7f.1/", nullptr, "http://127.0.0.1/"},
    {"ipv4_one_number", "http://2130706433/", nullptr, "http://127.0.0.1/"},
    {"ipv4_octal", "http://0177.0.0.1/", nullptr, "http://127.0.0.1/"},
    {"ipv4_trailing_dot", "http://1.2.3.4./", nullptr, "http://1.2.3.4/"},
    {"ipv4_max", "http://4294967295/", nullptr, "http://255.255.255.255/"},
    // IPv6, compressed on serialising.
    {"ipv6_loopback", "http://[::1]:8080/x", nullptr, "http://[::1]:8080/x"},
    {"ipv6_full_form", "http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/"},
    {"ipv6_first_longest_run", "http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
    {"ipv6_embedded_ipv4", "http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
    {"ipv6_upper_hex", "http://[2001:DB8::A]/", nullptr, "http://[2001:db8::a]/"},
    // Domains through UTS #46.
    {"idna_umlaut", "http://münchen.de/", nullptr, "http://xn--mnchen-3ya.de/"},
    {"idna_percent_encoded", "http://M%C3%BCnchen.DE/", nullptr, "http://xn--mnchen-3ya.de/"},
    {"idna_non_transitional", "http://faß.de/", nullptr, "http://xn--fa-hia.de/"},
    {"idna_fullwidth_mapped", "http://ｅｘａｍｐｌｅ.com/", nullptr, "http://example.com/"},
    {"idna_punycode_kept", "http://xn--ls8h/", nullptr, "http://xn--ls8h/"},
    // Percent-encoding per component.
    {"encode_path_query_fragment", "https://example.com/a b?c d#e f", nullptr, "https://example.com/a%20b?c%20d#e%20f"},
    {"special_query_encodes_quote", "https://example.com/?q='x'", nullptr, "https://example.com/?q=%27x%27"},
    {"non_special_query_keeps_quote", "foo://example.com/?q='x'", nullptr, "foo://example.com/?q='x'"},
    {"path_braces", "https://h/%7Bx%7D{y}", nullptr, "https://h/%7Bx%7D%7By%7D"},
    {"path_utf8", "http://h/\xC3\xA9", nullptr, "http://h/%C3%A9"},
    {"fragment_with_hash", "http://h/a?b#c#d", nullptr, "http://h/a?b#c#d"},
    {"opaque_host_encoded", "foo://héllo/", nullptr, "foo://h%C3%A9llo/"},
    {"opaque_host_percent_kept", "foo://ex%20ample/", nullptr, "foo://ex%20ample/"},
    // Path normalisation.
    {"dot_segments", "https://EXAMPLE.com/a/../b/./c", nullptr, "https://example.com/b/c"},
    {"encoded_dot_segments", "https://example.com/%2e%2E/a/%2e/b", nullptr, "https://example.com/a/b"},
    {"double_dot_at_end", "https://example.com/a/..", nullptr, "https://example.com/"},
    {"above_root", "http://h/../../x", nullptr, "http://h/x"},
    {"non_special_dots", "foo://h/a/../b", nullptr, "foo://h/b"},
    {"path_only_empty_first_segment", "foo:/.//p", nullptr, "foo:/.//p"},
    {"file_drive_letter", "file:///C|/dir/../x", nullptr, "file:///C:/x"},
    {"file_drive_letter_not_popped", "file:///C:/..", nullptr, "file:///C:/"},
    {"file_localhost", "file://localhost/etc/passwd", nullptr, "file:///etc/passwd"},
    // Opaque paths.
    {"javascript", "javascript:alert(1)", nullptr, "javascript:alert(1)"},
    {"about_blank", "about:blank", nullptr, "about:blank"},
    {"data", "data:text/html,<b>hi</b>", nullptr, "data:text/html,<b>hi</b>"},
    {"mailto_space_before_query", "mailto:a b ?c", nullptr, "mailto:a b%20?c"},
    // Relative references.
    {"relative_parent", "../d", "http://h/a/b/c", "http://h/a/d"},
    {"relative_query", "?x", "http://h/a/b?y#z", "http://h/a/b?x"},
    {"relative_fragment", "#f", "http://h/a/b?y#z", "http://h/a/b?y#f"},
    {"relative_scheme_relative", "//other/p", "https://h/a", "https://other/p"},
    {"relative_backslashes", "\\\\other\\p", "https://h/a", "https://other/p"},
    {"relative_same_scheme", "https:x", "https://h/a/b", "https://h/a/x"},
    {"relative_fragment_on_opaque", "#f", "mailto:x@y", "mailto:x@y#f"},
    {"relative_absolute_path", "/p?q", "http://h:81/a", "http://h:81/p?q"},
    // Failures.
    {"fail_empty", "", nullptr, ""},
    {"fail_no_scheme", "example.com/path", nullptr, ""},
    {"fail_relative_on_opaque", "x", "mailto:x@y", ""},
    {"fail_port_range", "http://example.com:65536/", nullptr, ""},
    {"fail_port_letters", "http://example.com:8a/", nullptr, ""},
    {"fail_empty_host", "http:///", nullptr, ""},
    {"fail_credentials_without_host", "http://user@/", nullptr, ""},
    {"fail_space_in_host", "http://exa mple.com/", nullptr, ""},
    {"fail_percent_in_host", "http://a%25b/", nullptr, ""},
    {"fail_opaque_host_space", "foo://ex ample/", nullptr, ""},
    {"fail_ipv4_range", "http://256.0.0.1/", nullptr, ""},
    {"fail_ipv4_five_parts", "http://1.2.3.4.5/", nullptr, ""},
    {"fail_ipv4_bad_octal", "http://foo.09/", nullptr, ""},
    {"fail_ipv4_overflow", "http://4294967296/", nullptr, ""},
    {"fail_ipv6_two_compressions", "http://[1::2::3]/", nullptr, ""},
    {"fail_ipv6_unclosed", "http://[::1", nullptr, ""},
    {"fail_ipv6_too_many_pieces", "http://[1:2:3:4:5:6:7:8:9]/", nullptr, ""},
    {"fail_idna_joiner", "http://a\xE2\x80\x8D" "b/", nullptr, ""},
    {"fail_idna_maps_to_nothing", "https://%C2%AD/", nullptr, ""},
    {"fail_idna_bad_punycode", "http://xn--a.com/", nullptr, ""},
};

class UrlParse : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlParse, GivesTheStandardHref) {
    const auto& c = GetParam();
    const auto parsed = c.base ? url::parse(c.input, std::string_view(c.base)) : url::parse(c.input);
    if (*c.href == '\0') {
        EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->serialize();
        return;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().render();
    EXPECT_EQ(parsed->serialize(), c.href);
    // The href is a fixed point: parsing it again gives the same URL.
    const auto again = url::parse(parsed->serialize());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *parsed);
}

INSTANTIATE_TEST_SUITE_P(Table, UrlParse, ::testing::ValuesIn(kUrlCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UrlParts, ComponentsAndOrigins) {
    const auto u = url::parse("https://user:pw@[::1]:8443/a/b?x=1#top").value();
    EXPECT_EQ(u.scheme, "https");
    EXPECT_EQ(u.username, "user");
    EXPECT_EQ(u.password, "pw");
    EXPECT_EQ(u.host, "[::1]");
    EXPECT_EQ(u.port, 8443);
    EXPECT_EQ(u.path_string(), "/a/b");
    EXPECT_EQ(u.query, "x=1");
    EXPECT_EQ(u.fragment, "top");
    EXPECT_EQ(u.origin(), "https://[::1]:8443");
    EXPECT_EQ(u.serialize(true), "https://user:pw@[::1]:8443/a/b?x=1");

    EXPECT_EQ(url::parse("http://h/").value().origin(), "http://h");
    EXPECT_EQ(url::parse("blob:https://a.b/uuid").value().origin(), "https://a.b");
    EXPECT_EQ(url::parse("blob:file:///x").value().origin(), "null");
    EXPECT_EQ(url::parse("file:///x").value().origin(), "null");
    EXPECT_EQ(url::parse("about:blank").value().origin(), "null");

    const auto opaque = url::parse("mailto:a@b?subject=x").value();
    EXPECT_TRUE(opaque.opaque_path);
    EXPECT_FALSE(opaque.host.has_value());
    EXPECT_EQ(opaque.path_string(), "a@b");

    const auto empty_host = url::parse("foo:///p").value();
    EXPECT_EQ(empty_host.host, "");
    EXPECT_EQ(empty_host.serialize(), "foo:///p");
}

TEST(UrlHosts, DomainToAsciiAndDecoding) {
    EXPECT_EQ(url::domain_to_ascii("Bücher.Example").value(), "xn--bcher-kva.example");
    EXPECT_EQ(url::domain_to_ascii("EXAMPLE.org").value(), "example.org");
    EXPECT_FALSE(url::domain_to_ascii("a<b").has_value());
    EXPECT_FALSE(url::domain_to_ascii("").has_value());
    EXPECT_EQ(url::parse_host("0x7F.0.0.1", true).value(), "127.0.0.1");
    EXPECT_EQ(url::parse_host("0x7F.0.0.1", false).value(), "0x7F.0.0.1");
    EXPECT_EQ(url::percent_decode("a%20b%zz%4"), "a b%zz%4");
    EXPECT_EQ(url::percent_decode("%C3%A9"), "\xC3\xA9");
    EXPECT_EQ(url::default_port("wss"), 443);
    EXPECT_FALSE(url::default_port("file").has_value());
}

} // namespace
} // namespace merivane
