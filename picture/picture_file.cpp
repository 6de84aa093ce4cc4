#include "picture/picture_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// stb_image is compiled here, for this file alone, so that every block it
// allocates counts against a budget set for each picture. The budget follows
// from the size the file declares: a PNG whose data inflates far past its
// declared rows outgrows it, is refused and reads as damaged, so a small
// file never takes more memory than its picture needs.
namespace {

struct TDecodeBudget {
  std::size_t limit;
  std::size_t used = 0;
};
thread_local TDecodeBudget* t_budget = nullptr;

// Each block starts with its size, so that frees and reallocations are counted.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

bool Fits(std::size_t grow) {
  return t_budget && grow <= t_budget->limit - t_budget->used &&
         grow <= SIZE_MAX - kBlockHeader;
}

void* StbRealloc(void* p, std::size_t size) {
  unsigned char* block = p ? static_cast<unsigned char*>(p) - kBlockHeader : nullptr;
  std::size_t old_size = 0;
  if (block) std::memcpy(&old_size, block, sizeof old_size);
  if (size > old_size && !Fits(size - old_size)) return nullptr;
  auto* grown = static_cast<unsigned char*>(std::realloc(block, size + kBlockHeader));
  if (!grown) return nullptr;
  t_budget->used = t_budget->used - old_size + size;
  std::memcpy(grown, &size, sizeof size);
  return grown + kBlockHeader;
}

void* StbMalloc(std::size_t size) { return StbRealloc(nullptr, size); }

void StbFree(void* p) {
  if (!p) return;
  unsigned char* block = static_cast<unsigned char*>(p) - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  if (t_budget) t_budget->used -= size;
  std::free(block);
}

}  // namespace

#define STBI_MALLOC(size) StbMalloc(size)
#define STBI_REALLOC(p, size) StbRealloc(p, size)
#define STBI_FREE(p) StbFree(p)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace pondrel {

namespace {

// Sets the decoding budget of this thread for as long as it lives.
class TBudgetScope {
 public:
  explicit TBudgetScope(TDecodeBudget& budget) { t_budget = &budget; }
  TBudgetScope(const TBudgetScope&) = delete;
  TBudgetScope& operator=(const TBudgetScope&) = delete;
  ~TBudgetScope() { t_budget = nullptr; }
};

// What decoding a file of `file_bytes` declaring `pixels` may take at most:
// the compressed data, gathered in a buffer that grows by doubling, and, per
// pixel, the inflated rows, the decoded picture and its 8-bit RGBA copy, at
// up to 16 bits a channel (about 20 bytes; 32 leaves room for the decoders'
// own rounding), and a little for tables.
std::size_t DecodeBudget(std::uintmax_t file_bytes, std::int64_t pixels) {
  constexpr std::size_t kTables = 1 << 20;
  return static_cast<std::size_t>(2 * file_bytes + 32 * static_cast<std::uintmax_t>(pixels)) +
         kTables;
}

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
  struct stat info {};
  if (fstat(fileno(file.get()), &info) != 0) {
    throw TPictureError("cannot read " + name + ": " + std::strerror(errno) +
                        "; check the file and try again");
  }
  const auto file_bytes = static_cast<std::uintmax_t>(info.st_size);
  // stb_image reads a cut-off BMP as if the missing rows were black; its
  // header's file size (when the writer filled it in) gives the cut away.
  if (std::string_view(format) == "BMP" && got >= 6 && file_bytes < Le32(head + 2)) {
    throw damaged();
  }
  std::rewind(file.get());
  int width = 0, height = 0, channels = 0;
  TDecodeBudget header_budget{DecodeBudget(file_bytes, 0)};
  {
    const TBudgetScope scope(header_budget);
    if (!stbi_info_from_file(file.get(), &width, &height, &channels)) throw damaged();
  }
  if (TooLarge({width, height})) throw too_large({width, height});

  // The scope outlives the decoded pixels, whose free is counted too.
  TDecodeBudget budget{DecodeBudget(file_bytes, std::int64_t{width} * height)};
  const TBudgetScope scope(budget);
  const std::unique_ptr<stbi_uc, FreeDecoded> rgba(
      stbi_load_from_file(file.get(), &width, &height, &channels, STBI_rgb_alpha));
  if (!rgba) throw damaged();

  // Transparent pixels are taken in as seen over black.
  TBitmap picture(width, height, pf24bit);
  WritePixelBytes(picture, TChannelLayout::Rgba, rgba.get(),
                  static_cast<std::size_t>(width) * BytesPerPixel(TChannelLayout::Rgba));
  return picture;
}

}  // namespace pondrel
