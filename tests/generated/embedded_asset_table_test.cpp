/*
 * Checks how embedded pages are looked up and decompressed, and how script digests for the content
 * security policy are computed. Some tests use the default table and compare it with index.html on
 * disk; others pass hand-made tables to the constructor to reach empty, large and corrupt entries.
 * The last part covers the helpers that find inline scripts and hash them, which the per-page
 * digest test also uses to build its expectation.
 */
#include <gtest/gtest.h>

#include <zstd.h>

#include <algorithm>
#include <array>

#include "generated/embedded_asset_table.hpp"
#include "generated/script_digest.hpp"
#include "support/files.hpp"

namespace merivane::generated {
namespace {

// Has to hold the same index.html the default table was built from, or the round trip and digest
// comparisons fail.
const std::string web_dir = MERIVANE_WEB_DIR;

TEST(EmbeddedAssetTableTest, PlaceholderPageRoundTrips) {
    const EmbeddedAssetTable table;
    const auto expected = MUST(files::read_text(web_dir + "/index.html"));
    const auto got = table.get("index.html");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, expected);
    const auto paths = table.paths();
    EXPECT_NE(std::ranges::find(paths, "index.html"), paths.end());
    EXPECT_TRUE(std::ranges::is_sorted(paths));
}

TEST(EmbeddedAssetTableTest, UnknownPathsGiveNothing) {
    const EmbeddedAssetTable table;
    // Lookup is by exact path: a leading or trailing slash, a different case or a shortened
    // extension all miss, and a miss is an empty optional, not an error.
    for (const char* path : {"missing.html", "/index.html", "index.htm", "", "INDEX.HTML", "index.html/"})
        EXPECT_FALSE(table.get(path).has_value()) << path;
}

TEST(EmbeddedAssetTableTest, DigestsOfInlineScriptsPerPage) {
    const EmbeddedAssetTable table;
    const auto html = MUST(files::read_text(web_dir + "/index.html"));
    std::vector<std::string> expected;
    for (const auto script : inline_scripts(html))
        expected.push_back(csp_sha256_source(script));
    const auto pages = table.page_csp_hashes();
    ASSERT_TRUE(pages.contains("index.html"));
    // Compares whole vectors, so digests must follow the order of the scripts in the page. The
    // global list below is searched for membership only, as it may hold digests from other pages.
    EXPECT_EQ(pages.at("index.html"), expected);
    const auto all = table.csp_hashes();
    for (const auto& d : expected)
        EXPECT_NE(std::ranges::find(all, d), all.end()) << d;
}

std::string compress(std::string_view raw) {
    // ZSTD_compressBound gives the worst-case size, so the output always fits; resize then drops
    // the unused tail.
    std::string out(ZSTD_compressBound(raw.size()), '\0');
    const auto n = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3);
    out.resize(n);
    return out;
}

// The span does not own its bytes, so the string must outlive each table built on it. That is why
// the compressed strings below are named locals, not temporaries.
std::span<const unsigned char> bytes(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

TEST(EmbeddedAssetTableTest, DecompressesEveryEntryOfAnyTable) {
    const std::string big(300000, 'x');
    // An empty text still compresses to a non-empty frame, so "empty.txt" must come back as a
    // present, empty string. The 300000 equal characters shrink to a tiny frame whose output is
    // far larger than its input.
    const std::string a = compress("body{}"), b = compress(""), c = compress(big);
    const std::array<embedded::CompressedAsset, 3> assets = {{
        {"app.css", bytes(a)}, {"empty.txt", bytes(b)}, {"nested/big.js", bytes(c)}}};
    const std::array<std::string_view, 1> digests = {"'sha256-x'"};
    const std::array<embedded::PageDigests, 0> pages = {};
    const EmbeddedAssetTable table(assets, digests, pages);

    EXPECT_EQ(table.get("app.css"), "body{}");
    EXPECT_EQ(table.get("empty.txt"), "");
    EXPECT_EQ(table.get("nested/big.js"), big);
    // A directory prefix of a stored path is not an entry itself.
    EXPECT_FALSE(table.get("nested").has_value());
    EXPECT_EQ(table.paths(), (std::vector<std::string>{"app.css", "empty.txt", "nested/big.js"}));
    EXPECT_EQ(table.csp_hashes(), std::vector<std::string>{"'sha256-x'"});
    EXPECT_TRUE(table.page_csp_hashes().empty());
}

TEST(EmbeddedAssetTableTest, CorruptDataIsABrokenBuild) {
    std::string good = compress("hello, world");
    // Cutting the tail keeps the frame header readable, so this entry fails later in decoding than
    // the garbage, which is not a frame at all.
    std::string truncated = good.substr(0, good.size() - 3);
    const std::string garbage = "not zstd at all";
    const std::array<embedded::CompressedAsset, 2> assets = {{{"bad", bytes(garbage)}, {"cut", bytes(truncated)}}};
    // Construction must succeed with corrupt data; the panic is expected from get().
    const EmbeddedAssetTable table(assets, {}, {});
    EXPECT_THROW((void)table.get("bad"), Panic);
    EXPECT_THROW((void)table.get("cut"), Panic);
}

TEST(ScriptDigestTest, KnownSha256Sources) {
    // The single quotes belong to the result. A 32-byte hash gives 44 Base64 characters, the last
    // one '='.
    EXPECT_EQ(csp_sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(csp_sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

struct ScriptCase {
    const char* html;
    std::vector<std::string_view> scripts;
};

// GoogleTest finds this through argument-dependent lookup and prints the markup for a failing case
// instead of raw bytes.
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.html; }

class InlineScripts : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(InlineScripts, FindsInlineScriptTexts) {
    EXPECT_EQ(inline_scripts(GetParam().html), GetParam().scripts) << GetParam().html;
}

// Tag and attribute names ignore case, and a src attribute suppresses the body. A '>' inside a
// quoted attribute does not end the tag, and commented-out scripts are skipped. An empty script
// still yields one empty text, an unterminated one runs to the end of input, and a tag without its
// '>' yields nothing.
INSTANTIATE_TEST_SUITE_P(
    Pages, InlineScripts,
    ::testing::Values(
        ScriptCase{"<p>no scripts</p>", {}},
        ScriptCase{"<script>a()</script>", {"a()"}},
        ScriptCase{"<SCRIPT type=\"module\">b()</Script >", {"b()"}},
        ScriptCase{"<script src=\"x.js\"></script><script>c()</script>", {"c()"}},
        ScriptCase{"<script SRC=x.js>ignored</script>", {}},
        ScriptCase{"<script data-x='a>b'>d()</script>", {"d()"}},
        ScriptCase{"<!-- <script>e()</script> --><script>f()</script>", {"f()"}},
        ScriptCase{"<scripts>no</scripts><script>\n g();\n</script>", {"\n g();\n"}},
        ScriptCase{"<script></script>", {""}},
        ScriptCase{"<script>if (a < b) h();</script><script>i()</script>", {"if (a < b) h();", "i()"}},
        ScriptCase{"<script>unterminated", {"unterminated"}},
        ScriptCase{"<script", {}}));

} // namespace
} // namespace merivane::generated
