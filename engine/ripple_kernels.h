// The two passes of a frame, as row-range kernels over the engine's planes.
#pragma once

#include <climits>
#include <cstdint>

#include "engine/bitmap_access.h"
#include "engine/ripple_engine.h"

// Opens and closes a region of code compiled for the instruction sets named
// (a string such as "avx2"), where a kernel's own file needs them: after its
// includes, so that no inline function of another header is compiled for them.
#define PONDREL_PRAGMA(text) _Pragma(#text)
#if defined(__clang__)
#define PONDREL_TARGET_BEGIN(isa) \
  PONDREL_PRAGMA(clang attribute push(__attribute__((target(isa))), apply_to = function))
#define PONDREL_TARGET_END PONDREL_PRAGMA(clang attribute pop)
#else
#define PONDREL_TARGET_BEGIN(isa) PONDREL_PRAGMA(GCC push_options) PONDREL_PRAGMA(GCC target(isa))
#define PONDREL_TARGET_END PONDREL_PRAGMA(GCC pop_options)
#endif

namespace pondrel {

// Everything one frame reads and writes. `cur` is the current height plane.
// `next` is the other one, which becomes current after the frame: it holds
// the previous heights, which the step replaces with the new ones in place,
// and the render then reads those.
struct TFrameView {
  const std::int32_t* source;
  std::int32_t* output;
  const std::int32_t* cur;
  std::int32_t* next;
  const std::int32_t* sheet;  // the sprite sheet, `sheet_width` words a row
  std::int32_t sheet_width;
  const TPoscailloux* places;
  std::int32_t wi, he;
  // The fast kernels may write 32-bit bitmap rows with streaming stores,
  // which skip reading each line first: for frames too large for the cache
  // to keep the bitmap anyway.
  bool stream_bitmap = false;
};

// Propagation step over rows [y_begin, y_end), which must lie within 1..he-2:
// next := max(0, (sum of cur's eight neighbours, as unsigned) / 4 - next).
void StepRowsPlain(const TFrameView& f, std::int32_t y_begin, std::int32_t y_end);

// Render pass over rows [y_begin, y_end) within 1..he-2, from the new heights
// in next: output(x, y) := the picture at (x, y) shifted by the local slopes,
// with the sprite overlay.
void RenderRowsPlain(const TFrameView& f, std::int32_t y_begin, std::int32_t y_end);

// A fast kernel: both passes fused into one sweep over the rows, each rendered
// row written into the bitmap (clipped to it) while it is still in cache. The
// frame must satisfy FastKernelFits for the kernel's `lanes`.
struct TFastKernel {
  // Steps rows [y_begin, y_end) and renders rows [y_begin, y_end - 1): the
  // render of row y needs the new heights of rows y and y + 1.
  void (*sweep_rows)(const TFrameView& f, std::int32_t y_begin, std::int32_t y_end,
                     TBitmap& bitmap);
  // Renders row y alone, once the new heights of rows y and y + 1 exist.
  void (*render_row)(const TFrameView& f, std::int32_t y, TBitmap& bitmap);
  std::int32_t lanes;
};

// The fast kernels work on whole vectors of `lanes` inner cells, so a row needs
// at least that many. All their lane arithmetic is 32-bit: a cell index
// y * wi + x must fit, and then so does x + (h - below) / 4 (with at least 3
// rows, wi < 2^30, and a shift is less than 2^29 either way).
constexpr bool FastKernelFits(std::int32_t wi, std::int32_t he, std::int32_t lanes) {
  return he >= 3 && wi >= lanes + 2 && std::int64_t{wi} * he <= INT32_MAX;
}

#if PONDREL_CHECKED_PREFETCH
// The sanitizer build's check of each address the fast kernels prefetch:
// aborts, with a message, unless `p` lies inside `plane`, one of the planes
// of `frame`.
void CheckPrefetch(const std::int32_t* p, const std::int32_t* plane, const TFrameView& frame);
#endif

// For tests, which must see which rows a frame streamed into its bitmap:
// when set, a fast kernel calls it with each bitmap row it streams, on the
// thread that streamed the row. Null outside tests; set it only while no
// frame is drawn.
extern void (*streamed_row_observer)(std::int32_t y);

// One whole frame of a fast kernel that fits it, into `bitmap`: the inner
// rows in bands, one per thread of `workers` (or one band on the calling
// thread when it is null), then the border rows.
void DrawFastFrame(const TFastKernel& kernel, const TFrameView& frame, TBitmap& bitmap,
                   TWorkerPool* workers);

// Portable vectors of 16 bytes; built on every architecture.
extern const TFastKernel kVectorKernel;
#if PONDREL_X86_KERNELS
// 32-byte vectors with hardware gathers; only for CPUs with AVX2.
extern const TFastKernel kAvx2Kernel;
// 64-byte vectors with masked gathers; only for CPUs with AVX-512 F, BW, VL.
extern const TFastKernel kAvx512Kernel;
#endif
// The AVX-512 kernel's lane logic over portable vectors, for tests only
// (built into the kernel-testing library, not the engine).
extern const TFastKernel kTwin16Kernel;

// The fast kernel that runs `kernel`; null for Plain and for a kernel not
// built into this library.
const TFastKernel* FastKernelFor(TKernel kernel);

}  // namespace pondrel
