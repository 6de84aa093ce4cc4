// The file layout of an animated WebP, written frame by frame: a RIFF file
// holding a VP8X header, an ANIM chunk and one ANMF chunk per frame, each
// frame's image data already encoded. It knows nothing of encoding; the
// encoder (tools/webp_animation.h) hands it finished frames.
#pragma once

#include <cstdint>
#include <span>

#include "tools/atomic_output_file.h"

namespace pondrel {

// One frame of the animation, as an ANMF chunk carries it.
struct TAnimationFrame {
  std::int32_t x_offset = 0, y_offset = 0;  // even, in pixels
  std::int32_t width = 0, height = 0;       // 1 to 16384
  std::int32_t duration_ms = 0;             // 0 to 16777215
  bool blend = true;                        // drawn over the canvas; otherwise it replaces its area
  bool dispose = false;  // its area is cleared to the background after it is shown
  bool has_alpha = false;
  // The frame's image chunks ("ALPH" and "VP8 ", or "VP8L"), whole.
  std::span<const std::uint8_t> image;
};

// An animated WebP of a canvas_width x canvas_height canvas (1 to 16384 a
// side), looping forever, with a `background` of 0xAARRGGBB, written into
// `file`: the headers at once, each frame as it is added, and the sizes and
// the alpha flag once Finish is called. Throws std::runtime_error with a
// one-line message when a frame would make the file larger than the 4 GiB a
// RIFF file can hold; the file's own write errors pass through.
class TWebPContainer {
 public:
  TWebPContainer(TPendingFile& file, std::int32_t canvas_width, std::int32_t canvas_height,
                 std::uint32_t background);

  void Add(const TAnimationFrame& frame);
  // Fills in the RIFF size and the alpha flag; nothing may be added after it.
  void Finish();

 private:
  TPendingFile& file_;
  bool alpha_ = false;  // whether a frame has transparent parts
};

}  // namespace pondrel
