// Draws the demo's built-in picture and writes it out as a C++ source file,
// or as a binary PPM file (P6: a text header, then red, green, blue bytes,
// rows top-down) for the web module, which fetches it only when asked for:
//
//   picture_maker OUTPUT.cpp
//   picture_maker OUTPUT.ppm
//
// Integer arithmetic only, so every build gets the same picture.
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "picture/builtin_picture.h"

namespace {

using pondrel::kBuiltinPictureHeight;
using pondrel::kBuiltinPictureWidth;

struct Rgb {
  int r, g, b;
};

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{248, 248, 244};

int Clamp8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

Rgb Shade(Rgb c, int delta) { return {c.r + delta, c.g + delta, c.b + delta}; }

// a + (b - a) * t / 256
Rgb Mix(Rgb a, Rgb b, int t) {
  return {a.r + (b.r - a.r) * t / 256, a.g + (b.g - a.g) * t / 256, a.b + (b.b - a.b) * t / 256};
}

// A fixed pseudo-random value in 0..15 per pixel: the tiles' grain.
int Grain(int x, int y) {
  std::uint32_t h =
      static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  return static_cast<int>(h & 15u);
}

int Isqrt(int n) {
  int r = 0;
  while ((r + 1) * (r + 1) <= n) ++r;
  return r;
}

// Full-saturation hue, 0..1535 round the colour circle.
Rgb Hue(int h) {
  const int f = h % 256;
  switch (h / 256) {
    case 0:
      return {255, f, 0};
    case 1:
      return {255 - f, 255, 0};
    case 2:
      return {0, 255, f};
    case 3:
      return {0, 255 - f, 255};
    case 4:
      return {f, 0, 255};
    default:
      return {255, 0, 255 - f};
  }
}

// A 5 x 7 font for the letters used, rows top-down, bit 4 the left column.
struct Glyph {
  char letter;
  std::array<std::uint8_t, 7> rows;
};
constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
};

// One line of capitals at (left, top), each font cell `scale` pixels square
// and each letter six cells wide with its gap.
struct Lettering {
  std::string_view text;
  int left, top, scale;

  bool Inked(int x, int y) const {
    if (x < left || y < top) return false;
    const int cx = (x - left) / scale, cy = (y - top) / scale;
    const std::size_t index = static_cast<std::size_t>(cx / 6);
    if (cy >= 7 || cx % 6 == 5 || index >= text.size()) return false;
    for (const Glyph& glyph : kFont)
      if (glyph.letter == text[index]) return (glyph.rows[cy] >> (4 - cx % 6)) & 1;
    return false;
  }

  // Within `width` pixels of ink, ink itself included.
  bool Near(int x, int y, int width) const {
    for (int dy = -width; dy <= width; ++dy)
      for (int dx = -width; dx <= width; ++dx)
        if (Inked(x + dx, y + dy)) return true;
    return false;
  }
};

constexpr Lettering kTitle{"PONDREL", 36, 244, 8};
constexpr Lettering kSubtitle{"WATER DROPS", 38, 318, 4};

// Pool tiles with grout, bevels and grain, light at the top, deep at the bottom.
Rgb Tiles(int x, int y) {
  constexpr int kTile = 29;
  const int tx = x % kTile, ty = y % kTile;
  if (tx < 2 || ty < 2) return {38, 66, 78};
  Rgb c = Mix({126, 214, 232}, {18, 84, 168}, y * 256 / kBuiltinPictureHeight);
  if ((x / kTile + y / kTile) % 2) c = Shade(c, 18);
  if (tx == 2 || ty == 2) c = Shade(c, 28);
  if (tx == kTile - 1 || ty == kTile - 1) c = Shade(c, -28);
  return Shade(c, Grain(x, y) - 8);
}

Rgb PixelAt(int x, int y) {
  // Target rings, black-edged bands 8 pixels wide.
  const int rx = x - 318, ry = y - 118;
  const int ring = Isqrt(rx * rx + ry * ry);
  if (ring < 96) {
    if (ring % 8 == 0) return kBlack;
    constexpr Rgb kBands[] = {{222, 38, 38}, kWhite, {32, 62, 204}, {250, 208, 36}};
    return kBands[(ring / 8) % 4];
  }
  // Checkerboard of 8-pixel squares in a dark frame, warm to cool across.
  if (x >= 22 && x < 170 && y >= 26 && y < 174) {
    if (x < 24 || x >= 168 || y < 28 || y >= 172) return {24, 24, 24};
    if (((x - 24) / 8 + (y - 28) / 8) % 2) return kBlack;
    return Mix({255, 236, 200}, {200, 236, 255}, (x - 24) * 256 / 144);
  }
  // A band round the colour circle, lighter at its top, black-edged.
  if (y >= 194 && y < 228) {
    if (y == 194 || y == 227) return kBlack;
    return Mix(kWhite, Hue(x * 1536 / kBuiltinPictureWidth), 128 + (y - 195) * 4);
  }
  // Lettering with outlines.
  if (kTitle.Inked(x, y)) return Mix({255, 150, 20}, {230, 60, 20}, (y - kTitle.top) * 256 / 56);
  if (kTitle.Near(x, y, 2)) return kBlack;
  if (kSubtitle.Inked(x, y)) return kWhite;
  if (kSubtitle.Near(x, y, 1)) return {20, 30, 70};
  // Diagonal stripes, three pixels each.
  if (x >= 20 && x < 415 && y >= 370 && y < 430) {
    if (y == 370 || y == 429) return kBlack;
    return (x + y) % 6 < 3 ? Rgb{250, 122, 40} : Rgb{22, 30, 92};
  }
  // One-pixel vertical lines: the finest detail.
  if (x >= 20 && x < 200 && y >= 446 && y < 488) return x % 2 ? Rgb{250, 230, 60} : kBlack;
  // A shaded ball, lit from the top left.
  const int bx = x - 348, by = y - 462;
  if (bx * bx + by * by < 34 * 34) {
    const int lx = bx + 12, ly = by + 12;
    const int light = 255 - Isqrt(lx * lx + ly * ly) * 5;
    return Mix({120, 10, 60}, {255, 200, 230}, light < 0 ? 0 : light);
  }
  return Tiles(x, y);
}

// The picture, three bytes a pixel in `order`, rows top-down.
std::vector<std::uint8_t> PictureBytes(pondrel::TChannelLayout order) {
  pondrel::TBitmap picture(kBuiltinPictureWidth, kBuiltinPictureHeight);
  for (int y = 0; y < kBuiltinPictureHeight; ++y) {
    for (int x = 0; x < kBuiltinPictureWidth; ++x) {
      const Rgb c = PixelAt(x, y);
      picture.SetPixel(
          x, y, static_cast<std::uint32_t>(Clamp8(c.r) << 16 | Clamp8(c.g) << 8 | Clamp8(c.b)));
    }
  }
  const std::size_t row = static_cast<std::size_t>(kBuiltinPictureWidth) * BytesPerPixel(order);
  std::vector<std::uint8_t> bytes(row * kBuiltinPictureHeight);
  pondrel::ReadPixelBytes(picture, order, bytes.data(), row);
  return bytes;
}

void WriteSource(std::FILE* out) {
  std::fprintf(out,
               "// Drawn by picture_maker when the program is built; not to be edited.\n"
               "#include \"picture/builtin_picture.h\"\n\n"
               "namespace pondrel {\n\n"
               "const std::uint8_t kBuiltinPictureBgr[kBuiltinPictureWidth * "
               "kBuiltinPictureHeight * 3] = {\n");
  const std::vector<std::uint8_t> bgr = PictureBytes(pondrel::TChannelLayout::Bgr);
  const std::size_t row = bgr.size() / kBuiltinPictureHeight;
  // 24 bytes (8 pixels) a line, and a line break after each row of the picture.
  for (std::size_t i = 0; i < bgr.size(); ++i) {
    std::fprintf(out, "%d,", bgr[i]);
    if ((i % row + 1) % 24 == 0) std::fputc('\n', out);
    if ((i + 1) % row == 0) std::fputc('\n', out);
  }
  std::fprintf(out, "};\n\n}  // namespace pondrel\n");
}

void WritePpm(std::FILE* out) {
  std::fprintf(out, "P6\n%d %d\n255\n", kBuiltinPictureWidth, kBuiltinPictureHeight);
  const std::vector<std::uint8_t> rgb = PictureBytes(pondrel::TChannelLayout::Rgb);
  std::fwrite(rgb.data(), 1, rgb.size(), out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view output = argc == 2 ? argv[1] : "";
  const bool ppm = output.ends_with(".ppm");
  if (!ppm && !output.ends_with(".cpp")) {
    std::fprintf(stderr, "usage: picture_maker OUTPUT.cpp | OUTPUT.ppm\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], ppm ? "wb" : "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  if (ppm) {
    WritePpm(out);
  } else {
    WriteSource(out);
  }
  const bool write_failed = std::ferror(out) != 0;
  if (std::fclose(out) != 0 || write_failed) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
