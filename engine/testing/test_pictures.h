// Pictures for tests: made here, compared here.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/bitmap_access.h"

namespace pondrel::testing {

// A picture in which neighbouring pixels differ in every channel, so a pixel
// taken from the wrong place shows.
inline std::uint32_t TestWord(std::int32_t x, std::int32_t y) {
  const auto ux = static_cast<std::uint32_t>(x), uy = static_cast<std::uint32_t>(y);
  return ((ux * 7 + uy * 3) & 0xFF) << 16 | ((ux * 5 + uy * 11) & 0xFF) << 8 |
         ((ux * 13 + uy * 17) & 0xFF);
}

inline TBitmap TestPicture(std::int32_t width, std::int32_t height) {
  TBitmap picture(width, height);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) picture.SetPixel(x, y, TestWord(x, y));
  return picture;
}

// A bitmap whose every pixel is `word`.
inline TBitmap Filled(std::int32_t width, std::int32_t height, TPixelFormat format,
                      std::uint32_t word) {
  TBitmap bitmap(width, height, format);
  for (std::int32_t y = 0; y < height; ++y)
    for (std::int32_t x = 0; x < width; ++x) bitmap.SetPixel(x, y, word);
  return bitmap;
}

// The bitmap's pixel words, rows top-down.
inline std::vector<std::uint32_t> Words(const TBitmap& bitmap) {
  std::vector<std::uint32_t> words(static_cast<std::size_t>(bitmap.Width()) *
                                   static_cast<std::size_t>(bitmap.Height()));
  ReadPixels(bitmap, words.data(), bitmap.Width(), bitmap.Height());
  return words;
}

// Same size, same format, same pixels.
inline bool SameBitmap(const TBitmap& a, const TBitmap& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() && a.PixelFormat() == b.PixelFormat() &&
         Words(a) == Words(b);
}

// The bitmap's pixels as bytes in `layout`, rows top-down with no gap.
inline std::vector<std::uint8_t> PixelBytes(const TBitmap& bitmap, TChannelLayout layout) {
  const std::size_t row = static_cast<std::size_t>(bitmap.Width()) * BytesPerPixel(layout);
  std::vector<std::uint8_t> bytes(row * static_cast<std::size_t>(bitmap.Height()));
  ReadPixelBytes(bitmap, layout, bytes.data(), row);
  return bytes;
}

// Whether the outermost rows and columns are black, as every frame's are.
inline bool BorderIsBlack(const TBitmap& b) {
  for (std::int32_t x = 0; x < b.Width(); ++x)
    if (b.Pixel(x, 0) != 0 || b.Pixel(x, b.Height() - 1) != 0) return false;
  for (std::int32_t y = 0; y < b.Height(); ++y)
    if (b.Pixel(0, y) != 0 || b.Pixel(b.Width() - 1, y) != 0) return false;
  return true;
}

}  // namespace pondrel::testing
