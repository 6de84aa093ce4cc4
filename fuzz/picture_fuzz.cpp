// Fuzzing of the picture loader: every input is a whole file in memory,
// decoded as LoadPicture decodes what it read. A refusal (TPictureError) is
// the answer for a bad file; any other exception, a sanitizer's finding, or
// a picture outside the loader's promises aborts.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "picture/picture_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const pondrel::TBitmap picture = pondrel::DecodePicture({data, size}, "input");
    const std::int64_t w = picture.Width(), h = picture.Height();
    if (w < 1 || h < 1 || w > pondrel::kMaxPictureSide || h > pondrel::kMaxPictureSide ||
        w * h > pondrel::kMaxPicturePixels || picture.PixelFormat() != pondrel::pf24bit)
      std::abort();
  } catch (const pondrel::TPictureError&) {
  }
  return 0;
}
