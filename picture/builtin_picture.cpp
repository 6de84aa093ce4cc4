#include "picture/builtin_picture.h"

namespace pondrel {

TBitmap BuiltinPicture() {
  TBitmap bitmap(kBuiltinPictureWidth, kBuiltinPictureHeight, pf24bit);
  WritePixelBytes(bitmap, TByteOrder::Bgr, kBuiltinPictureBgr,
                  static_cast<std::size_t>(kBuiltinPictureWidth) * 3);
  return bitmap;
}

}  // namespace pondrel
