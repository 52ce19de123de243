// Numbers in environment variables: digits with an optional "+", within 64 bits, nothing otherwise.
#include <gtest/gtest.h>

#include "support/env.hpp"

namespace merivane::env {
namespace {

struct NumberCase {
    std::optional<std::string> text;
    // An empty value means that the text must be refused, which differs from a parsed zero: "0"
    // expects 0 while "" expects nothing.
    std::optional<std::uint64_t> value;
};
// The test framework finds this function by its name and prints a failing case with it; the quotes
// keep " 5" and "5 " readable.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << (c.text ? "\"" + *c.text + "\"" : std::string("unset")); }

class EnvNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(EnvNumberTest, ParsesOrRefuses) {
    const auto& c = GetParam();
    EXPECT_EQ(parse_number(c.text ? std::optional<std::string_view>(*c.text) : std::nullopt), c.value);
}

// UINT64_MAX is 18446744073709551615. The next number and the row of nines have twenty digits as
// well, so a count of digits cannot tell them from the maximum.
INSTANTIATE_TEST_SUITE_P(
    Texts, EnvNumberTest,
    ::testing::Values(NumberCase{std::nullopt, std::nullopt}, NumberCase{"", std::nullopt}, NumberCase{"+", std::nullopt},
                      NumberCase{"0", 0}, NumberCase{"5", 5}, NumberCase{"+5", 5}, NumberCase{"007", 7},
                      NumberCase{"++5", std::nullopt}, NumberCase{"-5", std::nullopt}, NumberCase{" 5", std::nullopt},
                      NumberCase{"5 ", std::nullopt}, NumberCase{"5x", std::nullopt}, NumberCase{"0x10", std::nullopt},
                      NumberCase{"18446744073709551615", UINT64_MAX}, NumberCase{"18446744073709551616", std::nullopt},
                      NumberCase{"99999999999999999999", std::nullopt}));

TEST(EnvNumberVariableTest, ReadsTheVariable) {
    constexpr const char* kName = "MERIVANE_ENV_NUMBER_TEST";
    // Clears a value inherited from the shell, which would break the first expectation.
    unset(kName);
    EXPECT_EQ(number(kName), std::nullopt);
    set(kName, "+42");
    EXPECT_EQ(number(kName), 42u);
    set(kName, "4 2");
    EXPECT_EQ(number(kName), std::nullopt);
    unset(kName);
}

} // namespace
} // namespace merivane::env
