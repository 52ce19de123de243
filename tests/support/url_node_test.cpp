#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "support/url/url.hpp"
#include "testing/node.hpp"

// The parser against node's URL (the reference implementation at hand): a table of hand-picked
// inputs and a generated corpus of joined fragments, each compared href for href.
namespace merivane {
namespace {

struct NodeUrlInput {
    std::string input;
    std::optional<std::string> base;
};

std::vector<NodeUrlInput> hand_picked_urls() {
    return {
        {"HTTPS://EXAMPLE.com:443/a/./b/../c?q=a b#f g", {}},
        {"http://user:pa ss@h:8080/%7e", {}},
        {"https://h/%7Ealice/docs?q=%41%42#top", {}},
        {"http://[::ffff:1.2.3.4]/", {}},
        {"http://0x7f.1:0/", {}},
        {"http://1.2.3.4.5/", {}},
        {"http://256.0.0.1/", {}},
        {"http://999999999999/", {}},
        {"http://münchen.de/ä?ö#ü", {}},
        {"http://xn--nxasmq6b.com/", {}},
        {"file:///C|/x/../y", {}},
        {"file://host/share/x", {}},
        {"file:c:\\a\\b", {}},
        {"foo://h/a/../../b?x#y", {}},
        {"foo:/a/b", {}},
        {"foo:a b", {}},
        {"mailto:someone@example.com?subject=Hi there", {}},
        {"data:,x y", {}},
        {"javascript:void(0)", {}},
        {"blob:https://a.b/c", {}},
        {"ws://h:80/", {}},
        {"wss://h:443/", {}},
        {"http://h:65536/", {}},
        {"http://h:-1/", {}},
        {"http://[1:2:3:4:5:6:7::]/", {}},
        {"http://[::1.2.3]/", {}},
        {"http://a b/", {}},
        {"http://%41.com/", {}},
        {"http:/\\/h/x", {}},
        {"\t http://h/\r\n", {}},
        {"", {}},
        {"no url", {}},
        {":foo", {}},
        {"../x", std::string("http://h/a/b/c")},
        {"//other/p", std::string("https://h/a")},
        {"?q", std::string("foo://h/a/b")},
        {"#f", std::string("mailto:x")},
        {"x", std::string("mailto:x")},
        {"/p", std::string("file:///C:/a/b")},
        {"C|/x", std::string("file:///D:/a")},
        {"http:p", std::string("http://h/a/")},
        {"https:p", std::string("http://h/a/")},
    };
}

// Fragments joined at random into whole inputs: the parser's branches meet in combinations a table
// would not list. Deterministic, so a failure names an input that fails again.
std::vector<NodeUrlInput> generated_urls(std::size_t count) {
    const std::vector<std::string> schemes = {"http", "HTTPS", "ws", "wss", "file", "foo", "ftp", "mailto", "data",
                                              "javascript", "blob:https", "Ab+c.d-e", "1x"};
    const std::vector<std::string> joins = {"://", ":", ":/", ":\\\\", ":///", ":/\\", "://\t"};
    const std::vector<std::string> users = {"", "", "", "u@", "u:p@", ":@", "u%20x:p:q@", "@", "a@b@"};
    const std::vector<std::string> hosts = {"example.com", "EXAMPLE.Com.", "127.1", "0x7f.0.0.1", "0177.1", "[::1]",
                                            "[1:0:0:2::3]", "[::ffff:7f00:1]", "xn--ls8h", "b\xC3\xBC" "cher.de",
                                            "a%2Eb", "%41.com", "", "999.1.1.1", "1.2.3.4.5", "256.0.0.1",
                                            "h_h", "a..b", "localhost", "0", "4294967295", "[::1", "a:b"};
    const std::vector<std::string> ports = {"", "", "", ":80", ":443", ":0443", ":8080", ":", ":65535",
                                            ":65536", ":8a", ":21"};
    const std::vector<std::string> paths = {"", "/", "/a/b", "/a/../b", "/a/%2e./x", "/./", "//", "/a b",
                                            "\\x\\y", "/\xC3\xA9", "/%7Ealice", "/a/%2E%2E/c", "/../",
                                            "/C|/d", "/{x}|`", "/a%2Fb", "/\"<>"};
    // No '^' in paths: the standard encodes it there since 2024, node 20 does not yet. No ".." as the
    // last segment of a non-special URL (node drops the empty segment the standard leaves) and none
    // right after a file URL's first segment (node keeps any segment holding a colon there).
    const std::vector<std::string> queries = {"", "", "?", "?a=b c", "?'x'", "?%41", "?a?b", "?\xC3\xA9&x=\"",
                                              "?#"};
    const std::vector<std::string> fragments = {"", "", "#", "#top", "#a b", "#%41`", "##", "#\xC3\xA9"};
    const std::vector<std::string> bases = {"http://h/a/b?q#f", "file:///C:/dir/x", "foo://h/p/q", "mailto:x"};
    const std::vector<std::string> relatives = {"", "x", "../y", "/z", "//o/p", "?n", "#m", "\\w", "..", ".",
                                                "C:/r", "h:80/v"};

    std::mt19937 random(20261218);
    const auto pick = [&random](const std::vector<std::string>& from) -> const std::string& {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    std::vector<NodeUrlInput> out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 7 == 6) {
            const auto& base = pick(bases);
            auto input = pick(relatives) + pick(queries) + pick(fragments);
            // Node 20 accepts a '#' inside a reference against a base with an opaque path, which the
            // standard refuses unless the reference begins with it; such pairs tell nothing.
            if (base.starts_with("mailto:") && input.find('#') != std::string::npos && !input.starts_with('#'))
                input = input.substr(input.find('#'));
            out.push_back({std::move(input), base});
            continue;
        }
        out.push_back({pick(schemes) + pick(joins) + pick(users) + pick(hosts) + pick(ports) + pick(paths) +
                           pick(queries) + pick(fragments),
                       {}});
    }
    return out;
}

void expect_hrefs_match_node(const std::vector<NodeUrlInput>& inputs) {
    if (!testing::node_program()) GTEST_SKIP() << "node is not installed";
    auto cases = nlohmann::json::array();
    for (const auto& in : inputs)
        cases.push_back({in.input, in.base ? nlohmann::json(*in.base) : nlohmann::json(nullptr)});
    const auto run = testing::run_node(MERIVANE_URL_HREFS_SCRIPT, {"{cases.json}"}, {{"cases.json", cases.dump()}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const auto at = run.output.find("HREFS ");
    ASSERT_NE(at, std::string::npos) << run.output;
    const auto hrefs = nlohmann::json::parse(run.output.substr(at + 6));
    ASSERT_EQ(hrefs.size(), inputs.size());

    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& in = inputs[i];
        const auto ours = in.base ? url::parse(in.input, std::string_view(*in.base)) : url::parse(in.input);
        const std::string label = "\"" + in.input + "\"" + (in.base ? " against \"" + *in.base + "\"" : "");
        if (hrefs[i].is_null()) {
            EXPECT_FALSE(ours.has_value()) << label << ": node refuses it, we give " << ours->serialize();
        } else {
            ASSERT_TRUE(ours.has_value()) << label << ": node gives " << hrefs[i].get<std::string>() << ", we fail: "
                                          << ours.error().render();
            EXPECT_EQ(ours->serialize(), hrefs[i].get<std::string>()) << label;
        }
    }
}

TEST(UrlAgainstNode, HandPickedInputs) { expect_hrefs_match_node(hand_picked_urls()); }

TEST(UrlAgainstNode, GeneratedCorpus) { expect_hrefs_match_node(generated_urls(3000)); }

} // namespace
} // namespace merivane
