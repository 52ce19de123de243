/*
 * Feeds version texts to SemVer::parse through one parameterised test. A refused text only has to
 * yield no value; an accepted one is compared part by part, then written back and compared with
 * itself.
 */
#include <gtest/gtest.h>

#include "support/semver.hpp"

namespace merivane {
namespace {

// The defaults let a refused case give just its text and false.
struct SemVerCase {
    const char* text;
    bool valid;
    std::uint64_t major = 0, minor = 0, patch = 0;
    const char* pre = "";
    const char* build = "";
};

void PrintTo(const SemVerCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class SemVerParse : public ::testing::TestWithParam<SemVerCase> {};

TEST_P(SemVerParse, ReadsOrRefuses) {
    const auto& c = GetParam();
    const auto v = SemVer::parse(c.text);
    ASSERT_EQ(v.has_value(), c.valid) << c.text;
    if (!v)
        return;
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre, c.pre);
    EXPECT_EQ(v->build, c.build);
    // Covers what the parts alone might lose: 1.2.3+001 must keep the zeros of its build.
    EXPECT_EQ(v->text(), c.text) << "written back as read";
    EXPECT_EQ(compare_semver(*v, *v), 0);
}

// 18446744073709551615 is the largest std::uint64_t and must be read, while one more must be
// refused and not wrap to 0. Leading zeros are refused in 01.2.3 and in the prerelease 01.
INSTANTIATE_TEST_SUITE_P(
    Versions, SemVerParse,
    ::testing::Values(SemVerCase{"0.7.62", true, 0, 7, 62}, SemVerCase{"1.2.3-beta.1", true, 1, 2, 3, "beta.1"},
                      SemVerCase{"1.2.3+build.5", true, 1, 2, 3, "", "build.5"},
                      SemVerCase{"1.2.3-rc-1+exp.sha.5114f85", true, 1, 2, 3, "rc-1", "exp.sha.5114f85"},
                      SemVerCase{"1.2.3+001", true, 1, 2, 3, "", "001"},
                      SemVerCase{"18446744073709551615.0.0", true, 18446744073709551615ull, 0, 0},
                      SemVerCase{"18446744073709551616.0.0", false}, SemVerCase{"1.2", false},
                      SemVerCase{"1.2.3.4", false}, SemVerCase{"01.2.3", false}, SemVerCase{"1.2.3-", false},
                      SemVerCase{"1.2.3-01", false}, SemVerCase{"1.2.3-a..b", false}, SemVerCase{"1.2.3+", false},
                      SemVerCase{"1.2.3-a_b", false}, SemVerCase{"v1.2.3", false}, SemVerCase{"", false},
                      SemVerCase{"1.-2.3", false}, SemVerCase{" 1.2.3", false}));

} // namespace
} // namespace merivane
