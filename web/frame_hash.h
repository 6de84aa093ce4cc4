// The frame hash the web tests and the webgl2 kernel's self-check compare:
// FNV-1a over the frame as RGBA bytes with alpha 255, read as little-endian
// 32-bit words w: h = (h ^ w) * 16777619 from h = 2166136261, modulo 2^32.
#pragma once

#include <cstdint>

#include "engine/bitmap_access.h"

namespace pondrel {

inline std::uint32_t FrameHash(const TBitmap& frame) {
  std::uint32_t h = 2166136261u;
  for (std::int32_t y = 0; y < frame.Height(); ++y)
    for (std::int32_t x = 0; x < frame.Width(); ++x) {
      const std::uint32_t w = frame.Pixel(x, y);
      const std::uint32_t rgba = 0xFF000000u | (w & 0xFFu) << 16 | (w & 0xFF00u) | (w >> 16 & 0xFFu);
      h = (h ^ rgba) * 16777619u;
    }
  return h;
}

}  // namespace pondrel
