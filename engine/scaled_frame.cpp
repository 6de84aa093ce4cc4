// The scaled frame: the water's cells over a picture k times their size, one
// device pixel at a time.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "engine/ripple_engine.h"

namespace pondrel {

namespace {

bool HasSize(const TBitmap& bitmap, std::int64_t width, std::int64_t height) {
  return bitmap.Width() == width && bitmap.Height() == height;
}

}  // namespace

void DrawScaledImage(TPondrel& water, const TBitmap& Picture, TBitmap& Bitmap, std::int32_t k) {
  if (k < 1 || k > kMaxScale) {
    throw std::invalid_argument("scale " + std::to_string(k) + " is not allowed: use 1 to " +
                                std::to_string(kMaxScale));
  }
  const std::int64_t wi = water.Width(), he = water.Height();
  const std::int64_t width = k * wi, height = k * he;
  if (!HasSize(Picture, width, height) || !HasSize(Bitmap, width, height)) {
    throw std::invalid_argument(
        "the picture is " + std::to_string(Picture.Width()) + " x " +
        std::to_string(Picture.Height()) + " and the bitmap " + std::to_string(Bitmap.Width()) +
        " x " + std::to_string(Bitmap.Height()) + " but the water at scale " + std::to_string(k) +
        " takes " + std::to_string(width) + " x " + std::to_string(height) + " for both");
  }
  // The step and everything DrawImage keeps; its frame, in the bitmap's
  // top-left corner, is drawn over below.
  water.DrawImage(Bitmap);
  const std::span<const std::int32_t> heights = water.Plane(water.CurrentHeights());
  const auto at = [&](std::int64_t x, std::int64_t y) {
    return std::int64_t{heights[static_cast<std::size_t>(y * wi + x)]};
  };
  for (std::int64_t Y = 0; Y < height; ++Y)
    for (std::int64_t X = 0; X < width; ++X) {
      const std::int64_t x = X / k, y = Y / k;
      std::uint32_t word = 0;
      if (x >= 1 && y >= 1 && x <= wi - 2 && y <= he - 2) {
        const std::int64_t h = at(x, y);
        // Truncating toward zero, as DrawImage's shifts do.
        const std::int64_t dx = (h - at(x, y + 1)) / 4, dy = (h - at(x + 1, y)) / 4;
        const std::int64_t sx = std::clamp<std::int64_t>(X + k * dx, 0, width - 1);
        const std::int64_t sy = std::clamp<std::int64_t>(Y + k * dy, 0, height - 1);
        word = Picture.Pixel(static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy));
      }
      Bitmap.SetPixel(static_cast<std::int32_t>(X), static_cast<std::int32_t>(Y), word);
    }
}

}  // namespace pondrel
