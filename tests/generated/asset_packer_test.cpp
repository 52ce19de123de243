/*
 * Runs the asset packer as a separate process on a scratch directory and checks the C++ source it
 * generates. Each test writes input files, calls pack() and then searches the output text for
 * tables and arrays. Embedded bytes are turned back into a zstd frame and decompressed, so the
 * comparison is with the original file contents. The output is never compiled here, which ties the
 * searches to the exact spelling of the generated code.
 */
#include <gtest/gtest.h>

#include <zstd.h>

#include <cstdlib>
#include <filesystem>

#include "generated/script_digest.hpp"
#include "support/files.hpp"
#include "support/random.hpp"
#include "testing/regex.hpp"

namespace merivane::generated {
namespace {

namespace fs = std::filesystem;

// Runs the build-time packer on a scratch web root and reads what it wrote.
class AssetPackerTest : public ::testing::Test {
protected:
    // Runs before each test. The random suffix keeps simultaneous runs apart, and the web root
    // exists even for a test that writes no files.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("merivane-packer-" + random::hex_token(6));
        fs::create_directories(dir_ / "web" / "a");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // `rel` is relative to the scratch directory, not to the web root: "web/b.html" lies inside
    // the root, "secret.txt" beside it.
    fs::path write(const std::string& rel, std::string_view text) {
        const auto p = dir_ / rel;
        fs::create_directories(p.parent_path());
        MUST(files::write_atomic(p, text));
        return p;
    }

    // Arguments go in the order output, root, inputs, each in single quotes so that blanks in a
    // path do not split it. The result is the raw status from std::system, so callers just compare
    // it with zero.
    int pack(const std::vector<fs::path>& inputs) {
        std::string cmd = std::string("'") + MERIVANE_ASSET_PACKER + "' '" + out().string() + "' '" +
                          (dir_ / "web").string() + "'";
        for (const auto& p : inputs)
            cmd += " '" + p.string() + "'";
        cmd += " 2>/dev/null";
        return std::system(cmd.c_str());
    }

    fs::path out() const { return dir_ / "out.cpp"; }

    fs::path dir_;
};

// The bytes of `constexpr unsigned char asset_<n>[] = {...};` in the generated text.
std::string array_bytes(const std::string& text, int n) {
    // The bracket directly after the number keeps asset_1 from matching asset_11.
    const std::string head = "asset_" + std::to_string(n) + "[] = {";
    const auto start = text.find(head);
    if (start == std::string::npos)
        return {};
    const auto end = text.find("};", start);
    std::string bytes;
    // Starts after the opening brace, so the digits of the array name are not read as data.
    const std::string body = text.substr(start + head.size(), end - start - head.size());
    // Each decimal number is one byte: "40, 181" gives two. Values above 127 keep their bit
    // pattern in the cast to char.
    static const testing::Regex number(R"(\d+)");
    for (const auto& m : testing::regex_search_all(body, number))
        bytes.push_back(static_cast<char>(std::stoi(m[0])));
    return bytes;
}

std::string decompress(const std::string& frame) {
    // The output buffer is sized from the frame header, so the packer has to record the content
    // size there. Failures come back as marker texts, which then show up in the EXPECT_EQ message.
    const auto size = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN)
        return "<not a sized frame>";
    std::string raw(size, '\0');
    const auto n = ZSTD_decompress(raw.data(), raw.size(), frame.data(), frame.size());
    return ZSTD_isError(n) ? "<corrupt>" : raw;
}

TEST_F(AssetPackerTest, PacksSortedPathsWithDigestsOfInlineScripts) {
    // x() is on both pages and y() on one. The script with a src attribute has no inline text to
    // digest.
    const std::string page_b = "<script>x()</script><script>y()</script>";
    const std::string page_a = "<script src=\"app.js\"></script><script>x()</script>";
    const std::string css = "body { color: red }\n";
    const auto b = write("web/b.html", page_b);
    const auto a = write("web/a/index.html", page_a);
    const auto z = write("web/z.css", css);
    // Passed in reverse order on purpose: the array numbers expected below (0 for a/index.html, 1
    // for b.html, 2 for z.css) come out right only if the packer sorts.
    ASSERT_EQ(pack({z, b, a}), 0);

    const auto text = MUST(files::read_text(out()));
    const auto pos_a = text.find("{\"a/index.html\", {asset_0");
    const auto pos_b = text.find("{\"b.html\", {asset_1");
    const auto pos_z = text.find("{\"z.css\", {asset_2");
    ASSERT_NE(pos_a, std::string::npos) << text;
    ASSERT_NE(pos_b, std::string::npos);
    ASSERT_NE(pos_z, std::string::npos);

    EXPECT_EQ(decompress(array_bytes(text, 0)), page_a);
    EXPECT_EQ(decompress(array_bytes(text, 1)), page_b);
    EXPECT_EQ(decompress(array_bytes(text, 2)), css);

    // The digest of x() appears once in the global list although two pages carry it.
    const auto x = csp_sha256_source("x()"), y = csp_sha256_source("y()");
    const auto all = text.find("digests[] = {");
    ASSERT_NE(all, std::string::npos);
    const auto all_end = text.find("};", all);
    const std::string list = text.substr(all, all_end - all);
    // Equal first and last positions mean one occurrence or none; the next check rules out none.
    EXPECT_EQ(list.find(x), list.rfind(x));
    EXPECT_NE(list.find(x), std::string::npos);
    EXPECT_GT(list.find(y), list.find(x));

    // Only HTML pages have per-page entries.
    const auto pages_at = text.find("pages[] = {");
    ASSERT_NE(pages_at, std::string::npos);
    const auto pages = text.substr(pages_at, text.find("};", pages_at) - pages_at);
    EXPECT_NE(pages.find("\"a/index.html\""), std::string::npos);
    EXPECT_NE(pages.find("\"b.html\""), std::string::npos);
    EXPECT_EQ(pages.find("\"z.css\""), std::string::npos);
}

TEST_F(AssetPackerTest, RefusesFilesOutsideTheRoot) {
    const auto inside = write("web/index.html", "<p></p>");
    const auto outside = write("secret.txt", "no");
    // One valid input does not rescue the run: the status is non-zero and no output file is left.
    EXPECT_NE(pack({inside, outside}), 0);
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(AssetPackerTest, EmptyRootGivesEmptyTables) {
    // C++ has no zero-length arrays, so without inputs the accessors are expected to return {}
    // directly.
    ASSERT_EQ(pack({}), 0);
    const auto text = MUST(files::read_text(out()));
    EXPECT_NE(text.find("assets() { return {}; }"), std::string::npos) << text;
    EXPECT_NE(text.find("csp_digests() { return {}; }"), std::string::npos);
    EXPECT_NE(text.find("page_digests() { return {}; }"), std::string::npos);
}

} // namespace
} // namespace merivane::generated
