// Bitmap pixel access: a small in-memory bitmap and its whole-bitmap pixel
// transfers, in place of a desktop toolkit's bitmap and device-independent
// bitmap calls. Nothing here knows any window or display.
//
// Transfer format: all rows, top row first, each row exactly `width` pixel
// words, the next row following at once; word y*width + x is column x of row y.
// A pixel word is 0x00RRGGBB: blue in the lowest byte, then green, then red.
//
// Storage: a pf24bit bitmap keeps three bytes a pixel (B, G, R); a pf32bit
// bitmap keeps the whole 32-bit word. Rows are stored top-down with no padding.
//
// Byte rows: picture files, encoders and other libraries take pixels as bytes
// in a channel layout of their own (TChannelLayout); ReadPixelBytes and
// WritePixelBytes convert between those and a bitmap, so no code outside this
// layer needs to know how a pixel lies in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Beside this header, in the source tree and where it is installed.
#include "pondrel_api.h"

namespace pondrel {

enum TPixelFormat : std::uint8_t { pf24bit, pf32bit };

class TBitmap {
 public:
  // An empty bitmap: 0 x 0 pixels, pf24bit.
  TBitmap() = default;
  // A black bitmap of the given size. Throws std::invalid_argument for a
  // negative size and std::length_error when the pixels cannot be addressed.
  PONDREL_API TBitmap(std::int32_t width, std::int32_t height, TPixelFormat format = pf24bit);

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  TPixelFormat PixelFormat() const { return format_; }
  // Converts the pixels to `format`, size unchanged. Going to pf24bit drops
  // each word's top byte; going to pf32bit gives words with a zero top byte.
  PONDREL_API void SetPixelFormat(TPixelFormat format);
  // Becomes a copy of `other`: same picture, same size, same format.
  void Assign(const TBitmap& other) { *this = other; }

  // One pixel as a word. Throws std::out_of_range outside the bitmap.
  PONDREL_API std::uint32_t Pixel(std::int32_t x, std::int32_t y) const;
  // Stores `word` (a pf24bit bitmap drops its top byte). Throws
  // std::out_of_range outside the bitmap.
  PONDREL_API void SetPixel(std::int32_t x, std::int32_t y, std::uint32_t word);

  // Raw storage: Height() rows of BytesPerRow(), as described at the top.
  // Code outside this layer uses the transfers below, which know it.
  const std::uint8_t* Bits() const { return bits_.data(); }
  std::uint8_t* Bits() { return bits_.data(); }
  PONDREL_API std::size_t BytesPerRow() const;

 private:
  std::size_t Offset(std::int32_t x, std::int32_t y) const;

  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  TPixelFormat format_ = pf24bit;
  std::vector<std::uint8_t> bits_;
};

// Reads the bitmap into `words`, a buffer of `rows` rows of `width` words in
// the transfer format. Where the buffer and the bitmap differ in size only
// their overlap is copied; the rest of the buffer is left as it was.
PONDREL_API void ReadPixels(const TBitmap& bitmap, std::uint32_t* words, std::int32_t width,
                            std::int32_t rows);

// Writes `words` (`rows` rows of `width` words) into the bitmap, in its own
// format. Only the overlap of the buffer and the bitmap is written; the rest
// of the bitmap keeps its pixels.
PONDREL_API void WritePixels(TBitmap& bitmap, const std::uint32_t* words, std::int32_t width,
                             std::int32_t rows);

// Writes `count` words into row `y` of the bitmap from column 0, in its format,
// clipped to the bitmap: a row outside it, or words past its width, are not
// written. Distinct rows may be written from distinct threads at once.
PONDREL_API void WritePixelRow(TBitmap& bitmap, std::int32_t y, const std::uint32_t* words,
                               std::int32_t count);

// Reads `count` words from row `y` of the bitmap from column 0 in the
// transfer format (a pf32bit bitmap gives its whole words), clipped to the
// bitmap like WritePixelRow: the rest of `words` is left as it was.
PONDREL_API void ReadPixelRow(const TBitmap& bitmap, std::int32_t y, std::uint32_t* words,
                              std::int32_t count);

// How a pixel lies in bytes outside a bitmap: its channels R, G and B in the
// order named, and for Rgba a fourth byte, alpha, with its rule: written here
// it is 0xFF (opaque); read, the pixel is taken as seen through it over
// black, each channel rounded to the nearest.
enum class TChannelLayout : std::uint8_t { Bgr, Rgb, Rgba };

// Bytes a pixel takes in `layout`: 3, or 4 for Rgba.
constexpr std::size_t BytesPerPixel(TChannelLayout layout) {
  return layout == TChannelLayout::Rgba ? 4 : 3;
}

// Writes the whole bitmap as bytes: every pixel, in `layout`, into `bytes`.
// Row y (Width() pixels of 3 or 4 bytes) starts at bytes + y * stride, so
// `bytes` must hold (Height() - 1) * stride + Width() * BytesPerPixel(layout)
// bytes; the bytes between rows are left alone. A pf32bit bitmap's top bytes
// are not written.
PONDREL_API void ReadPixelBytes(const TBitmap& bitmap, TChannelLayout layout, std::uint8_t* bytes,
                    std::size_t stride);

// Sets every pixel of the bitmap from bytes in `layout`, laid out as
// ReadPixelBytes writes them (Rgba pixels seen over black, see
// TChannelLayout). A pf32bit bitmap gets a zero top byte.
PONDREL_API void WritePixelBytes(TBitmap& bitmap, TChannelLayout layout, const std::uint8_t* bytes,
                     std::size_t stride);

// Bytes needed for a width x height block of `bytes_per_cell`-byte cells.
// Throws std::invalid_argument for a negative size and std::length_error
// when the product does not fit in memory's address range.
PONDREL_API std::size_t BlockBytes(std::int32_t width, std::int32_t height,
                                   std::size_t bytes_per_cell);

}  // namespace pondrel
