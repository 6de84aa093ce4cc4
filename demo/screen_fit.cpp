#include "demo/screen_fit.h"

#include <stb_image_resize.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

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
  // Resized as B, G, R bytes, each channel on its own; a pf32bit picture's
  // top byte is zero either way.
  constexpr TChannelLayout kOrder = TChannelLayout::Bgr;
  const std::size_t from_row = static_cast<std::size_t>(picture.Width()) * BytesPerPixel(kOrder);
  const std::size_t to_row = static_cast<std::size_t>(size.Width) * BytesPerPixel(kOrder);
  std::vector<std::uint8_t> from(from_row * static_cast<std::size_t>(picture.Height()));
  std::vector<std::uint8_t> to(to_row * static_cast<std::size_t>(size.Height));
  ReadPixelBytes(picture, kOrder, from.data(), from_row);
  if (!stbir_resize_uint8_srgb(from.data(), picture.Width(), picture.Height(),
                               static_cast<int>(from_row), to.data(), size.Width, size.Height,
                               static_cast<int>(to_row), static_cast<int>(BytesPerPixel(kOrder)),
                               STBIR_ALPHA_CHANNEL_NONE, 0))
    throw std::bad_alloc();  // its only failure, once the sizes are right
  TBitmap shrunk(size.Width, size.Height, picture.PixelFormat());
  WritePixelBytes(shrunk, kOrder, to.data(), to_row);
  return shrunk;
}

}  // namespace pondrel
