#include "demo/screen_fit.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <new>

namespace pondrel {

namespace {
constexpr std::int32_t kWindowMargins = 15;
}  // namespace

TPictureSize FitToScreen(TPictureSize picture, TPictureSize usable) {
  // 64 bits: the products below reach 2^62.
  const std::int64_t room_w = std::max<std::int64_t>(
      1, std::int64_t{usable.Width} - kWindowMargins - kDecorationAllowance.Width);
  const std::int64_t room_h = std::max<std::int64_t>(
      1, std::int64_t{usable.Height} - kWindowMargins - kDecorationAllowance.Height);
  const std::int64_t w = picture.Width, h = picture.Height;
  if (w <= room_w && h <= room_h) return picture;
  // Width-bound when w / h > room_w / room_h.
  if (w * room_h > h * room_w)
    return {static_cast<std::int32_t>(room_w),
            static_cast<std::int32_t>(std::max<std::int64_t>(1, h * room_w / w))};
  return {static_cast<std::int32_t>(std::max<std::int64_t>(1, w * room_h / h)),
          static_cast<std::int32_t>(room_h)};
}

TBitmap ShrinkPicture(const TBitmap& picture, TPictureSize size) {
  TBitmap shrunk(size.Width, size.Height, picture.PixelFormat());
  // Both formats keep whole bytes a channel, so the B, G, R (and unused)
  // bytes are resized as they lie, each channel on its own.
  const int channels = picture.PixelFormat() == pf32bit ? 4 : 3;
  if (!stbir_resize_uint8_srgb(picture.Bits(), picture.Width(), picture.Height(),
                               static_cast<int>(picture.BytesPerRow()), shrunk.Bits(), size.Width,
                               size.Height, static_cast<int>(shrunk.BytesPerRow()), channels,
                               STBIR_ALPHA_CHANNEL_NONE, 0))
    throw std::bad_alloc();  // its only failure, once the sizes are right
  return shrunk;
}

}  // namespace pondrel
