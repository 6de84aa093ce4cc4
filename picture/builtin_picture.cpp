#include "picture/builtin_picture.h"

#include <cstring>

namespace pondrel {

TBitmap BuiltinPicture() {
  TBitmap bitmap(kBuiltinPictureWidth, kBuiltinPictureHeight, pf24bit);
  std::memcpy(bitmap.Bits(), kBuiltinPictureBgr, sizeof kBuiltinPictureBgr);
  return bitmap;
}

}  // namespace pondrel
