// Fitting a picture to the screen: the demo's window is laid out around its
// picture, so a picture larger than the desktop is shown smaller, whole and
// with its proportions, rather than in a window whose title bar and close
// button lie off the screen.
#pragma once

#include <cstdint>

#include "engine/bitmap_access.h"

namespace pondrel {

struct TPictureSize {
  std::int32_t Width = 0, Height = 0;
  friend bool operator==(const TPictureSize&, const TPictureSize&) = default;
};

// Room the desktop takes round a window's client area for its title bar and
// borders; generous, since the real sizes are known only once a window is on
// screen.
inline constexpr TPictureSize kDecorationAllowance{20, 60};

// The size to show `picture` at in the demo window (whose client area is 15
// pixels wider and taller than the picture) on a desktop whose usable area
// is `usable`: the picture's own when the window fits together with the
// decoration allowance, or else the largest size that fits with the same
// aspect ratio, rounded down, and at least 1 pixel a side.
TPictureSize FitToScreen(TPictureSize picture, TPictureSize usable);

// `picture` resized to `size` with a filter that averages the pixels each
// new one covers (so fine detail turns to its mean colour rather than to
// noise), in sRGB. Same pixel format. Throws std::bad_alloc when memory runs out.
TBitmap ShrinkPicture(const TBitmap& picture, TPictureSize size);

}  // namespace pondrel
