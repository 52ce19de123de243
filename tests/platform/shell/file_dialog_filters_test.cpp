#include "platform/shell/file_dialog_filters.hpp"

#include <gtest/gtest.h>

namespace merivane::platform::shell {
namespace {

struct FilterCase {
    const char* name;
    std::vector<std::string> filters;
    std::vector<std::string> extensions;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FileDialogFilterExtensionsTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FileDialogFilterExtensionsTest, GivesTheExtensions) {
    EXPECT_EQ(file_dialog_filter_extensions(GetParam().filters), GetParam().extensions);
}

// The cases come from a function: the instantiation macro compiles a list written inside it twice.
std::vector<FileDialogFilterExtensionsTest::ParamType> file_dialog_filter_extensions_test_cases() {
    return {
        FilterCase{"globs_in_order", {"*.png;*.jpg", "**..tar.gz", "*.*"}, {"png", "jpg", "tar.gz"}},
        FilterCase{"mime_type_kept_whole", {"image/*"}, {"image/*"}},
        FilterCase{"leading_dot", {".txt"}, {"txt"}},
        FilterCase{"nothing_left", {"*.*", "*", " ", "", ";;", "..*"}, {}},
        FilterCase{"no_filters", {}, {}},
        // U+00A0 and U+3000 are white space; the dots and stars go only after trimming.
        FilterCase{"unicode_white_space_trimmed",
                   {" *.md ;\t*.rs\u00A0", "\u3000.csv\u3000"},
                   {"md", "rs", "csv"}},
        // Only leading stars and dots go; inner and trailing ones stay.
        FilterCase{"inner_characters_kept", {"*.a*b.", "x.*"}, {"a*b.", "x.*"}},
        // A non-breaking space inside a piece is not at its ends.
        FilterCase{"inner_white_space_kept", {"*.my\u00A0ext"}, {"my\u00A0ext"}},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, FileDialogFilterExtensionsTest, ::testing::ValuesIn(file_dialog_filter_extensions_test_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::platform::shell
