// Writes the picture fuzzer's seeds into the folder given: a small file of
// every kind the loader reads, each written by a library (or, for BMP, laid
// out field by field), so that the fuzzer starts inside each decoder.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "picture/testing/picture_writers.h"

namespace {

using namespace pondrel::testing;

// A pattern of `channels` bytes a pixel whose neighbours all differ.
std::vector<std::uint8_t> Pattern(int width, int height, int channels) {
  std::vector<std::uint8_t> bytes;
  // One value per byte, modulo 256: byte 7 is 259 + 1 = 260, stored as 4. Bytes next to each other
  // differ by 37 or 38.
  for (int i = 0; i < width * height * channels; ++i)
    bytes.push_back(static_cast<std::uint8_t>(i * 37 + i / 5));
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  // Streaming a std::string writes its full length, so zero bytes inside a file survive. An older
  // seed of the same name is replaced.
  const auto put = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
  };
  put("rgb.png", PngBytes({.width = 5, .height = 3}, Pattern(5, 3, 3)));
  // Four channels of 16 bits take 8 bytes a pixel, hence the 8 passed to Pattern.
  put("rgba16.png",
      PngBytes({.width = 3, .height = 2, .colour_type = PNG_COLOR_TYPE_RGBA, .bit_depth = 16},
               Pattern(3, 2, 8)));
  // Eight pixels of 2 bits pack into 2 bytes a row, so the pattern is 2 bytes wide, not 8.
  put("grey2.png",
      PngBytes({.width = 8, .height = 2, .colour_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 2},
               Pattern(2, 2, 1)));
  // Three colours but two alphas: PNG lets the alpha list be shorter, and the last colour then
  // counts as opaque.
  put("palette.png", PngBytes({.width = 4,
                               .height = 2,
                               .colour_type = PNG_COLOR_TYPE_PALETTE,
                               .palette = {255, 0, 0, 0, 255, 0, 0, 0, 255},
                               .alphas = {255, 128}},
                              {0, 1, 2, 1, 2, 0, 1, 2}));
  // Interlacing works in 8 x 8 tiles; a side of 9 leaves partial tiles at the right and bottom.
  put("interlaced.png", PngBytes({.width = 9, .height = 9, .interlaced = true}, Pattern(9, 9, 3)));

  put("baseline.jpg", JpegBytes({.width = 16, .height = 16, .quality = 50}, Pattern(16, 16, 3)));
  put("grey.jpg",
      JpegBytes({.width = 8, .height = 8, .components = 1, .space = JCS_GRAYSCALE, .quality = 50},
                Pattern(8, 8, 1)));
  put("progressive.jpg",
      JpegBytes({.width = 16, .height = 8, .quality = 50, .progressive = true}, Pattern(16, 8, 3)));
  put("cmyk.jpg",
      JpegBytes({.width = 8, .height = 8, .components = 4, .space = JCS_CMYK, .quality = 50},
                Pattern(8, 8, 4)));
  // Orientation 6 asks for a quarter turn clockwise, so the stored 16 x 8 is meant to be seen as 8
  // x 16.
  put("exif-6.jpg",
      JpegBytes({.width = 16, .height = 8, .quality = 50, .exif = ExifOrientationData(6)},
                Pattern(16, 8, 3)));

  const std::vector<std::uint32_t> palette = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  // Three pixels make 9 bytes; the row is given without the padding to a multiple of 4 that BMP
  // files store.
  put("24.bmp",
      BmpBytes({.width = 3, .height = 2, .rows = {std::string(9, 'a'), std::string(9, 'b')}}));
  // A negative height marks rows stored from the top down.
  put("top-down.bmp",
      BmpBytes({.width = 2, .height = -2, .rows = {std::string(6, 'c'), std::string(6, 'd')}}));
  // The 12-byte OS/2 header goes with 3-byte palette entries. The explicit length keeps the row's
  // leading zero byte, which would otherwise end the string.
  put("8-os2.bmp", BmpBytes({.header_bytes = 12,
                             .width = 3,
                             .height = 1,
                             .bits = 8,
                             .palette = palette,
                             .rows = {{"\x00\x01\x03", 3}}}));
  // Two pixels a byte, high half first: indices 0, 1, 3 and an unused half. Only 4 of the 16
  // possible colours are stored.
  put("4.bmp", BmpBytes({.width = 3,
                         .height = 1,
                         .bits = 4,
                         .colours_used = 4,
                         .palette = palette,
                         .rows = {{"\x01\x30", 2}}}));
  // The ninth pixel spills into a second byte, where only the top bit counts.
  put("1.bmp", BmpBytes({.width = 9,
                         .height = 1,
                         .bits = 1,
                         .palette = {0, 0xFFFFFF},
                         .rows = {{"\xA5\x80", 2}}}));
  // Little-endian words 0xF800 and 0x001F: one red pixel, one blue, as the masks split them.
  put("565.bmp", BmpBytes({.width = 2,
                           .height = 1,
                           .bits = 16,
                           .compression = 3,
                           .masks = {0xF800, 0x07E0, 0x001F},
                           .rows = {{"\x00\xF8\x1F\x00", 4}}}));
  // The fourth mask gives the top byte to alpha, so both pixels carry an alpha of 0x80.
  put("32-v5.bmp", BmpBytes({.header_bytes = 124,
                             .width = 2,
                             .height = 1,
                             .bits = 32,
                             .compression = 3,
                             .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                             .rows = {std::string(8, '\x80')}}));
  return 0;
}
