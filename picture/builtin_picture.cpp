/*
 * Fills a new 24-bit bitmap from the compiled-in pixel array.
 */
#include "picture/builtin_picture.h"

namespace pondrel {

TBitmap BuiltinPicture() {
  TBitmap bitmap(kBuiltinPictureWidth, kBuiltinPictureHeight, pf24bit);
  // Source rows are packed, 435 * 3 = 1305 bytes apart, without padding.
  WritePixelBytes(
      bitmap, TChannelLayout::Bgr, kBuiltinPictureBgr,
      static_cast<std::size_t>(kBuiltinPictureWidth) * BytesPerPixel(TChannelLayout::Bgr));
  return bitmap;
}

}  // namespace pondrel
