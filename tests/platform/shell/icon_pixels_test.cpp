#include "platform/shell/icon_pixels.hpp"

#include <gtest/gtest.h>

namespace merivane::platform::shell {
namespace {

struct PixelCase {
    const char* name;
    std::vector<std::uint8_t> bgra;
    bool has_alpha;
    std::vector<std::uint8_t> rgba;
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class IconPixelsToRgbaTest : public ::testing::TestWithParam<PixelCase> {};

TEST_P(IconPixelsToRgbaTest, ConvertsEachPixel) {
    EXPECT_EQ(icon_pixels_to_rgba(GetParam().bgra, GetParam().has_alpha), GetParam().rgba);
}

// The cases come from a function: the instantiation macro compiles a list written inside it twice.
std::vector<IconPixelsToRgbaTest::ParamType> icon_pixels_to_rgba_test_cases() {
    return {
        PixelCase{"half_transparent_unpremultiplied", {64, 64, 64, 128}, true, {128, 128, 128, 128}},
        // 1 × 255 / 2 = 127.5 rounds to 128; 10 × 255 / 100 = 25.5 rounds to 26.
        PixelCase{"rounds_to_nearest", {1, 0, 0, 2, 0, 10, 0, 100}, true, {0, 0, 128, 2, 0, 26, 0, 100}},
        PixelCase{"capped_at_255", {200, 10, 255, 100}, true, {255, 26, 255, 100}},
        PixelCase{"alpha_0_and_255_keep_colours", {1, 2, 3, 0, 4, 5, 6, 255}, true, {3, 2, 1, 0, 6, 5, 4, 255}},
        PixelCase{"all_alpha_zero_becomes_opaque", {10, 20, 30, 0, 40, 50, 60, 0}, false,
                  {30, 20, 10, 255, 60, 50, 40, 255}},
        // Without alpha the colours are not taken as premultiplied, whatever the alpha byte.
        PixelCase{"no_alpha_ignores_alpha_byte", {64, 64, 64, 128}, false, {64, 64, 64, 255}},
        PixelCase{"empty_bitmap", {}, true, {}},
        PixelCase{"partial_pixel_dropped", {1, 2, 3, 255, 9, 9}, true, {3, 2, 1, 255}},
    };
}

INSTANTIATE_TEST_SUITE_P(Cases, IconPixelsToRgbaTest, ::testing::ValuesIn(icon_pixels_to_rgba_test_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::platform::shell
