/*
 * Keeps a bitmap's pixels in one unpadded, top-down byte vector and converts them to and from
 * pixel words and byte rows. Single pixels pass through a checked offset that throws outside the
 * bitmap, while the word transfers clip silently to the overlap. The whole-buffer word transfers
 * walk the shared rows and hand each to its row function, which clips the columns and picks a
 * block copy, a packed store or a byte-by-byte loop. The byte transfers instead cover the entire
 * bitmap and trust the caller's buffer and stride. Sizes are checked before storage is allocated,
 * so later offset arithmetic in std::size_t cannot wrap for a pixel inside the bitmap.
 */
#include "engine/bitmap_access.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace pondrel {

namespace {

// On little-endian machines a 32-bit row is its words' bytes as they lie in memory.
constexpr bool kWordsAreBgrx = std::endian::native == std::endian::little;

std::size_t BytesPerPixel(TPixelFormat format) { return format == pf32bit ? 4 : 3; }

// Shifts make the stored order independent of the machine's: 0x00112233 becomes bytes 33 22 11,
// then 00 for pf32bit. With pf24bit, p[3] belongs to the next pixel or lies past the end, so it
// must stay untouched.
void StoreWord(std::uint8_t* p, std::uint32_t word, TPixelFormat format) {
  p[0] = static_cast<std::uint8_t>(word);
  p[1] = static_cast<std::uint8_t>(word >> 8);
  p[2] = static_cast<std::uint8_t>(word >> 16);
  if (format == pf32bit) p[3] = static_cast<std::uint8_t>(word >> 24);
}

// The inverse of StoreWord; a pf24bit pixel comes back with a zero top byte.
std::uint32_t LoadWord(const std::uint8_t* p, TPixelFormat format) {
  std::uint32_t word = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
  if (format == pf32bit) word |= std::uint32_t{p[3]} << 24;
  return word;
}

// Where R, G and B lie among a pixel's bytes in a TChannelLayout.
struct TChannelPlaces {
  std::size_t size, r, g, b;
};

// Rgb and Rgba share the same colour places; only their size differs, with alpha in byte 3.
TChannelPlaces PlacesOf(TChannelLayout layout) {
  const std::size_t size = BytesPerPixel(layout);
  return layout == TChannelLayout::Bgr ? TChannelPlaces{size, 2, 1, 0}
                                       : TChannelPlaces{size, 0, 1, 2};
}

// Calls visit(y, row y of the buffer) for each row that a buffer of `rows`
// rows of `width` words shares with the bitmap.
template <class Word, class Visit>
void ForEachBufferRow(const TBitmap& bitmap, Word* words, std::int32_t width, std::int32_t rows,
                      Visit visit) {
  // A negative width would turn into a huge offset once cast to std::size_t.
  if (width <= 0) return;
  // Negative `rows` needs no test of its own, since the loop then never runs. Rows are spaced by
  // the buffer's width, not the bitmap's: with a width of 8, row 2 starts at word 16 even if the
  // bitmap has 5 columns.
  const std::int32_t h = std::min(rows, bitmap.Height());
  for (std::int32_t y = 0; y < h; ++y)
    visit(y, words + static_cast<std::size_t>(y) * static_cast<std::size_t>(width));
}

// Stores `count` words as pf24bit pixels, three bytes each, from `bytes` on.
void PackPixels24(std::uint8_t* bytes, const std::uint32_t* words, std::size_t count) {
  std::size_t x = 0;
  if constexpr (kWordsAreBgrx) {
    // Four words make 12 bytes, written as two 8-byte stores 6 bytes apart.
    // The second store runs 2 bytes past the group; the next group
    // overwrites them, so the loop stops while one more word follows.
    for (; x + 4 < count; x += 4) {
      // Only the first word of each pair is masked, because its top byte would mix with the second
      // word's blue. The second word's top byte lands in byte 6 of the store, outside the pair's
      // six bytes.
      const std::uint64_t low = (words[x] & 0xFFFFFFu) | std::uint64_t{words[x + 1]} << 24;
      const std::uint64_t high = (words[x + 2] & 0xFFFFFFu) | std::uint64_t{words[x + 3]} << 24;
      std::memcpy(bytes + 3 * x, &low, 8);
      // Must follow the store of `low`, whose last two bytes it replaces with the third word's.
      std::memcpy(bytes + 3 * x + 6, &high, 8);
    }
  }
  // Finishes the last one to four words and overwrites the final group's two surplus bytes. With 5
  // words, the group writes bytes 0 to 13 and this loop writes 12 to 14, so nothing is written
  // past the row, where another thread may be working.
  for (; x < count; ++x) StoreWord(bytes + 3 * x, words[x], pf24bit);
}

}  // namespace

std::size_t BlockBytes(std::int32_t width, std::int32_t height, std::size_t bytes_per_cell) {
  if (width < 0 || height < 0) {
    throw std::invalid_argument("picture size " + std::to_string(width) + " x " +
                                std::to_string(height) +
                                " is negative: width and height must be 0 or more");
  }
  const std::size_t w = static_cast<std::size_t>(width);
  const std::size_t h = static_cast<std::size_t>(height);
  // Keep every byte count below PTRDIFF_MAX, the most any allocation can hold.
  const std::size_t limit = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
  // Dividing the limit avoids overflowing the products being tested: w * h is computed only after
  // the first comparison has shown that it fits. The zero tests guard the division by w and let an
  // empty size through, giving 0 bytes.
  if (w != 0 && h != 0 && (h > limit / w || w * h > limit / bytes_per_cell)) {
    throw std::length_error("picture size " + std::to_string(width) + " x " +
                            std::to_string(height) +
                            " is too large to hold in memory: use a smaller picture");
  }
  return w * h * bytes_per_cell;
}

// BlockBytes throws before anything is allocated if the size is bad. The vector zero-fills its
// bytes, which makes the picture black.
TBitmap::TBitmap(std::int32_t width, std::int32_t height, TPixelFormat format)
    : width_(width),
      height_(height),
      format_(format),
      bits_(BlockBytes(width, height, BytesPerPixel(format))) {}

std::size_t TBitmap::BytesPerRow() const {
  return static_cast<std::size_t>(width_) * BytesPerPixel(format_);
}

// For a pf24bit bitmap 10 pixels wide, pixel (2, 3) is at 3 * 30 + 2 * 3 = 96.
std::size_t TBitmap::Offset(std::int32_t x, std::int32_t y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) {
    throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                            ") is outside the " + std::to_string(width_) + " x " +
                            std::to_string(height_) +
                            " bitmap: x must be 0 to width - 1 and y 0 to height - 1");
  }
  return static_cast<std::size_t>(y) * BytesPerRow() +
         static_cast<std::size_t>(x) * BytesPerPixel(format_);
}

std::uint32_t TBitmap::Pixel(std::int32_t x, std::int32_t y) const {
  return LoadWord(bits_.data() + Offset(x, y), format_);
}

void TBitmap::SetPixel(std::int32_t x, std::int32_t y, std::uint32_t word) {
  StoreWord(bits_.data() + Offset(x, y), word, format_);
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  // Returning here also preserves the top bytes of a bitmap that is already pf32bit.
  if (format == format_) return;
  // Converting into a second bitmap leaves this one unchanged if the allocation throws. The final
  // move replaces the storage, so pointers obtained earlier from Bits() are no longer valid.
  TBitmap converted(width_, height_, format);
  const std::size_t pixels = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  const std::size_t from = BytesPerPixel(format_);
  const std::size_t to = BytesPerPixel(format);
  for (std::size_t i = 0; i < pixels; ++i) {
    // The top byte is dropped when going to 24 bits and zero when coming from them.
    StoreWord(converted.bits_.data() + i * to,
              LoadWord(bits_.data() + i * from, format_) & 0xFFFFFFu, format);
  }
  *this = std::move(converted);
}

void ReadPixelRow(const TBitmap& bitmap, std::int32_t y, std::uint32_t* words, std::int32_t count) {
  if (y < 0 || y >= bitmap.Height()) return;
  // A negative count becomes 0, so it cannot wrap in the cast.
  const std::size_t n = static_cast<std::size_t>(std::clamp(count, 0, bitmap.Width()));
  // A bitmap 0 pixels wide has no storage at all: nothing to copy from.
  if (n == 0) return;
  const std::uint8_t* row = bitmap.Bits() + static_cast<std::size_t>(y) * bitmap.BytesPerRow();
  const std::size_t bpp = BytesPerPixel(bitmap.PixelFormat());
  // The block copy keeps top bytes as stored. The loop gives the same words for pf32bit on
  // big-endian machines, and also widens pf24bit pixels.
  if (bpp == 4 && kWordsAreBgrx) {
    std::memcpy(words, row, n * 4);
  } else {
    for (std::size_t x = 0; x < n; ++x) words[x] = LoadWord(row + bpp * x, bitmap.PixelFormat());
  }
}

void ReadPixels(const TBitmap& bitmap, std::uint32_t* words, std::int32_t width,
                std::int32_t rows) {
  ForEachBufferRow(bitmap, words, width, rows, [&](std::int32_t y, std::uint32_t* row) {
    ReadPixelRow(bitmap, y, row, width);
  });
}

void ReadPixelBytes(const TBitmap& bitmap, TChannelLayout layout, std::uint8_t* bytes,
                    std::size_t stride) {
  const TChannelPlaces places = PlacesOf(layout);
  const std::size_t bpp = BytesPerPixel(bitmap.PixelFormat());
  // Offsets into `bytes` use the caller's stride, so a stride shorter than a row's pixels would
  // make rows overwrite one another.
  for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* in = bitmap.Bits() + static_cast<std::size_t>(y) * bitmap.BytesPerRow();
    std::uint8_t* out = bytes + static_cast<std::size_t>(y) * stride;
    for (std::int32_t x = 0; x < bitmap.Width(); ++x, in += bpp, out += places.size) {
      const std::uint32_t word = LoadWord(in, bitmap.PixelFormat());
      out[places.r] = static_cast<std::uint8_t>(word >> 16);
      out[places.g] = static_cast<std::uint8_t>(word >> 8);
      out[places.b] = static_cast<std::uint8_t>(word);
      if (places.size == 4) out[3] = 0xFF;
    }
  }
}

void WritePixelBytes(TBitmap& bitmap, TChannelLayout layout, const std::uint8_t* bytes,
                     std::size_t stride) {
  const TChannelPlaces places = PlacesOf(layout);
  const std::size_t bpp = BytesPerPixel(bitmap.PixelFormat());
  for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
    const std::uint8_t* in = bytes + static_cast<std::size_t>(y) * stride;
    std::uint8_t* out = bitmap.Bits() + static_cast<std::size_t>(y) * bitmap.BytesPerRow();
    for (std::int32_t x = 0; x < bitmap.Width(); ++x, in += places.size, out += bpp) {
      // Layouts without alpha count as opaque, and the formula below then returns each channel
      // unchanged.
      const std::uint32_t alpha = places.size == 4 ? in[3] : 0xFFu;
      const auto seen = [alpha](std::uint8_t c) {
        // Adding 127 before dividing rounds to the nearest: channel 201 at alpha 128 gives (25728
        // + 127) / 255 = 101, where plain division would give 100.
        return (std::uint32_t{c} * alpha + 127u) / 255u;
      };
      // Each scaled channel is at most 255, so the shifted values cannot overlap and the top byte
      // stays zero.
      StoreWord(out, seen(in[places.r]) << 16 | seen(in[places.g]) << 8 | seen(in[places.b]),
                bitmap.PixelFormat());
    }
  }
}

void WritePixelRow(TBitmap& bitmap, std::int32_t y, const std::uint32_t* words,
                   std::int32_t count) {
  if (y < 0 || y >= bitmap.Height()) return;
  const std::size_t n = static_cast<std::size_t>(std::clamp(count, 0, bitmap.Width()));
  // A bitmap 0 pixels wide has no storage at all: nothing to copy into.
  if (n == 0) return;
  std::uint8_t* row = bitmap.Bits() + static_cast<std::size_t>(y) * bitmap.BytesPerRow();
  if (bitmap.PixelFormat() == pf24bit) {
    PackPixels24(row, words, n);
  } else if (kWordsAreBgrx) {
    std::memcpy(row, words, n * 4);
  } else {
    for (std::size_t x = 0; x < n; ++x) StoreWord(row + 4 * x, words[x], pf32bit);
  }
}

void WritePixels(TBitmap& bitmap, const std::uint32_t* words, std::int32_t width,
                 std::int32_t rows) {
  // The row function receives the buffer's width as its count and clips it to the bitmap, so
  // surplus columns are skipped.
  ForEachBufferRow(bitmap, words, width, rows, [&](std::int32_t y, const std::uint32_t* row) {
    WritePixelRow(bitmap, y, row, width);
  });
}

}  // namespace pondrel
