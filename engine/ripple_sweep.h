// The fused sweep, written once over generic vectors of 32-bit lanes and
// compiled by each fast kernel's own source file for its instruction set.
//
// A file that compiles it for an instruction set includes the headers listed
// here first, then opens its target region, then includes this header: so the
// sweep's code alone is compiled for that instruction set, never an inline
// function of the standard library or of the bitmap that another file could
// share through the linker. The sweep uses no lambdas, which clang's target
// region would not reach.
//
// The render samples the source plane only: the sprite sheet is a copy of the
// same picture, and the sprite rectangles are placed where they are cut from
// and never move, so every sprite pixel the overlay could pick is the source
// pixel at that very place and the overlay never changes a sample. The plain
// kernel keeps the overlay as written.
//
// The sweep writes its pixels into the bitmap and leaves the output plane
// alone: the engine rebuilds that plane when it is read. Where a row cannot
// go straight into the bitmap (a bitmap narrower or shorter than the frame)
// or is streamed there whole once rendered, it is rendered into a row of the
// output plane used as scratch: its own row, or for the rows streamed by a
// band the band's first row, which so stays in cache.
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/bitmap_access.h"
#include "engine/ripple_kernels.h"

namespace pondrel {
// Internal linkage on purpose: each including file compiles its own copy for
// its own instruction set, and the linker must never let one stand in for
// another.
namespace {

// Vectors of 32-bit lanes and their bytes (the vector size cannot depend on a
// template parameter, hence one specialisation per width).
template <int kLanes>
struct TLanes;
template <>
struct TLanes<4> {
  using I = std::int32_t __attribute__((vector_size(16)));
  using U = std::uint32_t __attribute__((vector_size(16)));
  using Bytes = std::uint8_t __attribute__((vector_size(16)));
};
template <>
struct TLanes<8> {
  using I = std::int32_t __attribute__((vector_size(32)));
  using U = std::uint32_t __attribute__((vector_size(32)));
  using Bytes = std::uint8_t __attribute__((vector_size(32)));
};
template <>
struct TLanes<16> {
  using I = std::int32_t __attribute__((vector_size(64)));
  using U = std::uint32_t __attribute__((vector_size(64)));
  using Bytes = std::uint8_t __attribute__((vector_size(64)));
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
};

// The portable operations and a gather done lane by lane: the same lane logic
// as an instruction set with a masked hardware gather.
template <int kLanes>
struct TPortableGatherOps : TPortableOps<kLanes> {
  using I = typename TLanes<kLanes>::I;

  static I Gather(const std::int32_t* base, I index, I moving, I calm) {
    I v = calm;
    for (int i = 0; i < kLanes; ++i)
      if (moving[i] != 0) v[i] = base[static_cast<std::size_t>(index[i])];
    return v;
  }
};

template <int kLanes, class Ops>
class TFusedSweep {
 public:
  static void SweepRows(const TFrameView& f, std::int32_t y_begin, std::int32_t y_end,
                        TBitmap& bitmap) {
    std::int32_t* const scratch = f.output + RowStart(f, y_begin);
    for (std::int32_t y = y_begin; y < y_end; ++y) {
      StepRow(f, y);
      if (y > y_begin) RenderRowVia(f, y - 1, bitmap, scratch);
    }
  }

  static void RenderRow(const TFrameView& f, std::int32_t y, TBitmap& bitmap) {
    RenderRowVia(f, y, bitmap, f.output + RowStart(f, y));
  }

 private:
  using I = typename TLanes<kLanes>::I;
  using U = typename TLanes<kLanes>::U;
  using Bytes = typename TLanes<kLanes>::Bytes;

  // Renders row y into the bitmap, through `scratch` (an inner row of the
  // output plane) where a row must be whole before it is written.
  static void RenderRowVia(const TFrameView& f, std::int32_t y, TBitmap& bitmap,
                           std::int32_t* scratch) {
    const TRowTarget target = TargetOf(f, y, bitmap, scratch);
    RenderCells(f, y, target);
    if (target.bits == nullptr) {
      WritePixelRow(bitmap, y, reinterpret_cast<const std::uint32_t*>(target.out), f.wi);
    } else if (target.streamed) {
      if constexpr (kStreamingStores) {
        StreamWords(target.bits, target.out, f.wi);
        if (streamed_row_observer != nullptr) streamed_row_observer(y);
      }
    } else {
      // The vectors cover the inner cells; the border cells are black.
      StoreBitmapWord(target, 0, 0);
      StoreBitmapWord(target, static_cast<std::size_t>(f.wi) - 1, 0);
    }
  }

  // Moving vectors whose pixels are loaded together (see RenderCells).
  static constexpr std::size_t kBatch = 8;

  // How far below the row being stepped the picture is fetched. A moving
  // pixel samples the picture a few rows, at times up to 8, above or below
  // its own, and the row rendered is the one above the row stepped; by the
  // time a row is rendered the rows its gathers reach are in cache. Measured
  // on 1920x1080 and 3840x2160 frames: 6 to 20 rows all take a fifth or more
  // off a frame against one row; 12 is in the middle.
  static constexpr std::int32_t kSourceAhead = 12;

  // An instruction set with a fast vector gather supplies
  // Gather(base, index, moving, calm): base[index] in the moving lanes, the
  // calm vector's lanes elsewhere.
  static constexpr bool kHardwareGather = requires(const std::int32_t* base, I v) {
    { Ops::Gather(base, v, v, v) } -> std::same_as<I>;
  };

  // An instruction set with streaming stores supplies StreamVector(bits,
  // words): one vector of words into `bits`, aligned to the vector's size,
  // past the caches; and StreamFence(), after which what was streamed is
  // visible to other threads.
  static constexpr bool kStreamingStores =
      requires(std::uint8_t * bits, const std::int32_t* words) {
    Ops::StreamVector(bits, words);
    Ops::StreamFence();
  };

  // `count` words into `bits`: streamed from the first vector boundary of the
  // row to its last whole vector, ordinary stores before and after (all of
  // them for a row not 4-byte aligned).
  static void StreamWords(std::uint8_t* bits, const std::int32_t* words, std::size_t count) {
    constexpr std::size_t kWords = kLanes, kBytes = 4 * kWords;
    const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(bits) % kBytes;
    std::size_t x = misaligned % 4 != 0 ? count : misaligned == 0 ? 0 : (kBytes - misaligned) / 4;
    x = x < count ? x : count;
    std::memcpy(bits, words, 4 * x);
    for (; x + kWords <= count; x += kWords) Ops::StreamVector(bits + 4 * x, words + x);
    std::memcpy(bits + 4 * x, words + x, 4 * (count - x));
    Ops::StreamFence();
  }

  // Where a rendered row goes: its bitmap row when each vector can be stored
  // there (the bitmap covers the whole row and takes the words' bytes in
  // memory order), and then `out` is null; else `bits` is null and the row
  // is rendered into `out`, a scratch row whose border cells are 0, and
  // written into the bitmap, clipped, once it is done. A streamed row is
  // rendered into `out` and streamed into `bits`.
  struct TRowTarget {
    std::int32_t* out;
    std::uint8_t* bits;
    bool packed;    // three bytes a pixel
    bool streamed;  // the whole row is streamed into `bits` once rendered
  };

  static constexpr std::size_t kParked = kHardwareGather ? 1 : kBatch;

  // The state of one row's render, kept out of lambdas (see the top).
  struct TRowRender {
    const std::int32_t* source;  // the whole source plane
    const std::int32_t* row;
    const std::int32_t* below;
    const std::int32_t* source_row;
    TRowTarget target;
    I column, x_max, y_max, row_y, width;
    // Parked vectors: where each starts and its indices (none parked with a
    // hardware gather, which keeps the state small).
    std::size_t parked[kParked];
    I parked_index[kParked];
    std::size_t parked_count;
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

  template <class V>
  static void Store(std::int32_t* p, V v) {
    std::memcpy(p, &v, sizeof v);
  }

  static I Splat(std::int32_t value) { return I{} + value; }

  // Lanes 1 to kLanes of the pair (a, b), and lanes kLanes - 1 to 2 kLanes - 2:
  // a vector shifted by one lane toward its end, and toward its start.
  template <int... k>
  static U LaneAfter(U a, U b, std::integer_sequence<int, k...>) {
    return __builtin_shufflevector(a, b, (k + 1)...);
  }
  template <int... k>
  static U LaneBefore(U a, U b, std::integer_sequence<int, k...>) {
    return __builtin_shufflevector(a, b, (k + kLanes - 1)...);
  }

  // New heights of the kLanes cells from `mid`, given their rows above and
  // below and their previous heights, from the eight neighbours' loads.
  static I StepCells(const std::int32_t* up, const std::int32_t* mid, const std::int32_t* down,
                     const std::int32_t* prev) {
    const U sum = Load<U>(up - 1) + Load<U>(up) + Load<U>(up + 1) + Load<U>(mid - 1) +
                  Load<U>(mid + 1) + Load<U>(down - 1) + Load<U>(down) + Load<U>(down + 1);
    return NewHeights(sum, prev);
  }

  static I NewHeights(U sum, const std::int32_t* prev) {
    // The sum wraps as unsigned; shifted, it is below 2^30, so taking the
    // previous height (0 or more) from it cannot overflow.
    const I v = __builtin_convertvector(sum >> 2, I) - Load<I>(prev);
    return v > I{} ? v : I{};
  }

  // One row of the step: its frame, its rows of current heights, its
  // previous heights (rewritten), and the rows fetched ahead for what follows.
  struct TStepRow {
    const TFrameView& frame;
    const std::int32_t* up;
    const std::int32_t* mid;
    const std::int32_t* down;
    std::int32_t* prev;
    const std::int32_t* next_down;
    std::int32_t* next_prev;
    const std::int32_t* next_source;
  };

  static void FetchAhead(const TStepRow& r, std::size_t x) {
    Prefetch<0>(r.next_down + x, r.frame.cur, r.frame);
    Prefetch<1>(r.next_prev + x, r.frame.next, r.frame);
    Prefetch<0>(r.next_source + x, r.frame.source, r.frame);
  }

  // Fetches the line of `p` in `plane`, one of the frame's, to read it (or
  // with kWrite 1, to write it) soon. A prefetch never faults, so no
  // sanitizer sees one that strays: the sanitizer build checks it.
  template <int kWrite>
  static void Prefetch(const std::int32_t* p, [[maybe_unused]] const std::int32_t* plane,
                       [[maybe_unused]] const TFrameView& f) {
#if PONDREL_CHECKED_PREFETCH
    CheckPrefetch(p, plane, f);
#endif
    __builtin_prefetch(p, kWrite);
  }

  static void StepVector(const TStepRow& r, std::size_t x) {
    FetchAhead(r, x);
    Store(r.prev + x, StepCells(r.up + x, r.mid + x, r.down + x, r.prev + x));
  }

  // Steps the vectors at x, x + kLanes, ... before `end`, where the vector
  // before x and the one after each lie inside the row. The eight
  // neighbours' sum is the three column sums around a cell less the cell
  // itself: each column sum is loaded once and shifted into its neighbours'
  // lanes. Returns where it stopped.
  static std::size_t StepInside(const TStepRow& r, std::size_t x, std::size_t end) {
    const auto lanes = std::make_integer_sequence<int, kLanes>{};
    U before =
        Load<U>(r.up + x - kLanes) + Load<U>(r.mid + x - kLanes) + Load<U>(r.down + x - kLanes);
    U around = Load<U>(r.up + x) + Load<U>(r.down + x);  // the column sums less the cells
    U column = around + Load<U>(r.mid + x);
    for (; x < end; x += kLanes) {
      FetchAhead(r, x);
      const U around_after = Load<U>(r.up + x + kLanes) + Load<U>(r.down + x + kLanes);
      const U column_after = around_after + Load<U>(r.mid + x + kLanes);
      const U sum =
          LaneBefore(before, column, lanes) + around + LaneAfter(column, column_after, lanes);
      Store(r.prev + x, NewHeights(sum, r.prev + x));
      before = column;
      column = column_after;
      around = around_after;
    }
    return x;
  }

  static void StepRow(const TFrameView& f, std::int32_t y) {
    const std::size_t w = static_cast<std::size_t>(f.wi);
    const std::int32_t* mid = f.cur + RowStart(f, y);
    std::int32_t* prev = f.next + RowStart(f, y);
    // Rows needed a little later are fetched ahead: the next step's new row
    // of current heights and its previous heights, and a picture row far
    // enough below for the gathers of the rows rendered next.
    const std::int32_t source_row = y + kSourceAhead < f.he ? y + kSourceAhead : f.he - 1;
    const TStepRow r{f,
                     mid - w,
                     mid,
                     mid + w,
                     prev,
                     y + 2 < f.he ? mid + 2 * w : mid + w,
                     prev + w,
                     f.source + RowStart(f, source_row)};
    // The last vector ends at the last inner cell and may overlap the one
    // before it. The step rewrites what it reads, so that vector is computed
    // first, from the old heights, and stored last.
    const std::size_t last = w - 1 - kLanes;
    const I tail = StepCells(r.up + last, r.mid + last, r.down + last, r.prev + last);
    // Vectors at 1, 1 + kLanes, ... before `last`. Those whose next vector
    // would reach past the row, and the first, load their own neighbours.
    std::size_t x = 1;
    if (x < last) {
      StepVector(r, x);
      x += kLanes;
    }
    const std::size_t span = 2 * static_cast<std::size_t>(kLanes);
    const std::size_t reach = w >= span ? w - span + 1 : 0;
    if (x < reach && x < last) x = StepInside(r, x, reach < last ? reach : last);
    for (; x < last; x += kLanes) StepVector(r, x);
    Store(r.prev + last, tail);
  }

  static TRowTarget TargetOf(const TFrameView& f, std::int32_t y, TBitmap& bitmap,
                             std::int32_t* scratch) {
    if (std::endian::native != std::endian::little || y >= bitmap.Height() || bitmap.Width() < f.wi)
      return {f.output + RowStart(f, y), nullptr, false, false};
    const bool packed = bitmap.PixelFormat() == pf24bit;
    const bool streamed = kStreamingStores && f.stream_bitmap && !packed;
    return {streamed ? scratch : nullptr,
            bitmap.Bits() + static_cast<std::size_t>(y) * bitmap.BytesPerRow(), packed, streamed};
  }

  template <int... k>
  static Bytes Pack24(Bytes b, std::integer_sequence<int, k...>) {
    // Byte k of the packed pixels is byte k % 3 of word k / 3; the last
    // kLanes bytes are not stored.
    return __builtin_shufflevector(b, b, (k < 3 * kLanes ? k / 3 * 4 + k % 3 : 0)...);
  }

  // The vector of pixels for cells x to x + kLanes - 1, into its row.
  static void StorePixels(const TRowTarget& t, std::size_t x, I pixels) {
    if (t.out != nullptr) {
      Store(t.out + x, pixels);
      return;
    }
    if (t.packed) {
      const Bytes packed =
          Pack24(reinterpret_cast<Bytes>(pixels), std::make_integer_sequence<int, 4 * kLanes>{});
      std::memcpy(t.bits + 3 * x, &packed, 3 * kLanes);
    } else {
      std::memcpy(t.bits + 4 * x, &pixels, sizeof pixels);
    }
  }

  static void StoreBitmapWord(const TRowTarget& t, std::size_t x, std::int32_t word) {
    if (t.packed) {
      std::memcpy(t.bits + 3 * x, &word, 3);
    } else {
      std::memcpy(t.bits + 4 * x, &word, 4);
    }
  }

  // Swaps the parked vectors' indices for their pixels (see Render).
  static void ResolveParked(TRowRender& r) {
    for (std::size_t k = 0; k < r.parked_count; ++k) {
      I& pixels = r.parked_index[k];
      for (int i = 0; i < kLanes; ++i) pixels[i] = r.source[static_cast<std::size_t>(pixels[i])];
      StorePixels(r.target, r.parked[k], pixels);
    }
    r.parked_count = 0;
  }

  static void Render(TRowRender& r, std::size_t x) {
    // Heights are 0 or more, so the differences fit. A slope moves the
    // sample when the difference, divided by 4 truncating toward zero, is not
    // 0, that is when it lies outside -3..3; most vectors are all calm and
    // show the picture as it is.
    const I h = Load<I>(r.row + x);
    const I drop_below = h - Load<I>(r.below + x);
    const I drop_right = h - Load<I>(r.row + x + 1);
    const I moving =
        (reinterpret_cast<U>(drop_below) + 3u > 6u) | (reinterpret_cast<U>(drop_right) + 3u > 6u);
    const I calm = Load<I>(r.source_row + x);
    if (Ops::AllZero(moving)) {
      StorePixels(r.target, x, calm);
      return;
    }
    // FastKernelFits keeps the sums and the index below 2^31.
    I sx = r.column + static_cast<std::int32_t>(x) + drop_below / 4;
    sx = sx > r.x_max ? r.x_max : sx;
    sx = sx < I{} ? I{} : sx;
    I sy = r.row_y + drop_right / 4;
    sy = sy > r.y_max ? r.y_max : sy;
    sy = sy < I{} ? I{} : sy;
    const I index = sy * r.width + sx;
    if constexpr (kHardwareGather) {
      // Only the moving lanes are loaded; the calm ones keep the picture.
      StorePixels(r.target, x, Ops::Gather(r.source, index, moving, calm));
    } else {
      // The indices are parked and later swapped for their pixels with
      // plain loads, a batch of vectors at a time: many independent loads
      // in flight, where loading lane by lane at once would wait on each.
      r.parked[r.parked_count] = x;
      r.parked_index[r.parked_count++] = index;
      if (r.parked_count == kParked) ResolveParked(r);
    }
  }

  static void RenderCells(const TFrameView& f, std::int32_t y, const TRowTarget& target) {
    const std::size_t w = static_cast<std::size_t>(f.wi);
    TRowRender r{};
    r.source = f.source;
    r.row = f.next + RowStart(f, y);
    r.below = r.row + w;
    r.source_row = f.source + RowStart(f, y);
    r.target = target;
    for (int i = 0; i < kLanes; ++i) r.column[i] = i;
    r.x_max = Splat(f.wi - 1);
    r.y_max = Splat(f.he - 1);
    r.row_y = Splat(y);
    r.width = Splat(f.wi);
    const std::size_t last = w - 1 - kLanes;
    for (std::size_t x = 1; x < last; x += kLanes) Render(r, x);
    // The last vector may overlap the one before it, whose pixels must be
    // stored before the overlap is stored again. (With a hardware gather
    // nothing is ever parked.)
    ResolveParked(r);
    Render(r, last);
    ResolveParked(r);
  }
};

template <int kLanes, class Ops>
constexpr TFastKernel FastKernel() {
  return {&TFusedSweep<kLanes, Ops>::SweepRows, &TFusedSweep<kLanes, Ops>::RenderRow, kLanes};
}

}  // namespace
}  // namespace pondrel
