/*
 * Checks the conversion of an icon's colour and mask bitmaps into RGBA bytes, and the loading of
 * the generic executable icon that relies on it. Each test registers icons in a table of its own,
 * converts them through `to_rgba`, and compares either the bytes or the text naming the step that
 * failed. Counts of live device contexts and icon bitmaps, read while the icons still exist, show
 * that a conversion gives back what it acquired.
 */
#include <gtest/gtest.h>

#include "platform/drawing/gdi.hpp"
#include "platform/drawing/icon_bitmaps.hpp"
#include "testing/log_capture.hpp"

namespace merivane::platform::drawing {
namespace {

using stand_in::IconBitmap;

// An icon table of its own over a model of its own.
class IconBitmapsTest : public ::testing::Test {
protected:
    // Declared before `icons`, which is built over it and so must be destroyed first.
    Gdi gdi;
    IconBitmaps icons{gdi};
};

// Every pixel gets the same 0xAARRGGBB value. The cast widens the product before it is computed,
// so it does not overflow 32 bits.
IconBitmap filled(std::int32_t width, std::int32_t height, std::uint32_t pixel) {
    return {width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, pixel)};
}

TEST_F(IconBitmapsTest, RealAlphaComesBackWithRedAndBlueSwapped) {
    // Little-endian memory holds this pixel as 33 22 11 80, and the result must read 11 22 33 80.
    // The zero mask would give alpha 255, so 0x80 proves the colour bitmap's alpha was kept.
    auto icon = icons.create_icon(filled(32, 32, 0x80112233), filled(32, 32, 0));
    const auto dcs = gdi.live_dcs();
    auto image = icons.to_rgba(icon);
    ASSERT_TRUE(image) << image.error().render();
    EXPECT_EQ(image->width, 32u);
    EXPECT_EQ(image->height, 32u);
    ASSERT_EQ(image->pixels.size(), 32u * 32 * 4);
    EXPECT_EQ((std::vector<std::uint8_t>(image->pixels.begin(), image->pixels.begin() + 4)),
              (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x80}));
    EXPECT_EQ(gdi.live_dcs(), dcs);
    EXPECT_EQ(icons.live_icon_bitmaps(), 0u);
    icons.destroy_icon(icon);
}

TEST_F(IconBitmapsTest, AnOldStyleIconTakesItsAlphaFromTheMask) {
    IconBitmap mask = filled(2, 1, 0);
    mask.bgra[1] = 0x00FFFFFF; // white: transparent
    // No colour pixel has any alpha, so the mask decides: black gives 255, white gives 0.
    auto icon = icons.create_icon(filled(2, 1, 0x00010203), mask);
    auto image = icons.to_rgba(icon);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{1, 2, 3, 255, 1, 2, 3, 0}));
    // Without a readable mask every pixel is opaque.
    auto unmasked = icons.create_icon(filled(2, 1, 0x00010203), filled(3, 1, 0));
    // The 3x1 mask does not fit the 2x1 colour bitmap, so it is ignored.
    EXPECT_EQ(icons.to_rgba(unmasked)->pixels, (std::vector<std::uint8_t>{1, 2, 3, 255, 1, 2, 3, 255}));
    icons.destroy_icon(icon);
    icons.destroy_icon(unmasked);
}

TEST_F(IconBitmapsTest, FailuresNameTheirStepAndReleaseEverything) {
    // The pixel list is empty, yet the size is what gets reported: it is checked before any bits
    // are fetched.
    auto huge = icons.create_icon(IconBitmap{2048, 2048, {}}, std::nullopt);
    EXPECT_EQ(icons.to_rgba(huge).error().render(), "Invalid icon size: 2048x2048");
    auto mono = icons.create_icon(std::nullopt, filled(16, 16, 0));
    EXPECT_EQ(icons.to_rgba(mono).error().render(), "GetObjectW failed");
    // Two pixels where 4x4 needs sixteen.
    auto short_bits = icons.create_icon(IconBitmap{4, 4, {1, 2}}, std::nullopt);
    EXPECT_EQ(icons.to_rgba(short_bits).error().render(), "GetDIBits failed");
    EXPECT_EQ(icons.to_rgba(0xdead).error().render(), "GetIconInfo failed");
    EXPECT_EQ(icons.live_icon_bitmaps(), 0u);
    for (auto icon : {huge, mono, short_bits}) icons.destroy_icon(icon);
}

// The reference images of the generic executable icon come from the shell's icon handles through
// the conversion, large then small; the handles and bitmaps are released.
TEST_F(IconBitmapsTest, TheGenericExecutableIconIsLoadedInBothSizes) {
    const auto dcs = gdi.live_dcs();
    const auto images = load_generic_exe_icons(icons);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].width, 32u);
    EXPECT_EQ(images[0].height, 32u);
    EXPECT_EQ(images[1].width, 16u);
    ASSERT_EQ(images[0].pixels.size(), 32u * 32 * 4);
    // Byte offset of pixel (1, 1): one row of 32 plus one pixel, times 4 bytes, is 132.
    const std::size_t title_bar = (32 + 1) * 4;
    EXPECT_EQ((std::vector<std::uint8_t>(images[0].pixels.begin() + title_bar, images[0].pixels.begin() + title_bar + 4)),
              (std::vector<std::uint8_t>{0x30, 0x60, 0xC0, 0xFF}));
    EXPECT_EQ(gdi.live_dcs(), dcs);
    EXPECT_EQ(icons.live_icon_bitmaps(), 0u);
    // The extension matches whatever its case; other file types get the null handle.
    EXPECT_EQ(icons.to_rgba(icons.shell_file_info_icon("tool.EXE", kShgfiIconSmall)).value(), images[1]);
    EXPECT_EQ(icons.shell_file_info_icon("notes.txt", kShgfiIconLarge), 0u);

    icons.set_file_info_icons_missing(true);
    merivane::testing::LogCapture log;
    EXPECT_TRUE(load_generic_exe_icons(icons).empty());
    EXPECT_TRUE(log.contains("warning [generic_icon] failed to load reference generic executable icon; generic-icon "
                             "filtering is disabled and generic icons may be returned as-is"));
}

} // namespace
} // namespace merivane::platform::drawing
