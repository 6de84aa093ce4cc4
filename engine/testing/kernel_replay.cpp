/*
 * Copies the engine's source, output and two height planes into one vector, has the kernel draw on
 * that copy, then drops the output plane and flips the current height index.
 */
#include "engine/testing/kernel_replay.h"

namespace pondrel {

// Keeps only a reference, so `kernel` must outlive this object. With one thread there is no pool,
// and DrawFrom passes null.
TKernelReplay::TKernelReplay(const TFastKernel& kernel, std::int32_t threads)
    : kernel_(kernel), workers_(threads > 1 ? std::make_unique<TWorkerPool>(threads) : nullptr) {}

bool TKernelReplay::Fits(const TPondrel& engine) const {
  return FastKernelFits(engine.Width(), engine.Height(), kernel_.lanes);
}

void TKernelReplay::DrawFrom(const TPondrel& engine, TBitmap& bitmap) {
  planes_.clear();
  // The offsets in `frame` rely on this order.
  for (TPlane plane : {SourcePlane, OutputPlane, HeightPlaneA, HeightPlaneB})
    planes_.insert(planes_.end(), engine.Plane(plane).begin(), engine.Plane(plane).end());
  const std::size_t cells = engine.Plane(SourcePlane).size();
  // Taken after the last insert, which may reallocate.
  std::int32_t* block = planes_.data();
  const std::uint8_t cpt = engine.CurrentHeightPlane();
  // The fast kernels sample the source plane alone (see the sweep), so they
  // need no sprite sheet.
  const TFrameView frame{
      .source = block,
      .output = block + cells,
      .cur = block + (2 + cpt) * cells,
      .next = block + (3 - cpt) * cells,
      .sheet = nullptr,
      .sheet_width = 0,
      .places = &engine.SpritePlaces(),
      .wi = engine.Width(),
      .he = engine.Height(),
  };
  DrawFastFrame(kernel_, frame, bitmap, workers_.get());
  planes_.erase(planes_.begin() + static_cast<std::ptrdiff_t>(cells),
                planes_.begin() + static_cast<std::ptrdiff_t>(2 * cells));
  // The frame's `next` becomes current: with cpt 1 it lay at 2 * cells, plane A, so this gives 0.
  cpt_ = static_cast<std::uint8_t>(1 - cpt);
}

}  // namespace pondrel
