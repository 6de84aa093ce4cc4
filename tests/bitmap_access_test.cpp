/*
 * Checks the bitmap type and the functions that move pixels between it and a caller's buffer, as
 * 32-bit words, as one row, or as bytes with a stride. Fill gives the pixels distinct values, and
 * the transfer tests compare results with Pixel(), so they rely on Pixel and SetPixel being right.
 * Buffers that are read into start out holding a marker value, which shows writes past the overlap
 * or into a row gap. Transfers run on both 24-bit and 32-bit bitmaps, since the narrower one
 * cannot hold a word's top byte.
 */
#include "engine/bitmap_access.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace pondrel {
namespace {

// Every pixel its own word, top byte set too, so a lost or moved byte shows.
void Fill(TBitmap& b) {
  // Pixel (2, 1) becomes 0xA5000000 | 1003. Values stay distinct while the width is at most 1000,
  // and the + 1 keeps pixel (0, 0) from reading as zero in a 24-bit bitmap.
  for (std::int32_t y = 0; y < b.Height(); ++y)
    for (std::int32_t x = 0; x < b.Width(); ++x)
      b.SetPixel(x, y, 0xA5000000u | static_cast<std::uint32_t>(y * 1000 + x + 1));
}

TEST(BitmapTest, FormatsKeepWhatTheyCanHold) {
  TBitmap b24(3, 2, pf24bit);
  TBitmap b32(3, 2, pf32bit);
  Fill(b24);
  Fill(b32);
  EXPECT_EQ(b24.Pixel(2, 1), 1003u) << "24 bits drop the top byte";
  EXPECT_EQ(b32.Pixel(2, 1), 0xA5000000u | 1003u) << "32 bits keep the whole word";
  // Rows are counted without padding: 3 pixels of 3 bytes make 9, not the 12 that rounding up to a
  // 4-byte boundary would give.
  EXPECT_EQ(b24.BytesPerRow(), 9u);
  EXPECT_EQ(b32.BytesPerRow(), 12u);

  // Changing the format converts the picture in place. Going down loses the top byte for good;
  // going up fills it with zero, so pixel (0, 0) below reads 1 and not 0xA5000001.
  b32.SetPixelFormat(pf24bit);
  EXPECT_EQ(b32.PixelFormat(), pf24bit);
  EXPECT_EQ(b32.Pixel(2, 1), 1003u);
  b24.SetPixelFormat(pf32bit);
  EXPECT_EQ(b24.Width(), 3);
  EXPECT_EQ(b24.Height(), 2);
  EXPECT_EQ(b24.Pixel(0, 0), 1u);
  EXPECT_EQ(b24.Pixel(2, 1), 1003u);
}

TEST(BitmapTest, AssignCopiesPictureSizeAndFormat) {
  TBitmap a(4, 3, pf32bit);
  Fill(a);
  TBitmap b;
  b.Assign(a);
  // Writing to the source after the copy is what would expose storage shared between the two
  // bitmaps.
  a.SetPixel(0, 0, 7);
  EXPECT_EQ(b.Width(), 4);
  EXPECT_EQ(b.Height(), 3);
  EXPECT_EQ(b.PixelFormat(), pf32bit);
  EXPECT_EQ(b.Pixel(0, 0), 0xA5000001u) << "the copy is independent";
  EXPECT_EQ(b.Pixel(3, 2), 0xA5000000u | 2004u);
}

TEST(BitmapTest, BadSizesAndCoordinatesAreErrors) {
  EXPECT_THROW(TBitmap(-1, 4), std::invalid_argument);
  EXPECT_THROW(TBitmap(4, -1), std::invalid_argument);
  // The first product below, (2^31 - 1)^2 * 4, is just under 2^64, so it does not wrap in a 64-bit
  // size and must still be refused: the limit is lower than the type's range. The second is about
  // 2^71 and would wrap.
  const std::int32_t big = std::numeric_limits<std::int32_t>::max();
  EXPECT_THROW(BlockBytes(big, big, 4), std::length_error);
  EXPECT_THROW(BlockBytes(big, 1, std::size_t{1} << 40), std::length_error);
  EXPECT_EQ(BlockBytes(big, big, 1), 4'611'686'014'132'420'609u);  // (2^31 - 1)^2
  EXPECT_EQ(BlockBytes(0, big, 16), 0u);

  TBitmap b(2, 2);
  // Column 2 is one past the end of the row, yet its offset can still fall inside the pixel block,
  // so x has to be checked by itself.
  EXPECT_THROW(b.Pixel(2, 0), std::out_of_range);
  EXPECT_THROW(b.Pixel(0, -1), std::out_of_range);
  EXPECT_THROW(b.SetPixel(-1, 0, 0), std::out_of_range);
  EXPECT_NO_THROW(TBitmap(0, 0));
}

// Size in pixels of the caller's buffer, which is set against a fixed 5 x 4 bitmap, and the
// bitmap's format.
struct TransferCase {
  std::int32_t buffer_w, buffer_h;
  TPixelFormat format;
};

class TransferTest : public testing::TestWithParam<TransferCase> {};

// A 5 x 4 bitmap against buffers of other sizes: only the overlap moves, and
// nothing outside either side is touched.
TEST_P(TransferTest, CopiesTheOverlapOnly) {
  const TransferCase c = GetParam();
  // The part of a written word that the bitmap can hold: in 24 bits, 0x7F00C350 comes back as
  // 0x00C350.
  const std::uint32_t mask = c.format == pf32bit ? 0xFFFFFFFFu : 0xFFFFFFu;
  TBitmap bitmap(5, 4, c.format);
  Fill(bitmap);
  // For the 0 x 0 case the vector is empty and data() may be null; both transfers must accept that
  // and change nothing.
  const std::size_t n = static_cast<std::size_t>(c.buffer_w) * c.buffer_h;
  std::vector<std::uint32_t> words(n, 0xDEADBEEF);
  ReadPixels(bitmap, words.data(), c.buffer_w, c.buffer_h);
  for (std::int32_t y = 0; y < c.buffer_h; ++y)
    for (std::int32_t x = 0; x < c.buffer_w; ++x) {
      // Buffer rows are packed at the buffer's own width, not the bitmap's: with a width of 7,
      // pixel (2, 1) is word 9.
      const std::uint32_t got = words[static_cast<std::size_t>(y) * c.buffer_w + x];
      if (x < 5 && y < 4)
        EXPECT_EQ(got, bitmap.Pixel(x, y)) << x << "," << y;
      else
        EXPECT_EQ(got, 0xDEADBEEFu) << x << "," << y;
    }

  // The new low bytes start at 50000, well above the 3005 that Fill reaches here, so a pixel that
  // WritePixels missed cannot pass for a written one.
  for (std::size_t i = 0; i < n; ++i)
    words[i] = 0x7F000000u | static_cast<std::uint32_t>(i + 50000);
  const TBitmap before = bitmap;
  WritePixels(bitmap, words.data(), c.buffer_w, c.buffer_h);
  for (std::int32_t y = 0; y < 4; ++y)
    for (std::int32_t x = 0; x < 5; ++x) {
      if (x < c.buffer_w && y < c.buffer_h)
        EXPECT_EQ(bitmap.Pixel(x, y), words[static_cast<std::size_t>(y) * c.buffer_w + x] & mask);
      else
        EXPECT_EQ(bitmap.Pixel(x, y), before.Pixel(x, y));
    }
}

// Buffers of equal size, then narrower, wider, shorter and taller ones. The mixed cases cut one
// side each way: 8 x 1 overlaps in 5 x 1 pixels, and 1 x 9 in 1 x 4.
INSTANTIATE_TEST_SUITE_P(Sizes, TransferTest,
                         testing::Values(TransferCase{5, 4, pf24bit}, TransferCase{5, 4, pf32bit},
                                         TransferCase{3, 4, pf24bit}, TransferCase{7, 4, pf32bit},
                                         TransferCase{5, 2, pf24bit}, TransferCase{5, 6, pf32bit},
                                         TransferCase{8, 1, pf24bit}, TransferCase{1, 9, pf32bit},
                                         TransferCase{0, 0, pf24bit}));

TEST(PixelRowTest, ReadsOneRowClippedToTheBitmap) {
  for (TPixelFormat format : {pf24bit, pf32bit}) {
    SCOPED_TRACE(format == pf24bit ? "pf24bit" : "pf32bit");
    TBitmap bitmap(5, 4, format);
    Fill(bitmap);
    std::vector<std::uint32_t> words(7, 0xDEADBEEF);
    ReadPixelRow(bitmap, 2, words.data(), 7);
    for (std::int32_t x = 0; x < 5; ++x) EXPECT_EQ(words[x], bitmap.Pixel(x, 2)) << x;
    EXPECT_EQ(words[5], 0xDEADBEEFu) << "past the bitmap's width";
    // The rows just outside the bitmap on either side. Unlike Pixel, which throws for such a
    // coordinate, ReadPixelRow leaves the buffer as it was.
    for (std::int32_t y : {-1, 4}) {
      std::vector<std::uint32_t> untouched(5, 0xDEADBEEF);
      ReadPixelRow(bitmap, y, untouched.data(), 5);
      EXPECT_EQ(untouched, std::vector<std::uint32_t>(5, 0xDEADBEEF)) << "row " << y;
    }
  }
}

// Every byte order from and to both formats, through a buffer whose rows
// have a gap after the pixels: the channels land where the order says, the
// gap is left alone, and bytes read back give the same picture.
TEST(PixelBytesTest, EachOrderPutsEveryChannelInItsPlace) {
  // Bytes in memory order for the colour 0x123456. Alpha is written as 0xFF even when a 32-bit
  // pixel's top byte holds something else, here 0xA5.
  const struct {
    TChannelLayout order;
    std::vector<std::uint8_t> of_0x123456;
  } orders[] = {
      {TChannelLayout::Bgr, {0x56, 0x34, 0x12}},
      {TChannelLayout::Rgb, {0x12, 0x34, 0x56}},
      {TChannelLayout::Rgba, {0x12, 0x34, 0x56, 0xFF}},
  };
  constexpr std::int32_t kWidth = 5, kHeight = 3;
  constexpr std::uint8_t kGap = 0xEE;
  for (const auto& o : orders) {
    for (TPixelFormat format : {pf24bit, pf32bit}) {
      SCOPED_TRACE(::testing::Message() << "order " << int(o.order) << ", "
                                        << (format == pf24bit ? "pf24bit" : "pf32bit"));
      const std::size_t size = o.of_0x123456.size();
      // The 3 spare bytes give strides of 18 and 23, neither a multiple of 4, so the transfers
      // cannot count on rows that start on a word boundary.
      const std::size_t stride = kWidth * size + 3;
      TBitmap bitmap(kWidth, kHeight, format);
      Fill(bitmap);
      bitmap.SetPixel(3, 1, 0xA5123456u);
      std::vector<std::uint8_t> bytes(stride * kHeight, kGap);
      ReadPixelBytes(bitmap, o.order, bytes.data(), stride);
      const auto pixel = [&](std::int32_t x, std::int32_t y) {
        // With 3-byte pixels, pixel (3, 1) starts at 1 * 18 + 3 * 3 = 27.
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(y * stride + x * size);
        return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(size));
      };
      EXPECT_EQ(pixel(3, 1), o.of_0x123456);
      for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::size_t i = kWidth * size; i < stride; ++i)
          EXPECT_EQ(bytes[y * stride + i], kGap) << "gap of row " << y;

      // The byte orders do not carry the top byte, so it must come back as zero even in a 32-bit
      // bitmap; hence the mask on the expected value.
      TBitmap back(kWidth, kHeight, format);
      WritePixelBytes(back, o.order, bytes.data(), stride);
      for (std::int32_t y = 0; y < kHeight; ++y)
        for (std::int32_t x = 0; x < kWidth; ++x)
          EXPECT_EQ(back.Pixel(x, y), bitmap.Pixel(x, y) & 0xFFFFFFu) << x << "," << y;
    }
  }
}

// RGBA bytes are taken in as seen over black: each channel times alpha / 255,
// rounded to the nearest level.
TEST(PixelBytesTest, RgbaIsSeenOverBlack) {
  const std::uint8_t rgba[] = {
      0xFF, 0x80, 0x00, 0x80,  // half through: 128, and 64.25 to 64
      0xFF, 0xFF, 0xFF, 0x00,  // not there at all
      0x12, 0x34, 0x56, 0xFF,  // opaque, as it is
      0xC8, 0x64, 0x01, 0x40,  // 50.2 to 50, 25.1 to 25, 0.25 to 0
  };
  // The same pixels as 0xRRGGBB. The last is 50, 25, 0, or 0x32, 0x19, 0x00. The top byte must be
  // zero in both formats, so alpha is used up and not stored.
  const std::uint32_t seen[] = {0x804000, 0x000000, 0x123456, 0x321900};
  for (TPixelFormat format : {pf24bit, pf32bit}) {
    TBitmap bitmap(4, 1, format);
    WritePixelBytes(bitmap, TChannelLayout::Rgba, rgba, sizeof rgba);
    for (std::int32_t x = 0; x < 4; ++x) EXPECT_EQ(bitmap.Pixel(x, 0), seen[x]) << "pixel " << x;
  }
}

}  // namespace
}  // namespace pondrel
