// The frames of the fast kernels: the inner rows in bands, one per thread.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/bitmap_access.h"
#include "engine/ripple_kernels.h"
#include "engine/worker_pool.h"

namespace pondrel {

namespace {

// A frame of a fast kernel, its inner rows cut into bands that run at the same
// time. Each band steps its rows and renders all but its last; that one needs
// the next band's first new heights, so it is rendered once every band is done.
class TBandedFrame final : public TWorkerPool::TJob {
 public:
  TBandedFrame(const TFastKernel& kernel, const TFrameView& frame, TBitmap& bitmap,
               std::int32_t bands)
      : kernel_(kernel), frame_(frame), bitmap_(bitmap), bands_(bands) {}

  void RunBand(std::int32_t band) override {
    const std::int32_t begin = BandStart(band);
    const std::int32_t end = BandStart(band + 1);
    if (begin < end) kernel_.sweep_rows(frame_, begin, end, bitmap_);
  }

  void RenderBandEnds() {
    for (std::int32_t band = 0; band < bands_; ++band) {
      const std::int32_t end = BandStart(band + 1);
      if (BandStart(band) < end) kernel_.render_row(frame_, end - 1, bitmap_);
    }
  }

 private:
  // Rows 1 to he - 2, in bands whose sizes differ by one row at most.
  std::int32_t BandStart(std::int32_t band) const {
    const std::int64_t rows = frame_.he - 2;
    return static_cast<std::int32_t>(1 + rows * band / bands_);
  }

  const TFastKernel& kernel_;
  const TFrameView& frame_;
  TBitmap& bitmap_;
  std::int32_t bands_;
};

}  // namespace

void (*streamed_row_observer)(std::int32_t y) = nullptr;

#if PONDREL_CHECKED_PREFETCH
void CheckPrefetch(const std::int32_t* p, const std::int32_t* plane, const TFrameView& frame) {
  const std::size_t cells = static_cast<std::size_t>(frame.wi) * static_cast<std::size_t>(frame.he);
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const auto begin = reinterpret_cast<std::uintptr_t>(plane);
  if (at >= begin && at - begin < 4 * cells) return;
  std::fprintf(stderr, "a fast kernel prefetched %+jd bytes from a %d x %d plane, outside it\n",
               static_cast<std::intmax_t>(at - begin), frame.wi, frame.he);
  std::abort();
}
#endif

void DrawFastFrame(const TFastKernel& kernel, const TFrameView& frame, TBitmap& bitmap,
                   TWorkerPool* workers) {
  TBandedFrame bands(kernel, frame, bitmap, workers ? workers->Bands() : 1);
  if (workers) {
    workers->Run(bands);
  } else {
    bands.RunBand(0);
  }
  bands.RenderBandEnds();
  // The fused sweep writes the rows it renders; the border rows are left.
  const auto* output = reinterpret_cast<const std::uint32_t*>(frame.output);
  WritePixelRow(bitmap, 0, output, frame.wi);
  WritePixelRow(bitmap, frame.he - 1, output + static_cast<std::size_t>(frame.he - 1) * frame.wi,
                frame.wi);
}

}  // namespace pondrel
