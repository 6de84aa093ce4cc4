// Fitting the demo's picture to the screen, with no display: the size
// chosen for a picture and a usable area, and the shrinking itself.
#include "demo/screen_fit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace pondrel {
namespace {

std::string Text(TPictureSize size) {
  return std::to_string(size.Width) + " x " + std::to_string(size.Height);
}

TEST(ScreenFitTest, APictureKeepsItsSizeWhenItsWindowFitsAndIsShrunkInProportionWhenNot) {
  // A 1920 x 1080 usable area leaves 1885 x 1005 for the picture, once the
  // window's margins (15) and the decoration allowance (20 x 60) are taken.
  const struct {
    TPictureSize picture, usable, shown;
    const char* what;
  } cases[] = {
      {{435, 503}, {1920, 1080}, {435, 503}, "the built-in picture's size"},
      {{1885, 1005}, {1920, 1080}, {1885, 1005}, "just fits"},
      {{1886, 1005}, {1920, 1080}, {1885, 1004}, "one pixel too wide"},
      {{1885, 1006}, {1920, 1080}, {1883, 1005}, "one pixel too tall"},
      {{3770, 2010}, {1920, 1080}, {1885, 1005}, "twice the room"},
      {{5000, 5000}, {1920, 1080}, {1005, 1005}, "a large square photo"},
      {{16370, 100}, {1920, 1080}, {1885, 11}, "a long strip"},
      {{100, 16000}, {1920, 1080}, {6, 1005}, "a tall strip"},
      {{16383, 1}, {1920, 1080}, {1885, 1}, "never thinner than a pixel"},
      {{1, 16383}, {1920, 1080}, {1, 1005}, "never narrower than a pixel"},
      {{1000, 700}, {1024, 768}, {989, 692}, "a small screen"},
      {{10, 10}, {30, 30}, {1, 1}, "a screen with no room at all"},
      {{1, 1}, {30, 30}, {1, 1}, "a one-pixel picture"},
  };
  for (const auto& c : cases) {
    const TPictureSize shown = FitToScreen(c.picture, c.usable);
    EXPECT_EQ(shown, c.shown) << c.what << ": " << Text(c.picture) << " on " << Text(c.usable)
                              << " gives " << Text(shown);
  }
}

TBitmap Filled(std::int32_t width, std::int32_t height, TPixelFormat format,
               std::uint32_t (*colour)(std::int32_t x, std::int32_t y)) {
  TBitmap picture(width, height, format);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) picture.SetPixel(x, y, colour(x, y));
  return picture;
}

TEST(ScreenFitTest, ShrinkingKeepsColoursInTheirPlacesAndAveragesFineDetail) {
  for (TPixelFormat format : {pf24bit, pf32bit}) {
    SCOPED_TRACE(format == pf32bit ? "32-bit" : "24-bit");
    // Red left, blue right, with a green bottom-right quarter: shows a
    // mirrored, turned or channel-swapped result.
    const TBitmap halves = Filled(80, 60, format, [](std::int32_t x, std::int32_t y) {
      return x < 40 ? 0xFF0000u : y < 30 ? 0x0000FFu : 0x00FF00u;
    });
    const TBitmap shrunk = ShrinkPicture(halves, {20, 15});
    ASSERT_EQ(shrunk.Width(), 20);
    ASSERT_EQ(shrunk.Height(), 15);
    EXPECT_EQ(shrunk.PixelFormat(), format);
    EXPECT_EQ(shrunk.Pixel(2, 2), 0xFF0000u);
    EXPECT_EQ(shrunk.Pixel(2, 12), 0xFF0000u);
    EXPECT_EQ(shrunk.Pixel(17, 2), 0x0000FFu);
    EXPECT_EQ(shrunk.Pixel(17, 12), 0x00FF00u);

    // A one-pixel checkerboard of black and white turns grey: half the
    // light, which sRGB codes as 188, not 128 (an average of the codes) nor
    // black or white (one pixel picked of every four).
    const TBitmap checks = Filled(64, 64, format, [](std::int32_t x, std::int32_t y) {
      return (x + y) % 2 ? 0xFFFFFFu : 0u;
    });
    const TBitmap grey = ShrinkPicture(checks, {16, 16});
    int off = 0;
    for (std::int32_t y = 0; y < 16; ++y) {
      for (std::int32_t x = 0; x < 16; ++x) {
        const std::uint32_t p = grey.Pixel(x, y);
        for (int shift : {0, 8, 16}) {
          const int level = static_cast<int>((p >> shift) & 0xFF);
          off += level < 183 || level > 193;
        }
      }
    }
    EXPECT_EQ(off, 0) << "channels far from 188; (8, 8) is " << std::hex << grey.Pixel(8, 8);
  }
}

}  // namespace
}  // namespace pondrel
