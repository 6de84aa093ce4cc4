// Picture files: reads a PNG, JPEG or BMP file into a bitmap for the engine.
//
// The files may come from anyone: the decoders are libpng and libjpeg-turbo,
// each behind a size check and a memory budget, and a small BMP reader of
// this library's own. A file is read once, whole, and only a regular file is
// read: a pipe, a device or a socket is refused before anything is read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

// By the path a program that installed Pondrel uses; the build tree has the
// same path (include/pondrel/engine, a link to engine/).
#include <pondrel/engine/bitmap_access.h>

namespace pondrel {

// The largest picture a file may hold. 16383 a side is the most a WebP may
// have, so whatever the demo shows, pondrel-render can write. The engine
// needs 20 bytes a pixel, so 25 million pixels is half a gigabyte before the
// window and the file's own decoding take theirs.
inline constexpr std::int32_t kMaxPictureSide = 16383;
inline constexpr std::int64_t kMaxPicturePixels = 25'000'000;
// The largest file read, as it is read whole: more than the largest picture
// takes as a 16-bit RGBA PNG stored without compression (200 MB).
inline constexpr std::int64_t kMaxPictureFileBytes = std::int64_t{512} << 20;

// A picture file that cannot be used. what() is one line for the user, naming
// the file, what is wrong with it and, where it helps, what to do. The name
// is in single quotes, a name holding control characters (a newline) quoted
// as `ls --quoting-style=shell-escape` does: 'a'$'\n''b.png'.
class TPictureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the picture in `path` into a pf24bit bitmap of the picture's size.
// Transparent parts of a picture with alpha come out blended over black. The
// EXIF orientation of a JPEG (its first APP1 segment of EXIF data) or of a
// PNG (its first eXIf chunk before the pixels) is applied, so a phone's
// photo stands as it was taken (its width and height swap for orientations
// 5 to 8).
// Throws TPictureError for a file that is missing, unreadable, not a regular
// file, empty, not a PNG, JPEG or BMP file, damaged (a PNG whose data
// inflates past its rows, a JPEG with an undefined table, a BMP whose rows
// run past the end of the file among them), a run-length encoded BMP, 0
// pixels wide or high, or larger than the limits above (the file's size
// included).
TBitmap LoadPicture(const std::filesystem::path& path);

// Decodes the bytes of a whole picture file already in memory, as
// LoadPicture does; `name` stands for the file in the messages, quoted.
TBitmap DecodePicture(std::span<const std::uint8_t> bytes, const std::string& name);

}  // namespace pondrel
