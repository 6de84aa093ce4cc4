// BMP files, read here rather than by stb_image, whose BMP reader takes
// palette entries the file never held from uninitialised memory: a reader
// of the uncompressed kinds is short, and every byte it reads is checked to
// lie inside the file first.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <span>

#include "picture/picture_decoders.h"

namespace pondrel::picture_detail {

namespace {

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
std::uint32_t Le16(const std::uint8_t* p) { return std::uint32_t{p[1]} << 8 | p[0]; }

constexpr std::size_t kFileHeader = 14;
// Compression fields: plain rows, rows whose channels lie where masks say.
constexpr std::uint32_t kRgb = 0, kBitfields = 3, kAlphaBitfields = 6;

// A channel of a 16- or 32-bit pixel: the bits its mask picks, scaled to 8.
struct TChannel {
  std::uint32_t mask = 0;

  // A mask of one run of set bits, or none (no such channel).
  bool Valid() const {
    return mask == 0 ||
           ((mask >> std::countr_zero(mask)) & ((mask >> std::countr_zero(mask)) + 1)) == 0;
  }
  std::uint8_t Of(std::uint32_t pixel, std::uint8_t absent) const {
    if (mask == 0) return absent;
    const int shift = std::countr_zero(mask), bits = std::popcount(mask);
    const std::uint32_t value = (pixel & mask) >> shift;
    if (bits >= 8) return static_cast<std::uint8_t>(value >> (bits - 8));
    return static_cast<std::uint8_t>(value * 255 / ((1u << bits) - 1));
  }
};

struct TBmpHeader {
  std::uint32_t header_bytes, pixel_offset, bits, compression, colours_used;
  std::int64_t width, height;
  bool top_down;
};

TBmpHeader ReadHeader(std::span<const std::uint8_t> bytes, const TDecodeContext& context) {
  const std::uint8_t* p = bytes.data();
  if (bytes.size() < kFileHeader + 12) context.Damaged();
  TBmpHeader h{};
  h.pixel_offset = Le32(p + 10);
  h.header_bytes = Le32(p + 14);
  if (h.header_bytes == 12) {  // the old OS/2 header: unsigned 16-bit sides, no compression
    h.width = Le16(p + 18);
    h.height = Le16(p + 20);
    h.bits = Le16(p + 24);
    h.compression = kRgb;
    return h;
  }
  // Windows headers, from the first (40 bytes) to version 5 (124).
  const bool known = h.header_bytes == 40 || h.header_bytes == 52 || h.header_bytes == 56 ||
                     h.header_bytes == 108 || h.header_bytes == 124;
  if (!known || bytes.size() < kFileHeader + h.header_bytes) context.Damaged();
  h.width = static_cast<std::int32_t>(Le32(p + 18));
  const auto height = static_cast<std::int32_t>(Le32(p + 22));
  h.top_down = height < 0;
  h.height = h.top_down ? -std::int64_t{height} : height;
  h.bits = Le16(p + 28);
  h.compression = Le32(p + 30);
  h.colours_used = Le32(p + 46);
  return h;
}

}  // namespace

TDecoded DecodeBmp(std::span<const std::uint8_t> bytes, const TDecodeContext& context) {
  const TBmpHeader h = ReadHeader(bytes, context);
  context.CheckSize({h.width, h.height});

  // Run-length encoded, JPEG or PNG inside: not read.
  const bool masked = h.compression == kBitfields || h.compression == kAlphaBitfields;
  if (h.compression != kRgb && !(masked && (h.bits == 16 || h.bits == 32))) context.Damaged();
  if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32)
    context.Damaged();

  // The channel masks: in the header from version 2 on, after the first
  // Windows header otherwise; plain 16- and 32-bit pixels are 5-5-5 and 8-8-8.
  std::size_t palette_at = kFileHeader + h.header_bytes;
  TChannel red, green, blue, alpha;
  if (masked) {
    const std::size_t at = kFileHeader + 40;
    const std::size_t count = h.compression == kAlphaBitfields || h.header_bytes >= 56 ? 4 : 3;
    if (h.header_bytes == 40) palette_at += 4 * count;
    if (bytes.size() < at + 4 * count) context.Damaged();
    red.mask = Le32(bytes.data() + at);
    green.mask = Le32(bytes.data() + at + 4);
    blue.mask = Le32(bytes.data() + at + 8);
    if (count == 4) alpha.mask = Le32(bytes.data() + at + 12);
    if (!red.mask || !green.mask || !blue.mask || !red.Valid() || !green.Valid() || !blue.Valid() ||
        !alpha.Valid())
      context.Damaged();
  } else if (h.bits == 16) {
    red.mask = 0x7C00, green.mask = 0x03E0, blue.mask = 0x001F;
  } else if (h.bits == 32) {
    red.mask = 0xFF0000, green.mask = 0xFF00, blue.mask = 0xFF;
  }

  // The palette: as many entries as the header says (or as the bits can
  // index), and no more than fit between the header and the pixels.
  const std::size_t entry_bytes = h.header_bytes == 12 ? 3 : 4;
  std::size_t colours = 0;
  if (h.bits <= 8) {
    const std::size_t most = std::size_t{1} << h.bits;
    colours = h.colours_used == 0 || h.colours_used > most ? most : h.colours_used;
    const std::size_t room =
        h.pixel_offset > palette_at ? (h.pixel_offset - palette_at) / entry_bytes : 0;
    colours = std::min(colours, room);
    if (colours == 0) context.Damaged();
  }
  // Rows are padded to whole 32-bit words; all of them must be in the file.
  const std::uint64_t row_bytes = (static_cast<std::uint64_t>(h.width) * h.bits + 31) / 32 * 4;
  if (h.pixel_offset < palette_at + colours * entry_bytes || h.pixel_offset > bytes.size() ||
      row_bytes * static_cast<std::uint64_t>(h.height) > bytes.size() - h.pixel_offset)
    context.Damaged();

  TDecoded decoded{static_cast<std::int32_t>(h.width), static_cast<std::int32_t>(h.height),
                   RgbaBuffer({h.width, h.height})};
  const std::uint8_t* palette = bytes.data() + palette_at;
  for (std::int64_t y = 0; y < h.height; ++y) {
    const std::uint8_t* row =
        bytes.data() + h.pixel_offset +
        row_bytes * static_cast<std::uint64_t>(h.top_down ? y : h.height - 1 - y);
    std::uint8_t* out = decoded.rgba.get() + static_cast<std::size_t>(y * h.width * 4);
    for (std::int64_t x = 0; x < h.width; ++x, out += 4) {
      if (h.bits <= 8) {
        const std::uint64_t bit = static_cast<std::uint64_t>(x) * h.bits;
        const std::uint32_t index = (row[bit / 8] >> (8 - h.bits - bit % 8)) & ((1u << h.bits) - 1);
        if (index >= colours) context.Damaged();
        const std::uint8_t* entry = palette + index * entry_bytes;  // blue, green, red
        out[0] = entry[2], out[1] = entry[1], out[2] = entry[0], out[3] = 255;
      } else if (h.bits == 24) {
        const std::uint8_t* bgr = row + x * 3;
        out[0] = bgr[2], out[1] = bgr[1], out[2] = bgr[0], out[3] = 255;
      } else {
        const std::uint32_t pixel = h.bits == 16 ? Le16(row + x * 2) : Le32(row + x * 4);
        out[0] = red.Of(pixel, 0), out[1] = green.Of(pixel, 0), out[2] = blue.Of(pixel, 0);
        out[3] = alpha.Of(pixel, 255);
      }
    }
  }
  return decoded;
}

}  // namespace pondrel::picture_detail
