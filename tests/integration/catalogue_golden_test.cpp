#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "integration/program_root.hpp"
#include "testing/golden_catalogue.hpp"

// The printed type catalogue against its checked-in copy, byte for byte. A change shows as a line
// diff; scripts/refresh-catalogue rewrites the copy once the change is meant.
namespace merivane::testing {
namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) end = text.size();
        out.push_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return out;
}

// A unified line diff of `before` and `after` with `context` lines around each change, at most
// `limit` lines of it. Lines common to both ends are left out first; the rest is compared by
// longest common subsequence while that stays small, else shown as removed and added.
std::string line_diff(std::string_view before, std::string_view after, std::size_t context = 3,
                      std::size_t limit = 200) {
    const auto a = lines_of(before);
    const auto b = lines_of(after);
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) ++tail;
    const std::size_t n = a.size() - head - tail;
    const std::size_t m = b.size() - head - tail;

    // Each line of the middle: ' ' kept, '-' only before, '+' only after.
    std::vector<std::pair<char, std::string_view>> middle;
    if (n * m <= 4'000'000) {
        std::vector<std::vector<std::uint32_t>> lcs(n + 1, std::vector<std::uint32_t>(m + 1, 0));
        for (std::size_t i = n; i-- > 0;)
            for (std::size_t j = m; j-- > 0;)
                lcs[i][j] = a[head + i] == b[head + j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
        std::size_t i = 0, j = 0;
        while (i < n || j < m) {
            if (i < n && j < m && a[head + i] == b[head + j]) {
                middle.emplace_back(' ', a[head + i++]);
                ++j;
            } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
                middle.emplace_back('-', a[head + i++]);
            } else {
                middle.emplace_back('+', b[head + j++]);
            }
        }
    } else {
        for (std::size_t i = 0; i < n; ++i) middle.emplace_back('-', a[head + i]);
        for (std::size_t j = 0; j < m; ++j) middle.emplace_back('+', b[head + j]);
    }

    // Each line with its line number in `before` (for an added line: the next line's), then only
    // the lines within `context` of a change, each run of them under its own header.
    std::vector<std::pair<char, std::string_view>> all;
    std::vector<std::size_t> line_no;
    const std::size_t first = head >= context ? head - context : 0;
    for (std::size_t i = first; i < head; ++i) {
        all.emplace_back(' ', a[i]);
        line_no.push_back(i + 1);
    }
    std::size_t at = head;
    for (const auto& line : middle) {
        all.push_back(line);
        line_no.push_back(at + 1);
        if (line.first != '+') ++at;
    }
    for (std::size_t i = a.size() - tail; i < std::min(a.size(), a.size() - tail + context); ++i) {
        all.emplace_back(' ', a[i]);
        line_no.push_back(i + 1);
    }
    std::vector<bool> near(all.size(), false);
    for (std::size_t k = 0; k < all.size(); ++k)
        if (all[k].first != ' ')
            for (std::size_t d = k >= context ? k - context : 0; d < std::min(all.size(), k + context + 1); ++d) near[d] = true;

    std::string out;
    std::size_t shown = 0;
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (!near[k]) continue;
        if (shown == limit) {
            out += "@@ (diff cut at " + std::to_string(limit) + " lines)\n";
            break;
        }
        if (k == 0 || !near[k - 1]) out += "@@ line " + std::to_string(line_no[k]) + " of the checked-in copy\n";
        out += all[k].first;
        out += all[k].second;
        out += '\n';
        ++shown;
    }
    return out;
}

TEST(CatalogueLineDiff, ShowsTheChangedLinesWithTheirContext) {
    EXPECT_EQ(line_diff("a\nb\nc\nd\ne\nf\ng\nh\n", "a\nb\nc\nd\nX\nf\ng\nh\n", 2),
              "@@ line 3 of the checked-in copy\n c\n d\n-e\n+X\n f\n g\n");
    EXPECT_EQ(line_diff("a\nb\n", "a\nnew\nb\n", 1), "@@ line 1 of the checked-in copy\n a\n+new\n b\n");
    // Two changes far apart: the unchanged run between them is left out.
    EXPECT_EQ(line_diff("1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\nX\n3\n4\n5\n6\n7\nY\n9\n", 1),
              "@@ line 1 of the checked-in copy\n 1\n-2\n+X\n 3\n@@ line 7 of the checked-in copy\n 7\n-8\n+Y\n 9\n");
    EXPECT_EQ(line_diff("a\nb\nc\n", "a\nc\n", 0, 1), "@@ line 2 of the checked-in copy\n-b\n");
    EXPECT_EQ(line_diff("a\nb\nc\n", "x\ny\nz\n", 0, 2), "@@ line 1 of the checked-in copy\n-a\n-b\n@@ (diff cut at 2 lines)\n");
}

class CheckedInCatalogue : public ProgramRootTest {
protected:
    CheckedInCatalogue() : ProgramRootTest("mv-golden-catalogue-") {}
};

TEST_F(CheckedInCatalogue, PrintedCatalogueIsTheCheckedInOne) {
    const std::string golden = golden_catalogue_text();
    const std::string printed = print_type_catalogue(MERIVANE_BINARY);
    if (printed != golden)
        FAIL() << "the printed type catalogue differs from " << golden_catalogue_path()
               << "; if the change is meant, run scripts/refresh-catalogue and check it in.\n"
               << line_diff(golden, printed);
}

} // namespace
} // namespace merivane::testing
