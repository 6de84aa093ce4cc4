// Picture files: reads a PNG, JPEG or BMP file into a bitmap for the engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>

// Found by its place beside the engine's headers, in the source tree and
// where it is installed (pondrel/picture/ beside pondrel/engine/).
#include "../engine/bitmap_access.h"

namespace pondrel {

// The largest picture a file may hold. 16383 a side is the most a WebP may
// have, so whatever the demo shows, pondrel-render can write. The engine
// needs 20 bytes a pixel, so 25 million pixels is half a gigabyte before the
// window and the file's own decoding take theirs.
inline constexpr std::int32_t kMaxPictureSide = 16383;
inline constexpr std::int64_t kMaxPicturePixels = 25'000'000;

// A picture file that cannot be used. what() is one line for the user, naming
// the file, what is wrong with it and, where it helps, what to do.
class TPictureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the picture in `path` into a pf24bit bitmap of the picture's size.
// Transparent parts of a picture with alpha come out blended over black.
// Throws TPictureError for a file that is missing, unreadable, empty, not a
// PNG, JPEG or BMP file, damaged (a PNG whose data inflates past its rows
// among them), or larger than the limits above.
TBitmap LoadPicture(const std::filesystem::path& path);

}  // namespace pondrel
