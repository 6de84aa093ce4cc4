// The animated WebP layout, written from frames encoded here and read back
// by libwebp's own demuxer and decoder.
#include "tools/webp_container.h"

#include <gtest/gtest.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/test_files.h"
#include "tools/atomic_output_file.h"

namespace pondrel {
namespace {

// The image chunks of a still WebP of `rgba` (width x height, lossless):
// the file less its 12-byte RIFF header.
std::vector<std::uint8_t> ImageChunks(const std::vector<std::uint8_t>& rgba, int width,
                                      int height) {
  // libwebp allocates the output buffer itself, so the chunks are copied out before WebPFree
  // releases it. The stride of width * 4 means rows packed without gaps.
  std::uint8_t* file = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), width, height, width * 4, &file);
  const std::vector<std::uint8_t> chunks(file + 12, file + size);
  WebPFree(file);
  return chunks;
}

// Reads four bytes, lowest first: 1A 01 00 00 gives 0x11A, or 282. Each goes through unsigned char
// because a signed char of 0x80 or more would spread its sign over the higher bits. The caller
// makes sure that at + 3 is inside the string.
std::uint32_t Le32(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

TEST(WebPContainerTest, FramesComeBackWithTheirPlaceTimeAndPixels) {
  const testing::TTempDir dir;
  const std::filesystem::path path = dir / "anim.webp";
  // A 6 x 2 red canvas, then a half-transparent 2 x 2 blue frame at (4, 0)
  // blended over it.
  const std::vector<std::uint8_t> red(6 * 2 * 4, 0), blue(2 * 2 * 4, 0);
  // The zeroed buffers only give the sizes; the loops below fill in red 200 at alpha 255 and blue
  // 200 at alpha 128.
  std::vector<std::uint8_t> first = red, second = blue;
  for (std::size_t i = 0; i < first.size(); i += 4) first[i] = 200, first[i + 3] = 255;
  for (std::size_t i = 0; i < second.size(); i += 4) second[i + 2] = 200, second[i + 3] = 128;
  const std::vector<std::uint8_t> first_chunks = ImageChunks(first, 6, 2);
  const std::vector<std::uint8_t> second_chunks = ImageChunks(second, 2, 2);
  {
    // Finish comes before Commit because Commit closes the descriptor and renames the temporary
    // file; until then nothing exists at the path read below.
    TPendingFile file(path);
    TWebPContainer container(file, 6, 2, 0xFF000000u);
    container.Add(
        {.width = 6, .height = 2, .duration_ms = 40, .blend = false, .image = first_chunks});
    // 70000 is 0x011170, too long for two bytes, so it exercises the third. The x offset is even
    // because the format stores offsets halved.
    container.Add({.x_offset = 4,
                   .width = 2,
                   .height = 2,
                   .duration_ms = 70000,
                   .dispose = true,
                   .has_alpha = true,
                   .image = second_chunks});
    container.Finish();
    file.Commit();
  }
  const std::string bytes = testing::ReadBytes(path);
  // 12 bytes of RIFF header, 8 of chunk header and 10 of VP8X payload make 30, so the fixed
  // offsets read below are in range.
  ASSERT_GE(bytes.size(), 30u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8) << "the RIFF size counts what follows it";
  EXPECT_EQ(bytes.size() % 2, 0u);
  // Offset 20 is the first payload byte of VP8X, after 12 + 8 bytes of headers.
  EXPECT_EQ(static_cast<unsigned char>(bytes[20]), 0x02 | 0x10) << "animation and alpha flags";

  // WebPData only points into the string, which must outlive both the demuxer and the decoder.
  const WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  const std::unique_ptr<WebPDemuxer, void (*)(WebPDemuxer*)> demux(WebPDemux(&data),
                                                                   WebPDemuxDelete);
  ASSERT_NE(demux, nullptr) << "libwebp reads the file";
  EXPECT_EQ(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH), 6u);
  EXPECT_EQ(WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT), 2u);
  EXPECT_EQ(WebPDemuxGetI(demux.get(), WEBP_FF_LOOP_COUNT), 0u);
  EXPECT_EQ(WebPDemuxGetI(demux.get(), WEBP_FF_BACKGROUND_COLOR), 0xFF000000u);
  ASSERT_EQ(WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT), 2u);
  WebPIterator frame;
  // Frame numbers start at 1; 0 would ask for the last frame.
  ASSERT_TRUE(WebPDemuxGetFrame(demux.get(), 2, &frame));
  EXPECT_EQ(frame.x_offset, 4);
  EXPECT_EQ(frame.y_offset, 0);
  EXPECT_EQ(frame.width, 2);
  EXPECT_EQ(frame.duration, 70000) << "three bytes of milliseconds";
  EXPECT_EQ(frame.blend_method, WEBP_MUX_BLEND);
  EXPECT_EQ(frame.dispose_method, WEBP_MUX_DISPOSE_BACKGROUND);
  // The iterator is used again for frame 1, so what it holds is released first.
  WebPDemuxReleaseIterator(&frame);
  ASSERT_TRUE(WebPDemuxGetFrame(demux.get(), 1, &frame));
  EXPECT_EQ(frame.blend_method, WEBP_MUX_NO_BLEND);
  EXPECT_EQ(frame.dispose_method, WEBP_MUX_DISPOSE_NONE);
  WebPDemuxReleaseIterator(&frame);

  WebPAnimDecoderOptions options;
  WebPAnimDecoderOptionsInit(&options);
  options.color_mode = MODE_RGBA;
  const std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(
      WebPAnimDecoderNew(&data, &options), WebPAnimDecoderDelete);
  ASSERT_NE(decoder, nullptr);
  std::uint8_t* rgba = nullptr;
  int end_ms = 0;
  // The decoder returns the whole canvas in a buffer it owns and reuses, with the time at which
  // the frame ends, summed from the start: 40, then 40 + 70000.
  ASSERT_TRUE(WebPAnimDecoderGetNext(decoder.get(), &rgba, &end_ms));
  EXPECT_EQ(end_ms, 40);
  EXPECT_EQ(std::vector<std::uint8_t>(rgba, rgba + first.size()), first);
  ASSERT_TRUE(WebPAnimDecoderGetNext(decoder.get(), &rgba, &end_ms));
  EXPECT_EQ(end_ms, 70040);
  // Red where the second frame is not; blue blended over red where it is.
  EXPECT_EQ(rgba[0], 200);
  // Pixel 4 of the top row starts at byte 16, and its blue is at 18: 200 * 128 / 255 is 100. The
  // frame's disposal only takes effect before a following frame, so its pixels are still here.
  EXPECT_EQ(rgba[4 * 4 + 2], 200 * 128 / 255) << "blue, blended";
  EXPECT_GT(rgba[4 * 4], 0) << "over red";
}

// The opaque counterpart of the test above: has_alpha is left unset, so only the animation bit may
// appear in the flags byte.
TEST(WebPContainerTest, WithoutTransparentFramesTheAlphaFlagStaysClear) {
  const testing::TTempDir dir;
  std::vector<std::uint8_t> pixels(2 * 2 * 4, 255);
  const std::vector<std::uint8_t> chunks = ImageChunks(pixels, 2, 2);
  TPendingFile file(dir / "anim.webp");
  TWebPContainer container(file, 2, 2, 0);
  container.Add({.width = 2, .height = 2, .duration_ms = 10, .image = chunks});
  container.Finish();
  file.Commit();
  const std::string bytes = testing::ReadBytes(dir / "anim.webp");
  ASSERT_GT(bytes.size(), 20u);
  EXPECT_EQ(static_cast<unsigned char>(bytes[20]), 0x02);
}

}  // namespace
}  // namespace pondrel
