// Pondrel from the outside: builds a picture in memory, lets drops fall on
// it, draws frames and writes the last one as a binary PPM.
//
//   ripple_example [OUT.ppm]        (default: ripple.ppm)
#include <pondrel/engine/ripple_engine.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

constexpr std::int32_t kWidth = 320;
constexpr std::int32_t kHeight = 240;

// Blue and gold tiles, 20 pixels square: straight edges show the bending well.
std::uint32_t Tile(std::int32_t x, std::int32_t y) {
  return (x / 20 + y / 20) % 2 == 0 ? 0x1F4E79u : 0xF2C14Eu;
}

bool WritePpm(const pondrel::TBitmap& frame, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << frame.Width() << ' ' << frame.Height() << "\n255\n";
  for (std::int32_t y = 0; y < frame.Height(); ++y) {
    for (std::int32_t x = 0; x < frame.Width(); ++x) {
      const std::uint32_t word = frame.Pixel(x, y);  // 0x00RRGGBB
      const char rgb[3] = {static_cast<char>(word >> 16), static_cast<char>(word >> 8),
                           static_cast<char>(word)};
      out.write(rgb, 3);
    }
  }
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "ripple.ppm";

  pondrel::TBitmap picture(kWidth, kHeight);
  for (std::int32_t y = 0; y < kHeight; ++y)
    for (std::int32_t x = 0; x < kWidth; ++x) picture.SetPixel(x, y, Tile(x, y));

  pondrel::TPondrel water(picture);  // keeps its own copy of the picture
  water.SetPuissance(800);

  // Three drops, a few frames apart; the rings meet by the last frame.
  for (int frame = 0; frame < 40; ++frame) {
    if (frame == 0) water.Drop(100, 90);
    if (frame == 8) water.Drop(220, 150);
    if (frame == 16) water.Drop(160, 60);
    water.DrawImage(picture);  // the frame replaces the bitmap's pixels
  }

  if (!WritePpm(picture, path)) {
    std::cerr << "ripple_example: cannot write " << path << "\n";
    return 1;
  }
  std::cout << "wrote " << path << " (" << kWidth << " x " << kHeight << ")\n";
  return 0;
}
