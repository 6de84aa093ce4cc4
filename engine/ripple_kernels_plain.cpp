// The reference kernels: one cell at a time, exactly as the water is defined.
#include <algorithm>
#include <cstddef>

#include "engine/ripple_kernels.h"

namespace pondrel {

namespace {

constexpr std::int32_t kTransparent = 0xFF00FF;

std::size_t Cell(std::int32_t x, std::int32_t y, std::int32_t width) {
  return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
         static_cast<std::size_t>(x);
}

std::int32_t SamplePixel(const TFrameView& f, std::int32_t sx, std::int32_t sy) {
  std::int32_t r = f.source[Cell(sx, sy, f.wi)];
  for (std::size_t i = 0; i < Srccailloux.size(); ++i) {
    const TRect& R = (*f.places)[i];
    const TRect& S = Srccailloux[i];
    if (R.Left <= sx && sx <= R.Right && R.Top <= sy && sy <= R.Bottom) {
      const std::int32_t q = f.sheet[Cell(sx - R.Left + S.Left, sy - R.Top + S.Top, f.sheet_width)];
      if (q != kTransparent) r = q;
    }
  }
  return r;
}

}  // namespace

void StepRowsPlain(const TFrameView& f, std::int32_t y_begin, std::int32_t y_end) {
  const std::int32_t wi = f.wi;
  for (std::int32_t y = y_begin; y < y_end; ++y) {
    const std::int32_t* up = f.cur + Cell(0, y - 1, wi);
    const std::int32_t* mid = f.cur + Cell(0, y, wi);
    const std::int32_t* down = f.cur + Cell(0, y + 1, wi);
    std::int32_t* out = f.next + Cell(0, y, wi);
    for (std::int32_t x = 1; x < wi - 1; ++x) {
      // The sum wraps as a 32-bit value and is shifted as unsigned.
      const std::uint32_t s =
          static_cast<std::uint32_t>(up[x - 1]) + static_cast<std::uint32_t>(up[x]) +
          static_cast<std::uint32_t>(up[x + 1]) + static_cast<std::uint32_t>(mid[x - 1]) +
          static_cast<std::uint32_t>(mid[x + 1]) + static_cast<std::uint32_t>(down[x - 1]) +
          static_cast<std::uint32_t>(down[x]) + static_cast<std::uint32_t>(down[x + 1]);
      const std::int32_t v = static_cast<std::int32_t>(s >> 2) - out[x];
      out[x] = std::max(v, 0);
    }
  }
}

void RenderRowsPlain(const TFrameView& f, std::int32_t y_begin, std::int32_t y_end) {
  const std::int32_t wi = f.wi;
  const std::int32_t he = f.he;
  for (std::int32_t y = y_begin; y < y_end; ++y) {
    const std::int32_t* row = f.next + Cell(0, y, wi);
    const std::int32_t* below = f.next + Cell(0, y + 1, wi);
    std::int32_t* out = f.output + Cell(0, y, wi);
    for (std::int32_t x = 1; x < wi - 1; ++x) {
      const std::int32_t h = row[x];
      // Heights are 0 or more, so the differences fit; `/` truncates toward
      // zero. The sums are taken wide so no picture size can overflow them.
      std::int64_t sx = std::int64_t{x} + (h - below[x]) / 4;
      sx = std::clamp<std::int64_t>(sx, 0, wi - 1);
      std::int64_t sy = std::int64_t{y} + (h - row[x + 1]) / 4;
      sy = std::clamp<std::int64_t>(sy, 0, he - 1);
      out[x] = SamplePixel(f, static_cast<std::int32_t>(sx), static_cast<std::int32_t>(sy));
    }
  }
}

}  // namespace pondrel
