// The fused sweep, written once over generic vectors of 32-bit lanes and
// compiled by each fast kernel's own source file for its instruction set.
//
// The render samples the source plane only: the sprite sheet is a copy of the
// same picture, and the sprite rectangles are placed where they are cut from
// and never move, so every sprite pixel the overlay could pick is the source
// pixel at that very place and the overlay never changes a sample. The plain
// kernel keeps the overlay as written.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/ripple_kernels.h"
#include "engine/bitmap_access.h"

namespace pondrel {
// Internal linkage on purpose: each including file compiles its own copy for
// its own instruction set, and the linker must never let one stand in for
// another.
namespace {

// Vectors of 32-bit lanes (the vector size cannot depend on a template
// parameter, hence one specialisation per width).
template <int kLanes>
struct TLanes;
template <>
struct TLanes<4> {
  using I = std::int32_t __attribute__((vector_size(16)));
  using U = std::uint32_t __attribute__((vector_size(16)));
};
template <>
struct TLanes<8> {
  using I = std::int32_t __attribute__((vector_size(32)));
  using U = std::uint32_t __attribute__((vector_size(32)));
};

// Lane-wide operations that have no portable vector spelling, done lane by
// lane; an instruction set with better ones supplies its own.
template <int kLanes>
struct TPortableOps {
  using I = typename TLanes<kLanes>::I;

  static bool AllZero(I v) {
    std::uint64_t words[sizeof(I) / 8];
    std::memcpy(words, &v, sizeof v);
    std::uint64_t any = 0;
    for (std::uint64_t w : words) any |= w;
    return any == 0;
  }

  static void PackPixels24(std::uint8_t* bytes, const std::uint32_t* words, std::size_t count) {
    pondrel::PackPixels24(bytes, words, count);
  }
};

template <int kLanes, class Ops>
class TFusedSweep {
 public:
  static void SweepRows(const TFrameView& f, std::int32_t y_begin, std::int32_t y_end,
                        TBitmap& bitmap) {
    for (std::int32_t y = y_begin; y < y_end; ++y) {
      StepRow(f, y);
      if (y > y_begin) RenderRow(f, y - 1, bitmap);
    }
  }

  static void RenderRow(const TFrameView& f, std::int32_t y, TBitmap& bitmap) {
    RenderCells(f, y);
    const auto* words = reinterpret_cast<const std::uint32_t*>(f.output + RowStart(f, y));
    if (bitmap.PixelFormat() == pf24bit && y < bitmap.Height()) {
      const std::int32_t n = std::min(f.wi, bitmap.Width());
      Ops::PackPixels24(bitmap.Bits() + static_cast<std::size_t>(y) * bitmap.BytesPerRow(), words,
                        static_cast<std::size_t>(n));
    } else {
      WritePixelRow(bitmap, y, words, f.wi);
    }
  }

 private:
  using I = typename TLanes<kLanes>::I;
  using U = typename TLanes<kLanes>::U;

  // Moving vectors whose pixels are loaded together (see RenderCells).
  static constexpr std::size_t kBatch = 8;

  // An instruction set with a fast vector gather supplies
  // Gather(base, index, moving, calm): base[index] in the moving lanes, the
  // calm vector's lanes elsewhere.
  static constexpr bool kHardwareGather = requires(const std::int32_t* base, I v) {
    { Ops::Gather(base, v, v, v) } -> std::same_as<I>;
  };

  static std::size_t RowStart(const TFrameView& f, std::int32_t y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(f.wi);
  }

  template <class V>
  static V Load(const std::int32_t* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }

  static void Store(std::int32_t* p, I v) { std::memcpy(p, &v, sizeof v); }

  static I Splat(std::int32_t value) { return I{} + value; }

  // New heights of the kLanes cells from `mid`, given their rows above and
  // below and their previous heights.
  static I StepCells(const std::int32_t* up, const std::int32_t* mid, const std::int32_t* down,
                     const std::int32_t* prev) {
    // The sum wraps as unsigned; shifted, it is below 2^30, so taking the
    // previous height (0 or more) from it cannot overflow.
    const U sum = Load<U>(up - 1) + Load<U>(up) + Load<U>(up + 1) + Load<U>(mid - 1) +
                  Load<U>(mid + 1) + Load<U>(down - 1) + Load<U>(down) + Load<U>(down + 1);
    const I v = __builtin_convertvector(sum >> 2, I) - Load<I>(prev);
    return v > I{} ? v : I{};
  }

  static void StepRow(const TFrameView& f, std::int32_t y) {
    const std::size_t w = static_cast<std::size_t>(f.wi);
    const std::int32_t* mid = f.cur + RowStart(f, y);
    const std::int32_t* up = mid - w;
    const std::int32_t* down = mid + w;
    std::int32_t* prev = f.prev + RowStart(f, y);
    // The last vector ends at the last inner cell and may overlap the one
    // before it. The step rewrites what it reads, so that vector is computed
    // first, from the old heights, and stored last.
    const std::size_t last = w - 1 - kLanes;
    const I tail = StepCells(up + last, mid + last, down + last, prev + last);
    // Rows needed a little later are fetched ahead: the next step's new row
    // of current heights and its previous heights, and picture rows to render.
    const std::int32_t* next_down = y + 2 < f.he ? down + w : down;
    std::int32_t* next_prev = prev + w;
    const std::int32_t* next_source = f.source + RowStart(f, y + 1);
    for (std::size_t x = 1; x < last; x += kLanes) {
      __builtin_prefetch(next_down + x);
      __builtin_prefetch(next_prev + x, 1);
      __builtin_prefetch(next_source + x);
      Store(prev + x, StepCells(up + x, mid + x, down + x, prev + x));
    }
    Store(prev + last, tail);
  }

  static void RenderCells(const TFrameView& f, std::int32_t y) {
    const std::size_t w = static_cast<std::size_t>(f.wi);
    const std::int32_t* row = f.prev + RowStart(f, y);
    const std::int32_t* below = row + w;
    const std::int32_t* source_row = f.source + RowStart(f, y);
    std::int32_t* out = f.output + RowStart(f, y);
    I column;
    for (int i = 0; i < kLanes; ++i) column[i] = i;
    const I x_max = Splat(f.wi - 1);
    const I y_max = Splat(f.he - 1);
    const I row_y = Splat(y);
    const I width = Splat(f.wi);
    std::size_t parked[kBatch];
    std::size_t parked_count = 0;
    const auto resolve_parked = [&] {
      for (std::size_t k = 0; k < parked_count; ++k)
        for (std::size_t i = parked[k]; i < parked[k] + kLanes; ++i)
          out[i] = f.source[static_cast<std::size_t>(out[i])];
      parked_count = 0;
    };

    const auto render = [&](std::size_t x) {
      // Heights are 0 or more, so the differences fit; `/` truncates toward
      // zero. FastKernelFits keeps the sums and the index below 2^31.
      const I h = Load<I>(row + x);
      const I dx = (h - Load<I>(below + x)) / 4;
      const I dy = (h - Load<I>(row + x + 1)) / 4;
      // Calm water shows the picture as it is; most vectors are all calm.
      if (Ops::AllZero(dx | dy)) {
        Store(out + x, Load<I>(source_row + x));
        return;
      }
      I sx = column + static_cast<std::int32_t>(x) + dx;
      sx = sx > x_max ? x_max : sx;
      sx = sx < I{} ? I{} : sx;
      I sy = row_y + dy;
      sy = sy > y_max ? y_max : sy;
      sy = sy < I{} ? I{} : sy;
      const I index = sy * width + sx;
      if constexpr (kHardwareGather) {
        // Only the moving lanes are loaded; a calm lane's index is its own
        // cell, so it keeps the pixel already there.
        Store(out + x, Ops::Gather(f.source, index, (dx | dy) != I{}, Load<I>(source_row + x)));
      } else {
        // The indices are parked in the output row and later swapped for
        // their pixels with plain loads, a batch of vectors at a time: many
        // independent loads in flight, where loading lane by lane at once
        // would wait on each vector's store.
        Store(out + x, index);
        parked[parked_count++] = x;
        if (parked_count == kBatch) resolve_parked();
      }
    };
    const std::size_t last = w - 1 - kLanes;
    for (std::size_t x = 1; x < last; x += kLanes) render(x);
    // The last vector may overlap the one before it, whose lanes must hold
    // pixels, not indices, before they are rendered again. (With a hardware
    // gather nothing is ever parked.)
    resolve_parked();
    render(last);
    resolve_parked();
  }
};

template <int kLanes, class Ops>
constexpr TFastKernel FastKernel() {
  return {&TFusedSweep<kLanes, Ops>::SweepRows, &TFusedSweep<kLanes, Ops>::RenderRow, kLanes};
}

}  // namespace
}  // namespace pondrel
