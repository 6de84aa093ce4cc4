#include "picture/builtin_picture.h"

namespace pondrel {

TBitmap BuiltinPicture() {
  TBitmap bitmap(kBuiltinPictureWidth, kBuiltinPictureHeight, pf24bit);
  WritePixelBytes(bitmap, TByteOrder::Bgr, kBuiltinPictureBgr,
                  static_cast<std::size_t>(kBuiltinPictureWidth) * BytesPerPixel(TByteOrder::Bgr));
  return bitmap;
}

}  // namespace pondrel
