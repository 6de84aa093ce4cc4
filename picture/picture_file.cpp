#include "picture/picture_file.h"

#include <stb_image.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pondrel {

namespace {

struct CloseFile {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
struct FreeDecoded {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

// The format a file's first bytes announce, or nullptr when it is none we read.
const char* FormatOf(const unsigned char* head, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(head), size);
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "PNG";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "JPEG";
  if (bytes.starts_with("BM")) return "BMP";
  return nullptr;
}

// `c` seen through alpha `a` over black, rounded to the nearest level.
std::uint8_t OverBlack(stbi_uc c, stbi_uc a) {
  return static_cast<std::uint8_t>((unsigned{c} * unsigned{a} + 127u) / 255u);
}

struct TSize {
  std::int64_t width, height;
};

// Header fields, big- and little-endian.
std::uint32_t Be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t Le32(const unsigned char* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
std::uint32_t Le16(const unsigned char* p) { return std::uint32_t{p[1]} << 8 | p[0]; }

// The size a PNG or BMP header declares, read here because stb_image refuses
// the largest sizes without telling which; nullopt when the header does not
// say (a JPEG, or a header too damaged to read).
std::optional<TSize> DeclaredSize(std::string_view format, const unsigned char* h,
                                  std::size_t size) {
  if (format == "PNG" && size >= 24 && std::memcmp(h + 12, "IHDR", 4) == 0) {
    return TSize{Be32(h + 16), Be32(h + 20)};
  }
  if (format == "BMP" && size >= 26) {
    if (Le32(h + 14) == 12) return TSize{Le16(h + 18), Le16(h + 20)};  // the old OS/2 header
    // Width and height are signed; a negative height means rows run top-down.
    const auto height = static_cast<std::int32_t>(Le32(h + 22));
    return TSize{static_cast<std::int32_t>(Le32(h + 18)),
                 height < 0 ? -std::int64_t{height} : height};
  }
  return std::nullopt;
}

bool TooLarge(TSize size) {
  return size.width > kMaxPictureSide || size.height > kMaxPictureSide ||
         size.width * size.height > kMaxPicturePixels;
}

}  // namespace

TBitmap LoadPicture(const std::filesystem::path& path) {
  // Built by appending: g++ 12 warns falsely (-Wrestrict) on "'" + string.
  std::string name = "'";
  name.append(path.string()).append("'");
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    throw TPictureError(name + " is a directory; give a PNG, JPEG or BMP file");
  }

  errno = 0;
  const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
  if (!file)
    throw TPictureError("cannot open " + name + ": " + std::strerror(errno) +
                        "; check the name and that you may read the file");

  unsigned char head[26];
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  if (std::ferror(file.get())) {
    throw TPictureError("cannot read " + name + ": " + std::strerror(errno) +
                        "; check the file and try again");
  }
  if (got == 0) throw TPictureError(name + " is empty; give a PNG, JPEG or BMP file");
  const char* format = FormatOf(head, got);
  if (!format) throw TPictureError(name + " is not a PNG, JPEG or BMP file; convert it to one");

  // The size first, so that a huge picture is refused before it is decoded.
  const auto too_large = [&](TSize size) {
    return TPictureError(name + " is " + std::to_string(size.width) + " x " +
                         std::to_string(size.height) + " pixels; pictures may be up to " +
                         std::to_string(kMaxPictureSide) + " pixels a side and " +
                         std::to_string(kMaxPicturePixels / 1'000'000) +
                         " million pixels in all, so scale it down");
  };
  const auto damaged = [&] {
    return TPictureError(name + " is a damaged or unsupported " + format +
                         " file; save it again, or as another of PNG, JPEG or BMP");
  };
  if (const auto declared = DeclaredSize(format, head, got); declared && TooLarge(*declared)) {
    throw too_large(*declared);
  }
  // stb_image reads a cut-off BMP as if the missing rows were black; its
  // header's file size (when the writer filled it in) gives the cut away.
  if (std::string_view(format) == "BMP" && got >= 6) {
    const std::uint32_t declared_bytes = Le32(head + 2);
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    if (!error && bytes < declared_bytes) throw damaged();
  }
  std::rewind(file.get());
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_file(file.get(), &width, &height, &channels)) throw damaged();
  if (TooLarge({width, height})) throw too_large({width, height});

  const std::unique_ptr<stbi_uc, FreeDecoded> rgba(
      stbi_load_from_file(file.get(), &width, &height, &channels, STBI_rgb_alpha));
  if (!rgba) throw damaged();

  // Blended in place, then taken in as opaque RGBA.
  stbi_uc* pixel = rgba.get();
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < pixels; ++i, pixel += 4) {
    for (int c = 0; c < 3; ++c) pixel[c] = OverBlack(pixel[c], pixel[3]);
  }
  TBitmap picture(width, height, pf24bit);
  WritePixelBytes(picture, TByteOrder::Rgba, rgba.get(),
                  static_cast<std::size_t>(width) * BytesPerPixel(TByteOrder::Rgba));
  return picture;
}

}  // namespace pondrel
