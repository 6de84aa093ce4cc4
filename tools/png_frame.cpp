/*
 * Encodes a bitmap as a PNG in memory, using the caller's two buffers, and only then opens the
 * pending file, writes it and commits it.
 */
#include "tools/png_frame.h"

#include <stb_image_write.h>

#include <new>

#include "tools/atomic_output_file.h"

namespace pondrel {

void WritePng(const std::filesystem::path& path, const TBitmap& frame,
              std::vector<std::uint8_t>& rgb, std::vector<std::uint8_t>& png) {
  const std::size_t row =
      static_cast<std::size_t>(frame.Width()) * BytesPerPixel(TChannelLayout::Rgb);
  // Rows are packed without padding: a picture 400 pixels wide takes 1200 bytes a row, and the
  // encoder gets the same figure as its stride.
  rgb.resize(row * static_cast<std::size_t>(frame.Height()));
  ReadPixelBytes(frame, TChannelLayout::Rgb, rgb.data(), row);
  png.clear();
  // It captures nothing, so it converts to the plain function pointer stb needs; the vector
  // travels as the context.
  const auto append = [](void* context, void* data, int size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    static_cast<std::vector<std::uint8_t>*>(context)->insert(
        static_cast<std::vector<std::uint8_t>*>(context)->end(), bytes, bytes + size);
  };
  if (!stbi_write_png_to_func(append, &png, frame.Width(), frame.Height(), 3, rgb.data(),
                              static_cast<int>(row))) {
    throw std::bad_alloc();
  }
  TPendingFile file(path);
  file.Write(png);
  file.Commit();
}

}  // namespace pondrel
