// The picture the demo window shows. It is drawn by this project's own
// picture maker (picture/picture_maker.cpp) when the program is built and
// compiled in: pool tiles, rings, a checkerboard, a colour band, lettering and
// fine stripes, so that the water's refraction shows on edges and detail.
#pragma once

#include <cstdint>

#include "engine/bitmap_access.h"

namespace pondrel {

inline constexpr std::int32_t kBuiltinPictureWidth = 435;
inline constexpr std::int32_t kBuiltinPictureHeight = 503;

// Rows top-down, three bytes a pixel: blue, green, red.
extern const std::uint8_t kBuiltinPictureBgr[kBuiltinPictureWidth * kBuiltinPictureHeight * 3];

// A 24-bit bitmap holding the picture.
TBitmap BuiltinPicture();

}  // namespace pondrel
