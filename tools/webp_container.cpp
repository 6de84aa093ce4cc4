/*
 * Lays out the animation's chunks front to back, then goes back into the header for what is known
 * only at the end. The constructor writes the headers with a zero size and no alpha flag, Add
 * appends a chunk per frame and notes transparency in alpha_, and Finish patches both fields.
 * Sizes are taken from the file's own length, so the file must begin with this header.
 */
#include "tools/webp_container.h"

#include <array>
#include <stdexcept>

namespace pondrel {

namespace {

// The RIFF size field counts the bytes after it in 32 bits.
constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFEu;
// The flags follow the 12-byte RIFF header and the 8-byte VP8X chunk header.
constexpr std::uint64_t kRiffSizeOffset = 4, kFlagsOffset = 20;
// VP8X flags.
constexpr std::uint8_t kAnimationFlag = 0x02, kAlphaFlag = 0x10;

// Bytes laid out in a fixed buffer, little-endian.
template <std::size_t N>
class TBytes {
 public:
  // Writes the low `bytes` bytes of `value`; at() throws if the buffer would overflow.
  void Put(std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
      bytes_.at(size_++) = static_cast<std::uint8_t>(value >> (8 * i));
  }
  void PutTag(const char (&tag)[5]) {
    for (int i = 0; i < 4; ++i) bytes_.at(size_++) = static_cast<std::uint8_t>(tag[i]);
  }
  std::span<const std::uint8_t> Bytes() const { return {bytes_.data(), size_}; }

 private:
  std::array<std::uint8_t, N> bytes_{};
  std::size_t size_ = 0;
};

}  // namespace

TWebPContainer::TWebPContainer(TPendingFile& file, std::int32_t canvas_width,
                               std::int32_t canvas_height, std::uint32_t background)
    : file_(file) {
  // 12 bytes of RIFF header, 18 of VP8X and 14 of ANIM.
  TBytes<44> header;
  header.PutTag("RIFF");
  header.Put(0, 4);  // filled in by Finish
  header.PutTag("WEBP");
  header.PutTag("VP8X");
  header.Put(10, 4);
  header.Put(kAnimationFlag, 4);
  // Sides are stored less one, so 16384 goes in as 16383.
  header.Put(static_cast<std::uint32_t>(canvas_width - 1), 3);
  header.Put(static_cast<std::uint32_t>(canvas_height - 1), 3);
  header.PutTag("ANIM");
  header.Put(6, 4);
  header.Put(background, 4);
  header.Put(0, 2);  // loops forever
  file_.Write(header.Bytes());
}

void TWebPContainer::Add(const TAnimationFrame& frame) {
  const std::uint64_t payload = 16 + std::uint64_t{frame.image.size()};
  // With 44 bytes written and a 101-byte image, payload is 117 and this is 36 + 8 + 117 + 1 = 162.
  // It is checked before writing, so a refused frame leaves no partial chunk.
  const std::uint64_t riff_size = (file_.Size() - 8) + 8 + payload + (payload & 1);
  if (riff_size > kMaxRiffSize) {
    throw std::runtime_error(
        "the animation would pass the 4 GiB a WebP file can hold; render fewer frames, a "
        "smaller picture or at a lower quality");
  }
  TBytes<24> chunk;
  chunk.PutTag("ANMF");
  chunk.Put(static_cast<std::uint32_t>(payload), 4);
  // Offsets are stored in units of two pixels: 10 becomes 5.
  chunk.Put(static_cast<std::uint32_t>(frame.x_offset / 2), 3);
  chunk.Put(static_cast<std::uint32_t>(frame.y_offset / 2), 3);
  chunk.Put(static_cast<std::uint32_t>(frame.width - 1), 3);
  chunk.Put(static_cast<std::uint32_t>(frame.height - 1), 3);
  chunk.Put(static_cast<std::uint32_t>(frame.duration_ms), 3);
  chunk.Put((frame.blend ? 0u : 2u) | (frame.dispose ? 1u : 0u), 1);
  file_.Write(chunk.Bytes());
  file_.Write(frame.image);
  static constexpr std::uint8_t kPadding[1] = {0};  // chunks take an even number of bytes
  // The padding byte counts in the RIFF size but not in the chunk's own.
  if (payload & 1) file_.Write(kPadding);
  alpha_ = alpha_ || frame.has_alpha;
}

void TWebPContainer::Finish() {
  TBytes<4> size;
  size.Put(static_cast<std::uint32_t>(file_.Size() - 8), 4);
  file_.WriteAt(kRiffSizeOffset, size.Bytes());
  const std::uint8_t flags[] = {
      static_cast<std::uint8_t>(kAnimationFlag | (alpha_ ? kAlphaFlag : 0))};
  // Replaces only the lowest flags byte, with 0x02 or, with alpha, 0x12.
  file_.WriteAt(kFlagsOffset, flags);
}

}  // namespace pondrel
