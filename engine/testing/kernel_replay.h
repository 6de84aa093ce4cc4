// For tests: any fast kernel, also one the engine does not offer, drawing a
// frame from an engine's state into planes of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/ripple_engine.h"
#include "engine/ripple_kernels.h"
#include "engine/worker_pool.h"

namespace pondrel {

class TKernelReplay {
 public:
  // `threads` (1 or more) draw each frame together.
  TKernelReplay(const TFastKernel& kernel, std::int32_t threads);

  // Whether the kernel takes frames of this engine's size.
  bool Fits(const TPondrel& engine) const;
  // Copies the engine's planes and current plane, then draws one frame from
  // them into `bitmap`, as the engine's DrawImage would from the same state.
  // The engine's picture must fit the kernel.
  void DrawFrom(const TPondrel& engine, TBitmap& bitmap);

  // The planes after the frame, as the engine keeps them: source, height
  // planes A and B, one after another. (The fast kernels leave the output
  // plane to be built by the engine when it is read: the bitmap holds
  // their frame.)
  const std::vector<std::int32_t>& Planes() const { return planes_; }
  // The current height plane after the frame.
  std::uint8_t CurrentHeightPlane() const { return cpt_; }

 private:
  const TFastKernel& kernel_;
  std::unique_ptr<TWorkerPool> workers_;
  std::vector<std::int32_t> planes_;
  std::uint8_t cpt_ = 0;
};

}  // namespace pondrel
