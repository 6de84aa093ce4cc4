// The picture loader's own parts: one decoder a format, each of which reads
// the size first, has it checked, and only then allocates pixels. Not
// installed; picture_file.h is the interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace pondrel::picture_detail {

struct TSize {
  std::int64_t width, height;
};

// What a decoder needs to know of the file it decodes, and how it fails.
struct TDecodeContext {
  std::string name;    // the file, quoted, as the messages give it
  const char* format;  // "PNG", "JPEG" or "BMP"
  std::size_t file_bytes;

  // Throws the TPictureError for a file that cannot be decoded.
  [[noreturn]] void Damaged() const;
  // Throws TPictureError unless a picture of `size` is within the limits and
  // has at least one pixel.
  void CheckSize(TSize size) const;
  // The most the decoding libraries may allocate for a picture of `pixels`.
  std::size_t Budget(std::int64_t pixels) const;
};

// Decoded pixels: R, G, B, A bytes, rows top-down with no gap. `orientation`
// is the EXIF orientation (1 to 8) the picture is shown in (a JPEG's or a
// PNG's); 1 is as stored.
struct TDecoded {
  std::int32_t width = 0, height = 0;
  std::unique_ptr<std::uint8_t[]> rgba;
  int orientation = 1;
};

// What EXIF data starts with in a JPEG's APP1 segment; a PNG's eXIf chunk
// holds the data without it.
inline constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};

// The orientation (1 to 8) of EXIF data, given from its "Exif\0\0" header
// on: 1 (as stored) when it has none, one out of range, or cannot be read.
int ExifOrientation(std::span<const std::uint8_t> exif);

// Room for the pixels of a picture whose size passed CheckSize. Not zeroed:
// pages of a bomb's rows that never come are never touched.
std::unique_ptr<std::uint8_t[]> RgbaBuffer(TSize size);

// Each decodes a whole file of its format or throws TPictureError.
TDecoded DecodePng(std::span<const std::uint8_t> bytes, const TDecodeContext& context);
TDecoded DecodeJpeg(std::span<const std::uint8_t> bytes, const TDecodeContext& context);
TDecoded DecodeBmp(std::span<const std::uint8_t> bytes, const TDecodeContext& context);

// A budget for one decoding library's allocations: blocks beyond it fail,
// which the library reports as an error, so the file reads as damaged.
class TDecodeBudget {
 public:
  explicit TDecodeBudget(std::size_t limit) : limit_(limit) {}
  void SetLimit(std::size_t limit) { limit_ = limit; }
  // malloc and free, counted; Allocate gives nullptr past the budget.
  void* Allocate(std::size_t size);
  void Free(void* block);

 private:
  std::size_t limit_;
  std::size_t used_ = 0;
};

}  // namespace pondrel::picture_detail
