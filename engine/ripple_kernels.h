// The two passes of a frame, as row-range kernels over the engine's planes.
#pragma once

#include <cstdint>

#include "engine/ripple_engine.h"

namespace pondrel {

// Everything one frame reads and writes. `cur` and `prev` are the current and
// previous height planes; the step rewrites `prev`, the render reads it.
struct TFrameView {
  const std::int32_t* source;
  std::int32_t* output;
  const std::int32_t* cur;
  std::int32_t* prev;
  const std::int32_t* sheet;  // the sprite sheet, `sheet_width` words a row
  std::int32_t sheet_width;
  const TPoscailloux* places;
  std::int32_t wi, he;
};

// Propagation step over rows [y_begin, y_end), which must lie within 1..he-2:
// prev := max(0, (sum of cur's eight neighbours, as unsigned) / 4 - prev).
void StepRowsPlain(const TFrameView& f, std::int32_t y_begin, std::int32_t y_end);

// Render pass over rows [y_begin, y_end) within 1..he-2, from the new heights
// in prev: output(x, y) := the picture at (x, y) shifted by the local slopes,
// with the sprite overlay.
void RenderRowsPlain(const TFrameView& f, std::int32_t y_begin, std::int32_t y_end);

}  // namespace pondrel
