#include "picture/picture_file.h"

#ifdef _WIN32
#include <fstream>
#include <system_error>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "picture/picture_decoders.h"
#include "picture/quoted_name.h"

namespace pondrel {

namespace picture_detail {

void TDecodeContext::Damaged() const {
  throw TPictureError(name + " is a damaged or unsupported " + format +
                      " file; save it again, or as another of PNG, JPEG or BMP");
}

void TDecodeContext::CheckSize(TSize size) const {
  const std::string pixels =
      std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels";
  if (size.width < 1 || size.height < 1) {
    throw TPictureError(name + " is " + pixels + ", so it holds no picture; save it again");
  }
  if (size.width > kMaxPictureSide || size.height > kMaxPictureSide ||
      size.width * size.height > kMaxPicturePixels) {
    throw TPictureError(name + " is " + pixels + "; pictures may be up to " +
                        std::to_string(kMaxPictureSide) + " pixels a side and " +
                        std::to_string(kMaxPicturePixels / 1'000'000) +
                        " million pixels in all, so scale it down");
  }
}

// What decoding a file of `file_bytes` declaring `pixels` may take at most:
// the compressed data, gathered in a buffer that grows by doubling, and, per
// pixel, the inflated rows and a progressive JPEG's coefficients, at up to
// 16 bits a channel (about 20 bytes; 32 leaves room for the decoders' own
// rounding), and a little for tables.
std::size_t TDecodeContext::Budget(std::int64_t pixels) const {
  constexpr std::size_t kTables = 1 << 20;
  return 2 * file_bytes + 32 * static_cast<std::size_t>(pixels) + kTables;
}

std::unique_ptr<std::uint8_t[]> RgbaBuffer(TSize size) {
  return std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size.width) *
                                                        static_cast<std::size_t>(size.height) * 4);
}

// Each block starts with its size, so that frees are counted.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

void* TDecodeBudget::Allocate(std::size_t size) {
  if (size > limit_ - std::min(used_, limit_) || size > SIZE_MAX - kBlockHeader) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kBlockHeader));
  if (!block) return nullptr;
  used_ += size;
  std::memcpy(block, &size, sizeof size);
  return block + kBlockHeader;
}

void TDecodeBudget::Free(void* p) {
  if (!p) return;
  unsigned char* block = static_cast<unsigned char*>(p) - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  used_ -= size;
  std::free(block);
}

}  // namespace picture_detail

namespace {

using picture_detail::TDecodeContext;
using picture_detail::TDecoded;
using picture_detail::TSize;

#ifdef _WIN32
std::string TooLarge(const std::string& name, std::uintmax_t size) {
  return name + " is " + std::to_string(size >> 20) + " MiB; picture files may be up to " +
         std::to_string(kMaxPictureFileBytes >> 20) +
         " MiB, so save it compressed or scale it down";
}

// The whole file, read once, in binary mode, by its wide name. Windows has
// no pipes or devices among a folder's files, so the regular-file check
// comes before the file is opened.
std::vector<std::uint8_t> ReadPictureFile(const std::filesystem::path& path,
                                          const std::string& name) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (std::filesystem::is_directory(status))
    throw TPictureError(name + " is a directory; give a PNG, JPEG or BMP file");
  if (!std::filesystem::exists(status)) {
    throw TPictureError("cannot open " + name + ": " + error.message() +
                        "; check the name and that you may read the file");
  }
  if (!std::filesystem::is_regular_file(status)) {
    throw TPictureError(name +
                        " is not a regular file, not a picture file; save the picture to a file "
                        "and give that");
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw TPictureError("cannot open " + name +
                        ": it cannot be read; check the name and that you may read the file");
  }
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) {
    throw TPictureError("cannot read " + name + ": " + error.message() +
                        "; check the file and try again");
  }
  if (size > static_cast<std::uintmax_t>(kMaxPictureFileBytes))
    throw TPictureError(TooLarge(name, size));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (file.bad()) throw TPictureError("cannot read " + name + "; check the file and try again");
  bytes.resize(static_cast<std::size_t>(file.gcount()));  // cut while it was read
  return bytes;
}
#else
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd) : fd_(fd) {}
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;
  ~TFileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// What a file that is not a regular file is, for the message.
const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The whole file, read once. Opening does not wait for a pipe's writer, and
// anything but a regular file is refused before it is read.
std::vector<std::uint8_t> ReadPictureFile(const std::filesystem::path& path,
                                          const std::string& name) {
  const auto cannot_read = [&] {
    return TPictureError("cannot read " + name + ": " + std::strerror(errno) +
                         "; check the file and try again");
  };
  const TFileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == EISDIR)
      throw TPictureError(name + " is a directory; give a PNG, JPEG or BMP file");
    throw TPictureError("cannot open " + name + ": " + std::strerror(errno) +
                        "; check the name and that you may read the file");
  }
  struct stat info {};
  if (fstat(file.get(), &info) != 0) throw cannot_read();
  if (S_ISDIR(info.st_mode)) {
    throw TPictureError(name + " is a directory; give a PNG, JPEG or BMP file");
  }
  if (!S_ISREG(info.st_mode)) {
    throw TPictureError(name + " is " + KindOf(info.st_mode) +
                        ", not a picture file; save the picture to a file and give that");
  }
  if (info.st_size > kMaxPictureFileBytes) {
    throw TPictureError(name + " is " + std::to_string(info.st_size >> 20) +
                        " MiB; picture files may be up to " +
                        std::to_string(kMaxPictureFileBytes >> 20) +
                        " MiB, so save it compressed or scale it down");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw cannot_read();
    if (n == 0) break;  // cut while it was read: what is there is the file
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}
#endif

enum class TFormat { Png, Jpeg, Bmp };

// The format a file's first bytes announce, or none we read.
std::optional<TFormat> SniffFormat(std::span<const std::uint8_t> bytes) {
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (head.starts_with("\x89PNG\r\n\x1a\n")) return TFormat::Png;
  if (head.starts_with("\xFF\xD8\xFF")) return TFormat::Jpeg;
  if (head.starts_with("BM")) return TFormat::Bmp;
  return std::nullopt;
}

const char* FormatName(TFormat format) {
  switch (format) {
    case TFormat::Png:
      return "PNG";
    case TFormat::Jpeg:
      return "JPEG";
    case TFormat::Bmp:
      return "BMP";
  }
  return "";
}

// Header fields, big- and little-endian.
std::uint32_t Be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
std::uint32_t Le16(const std::uint8_t* p) { return std::uint32_t{p[1]} << 8 | p[0]; }

// The size a PNG or BMP header declares, read here so that a huge picture
// is refused with its size before a decoder sees it; nullopt when the
// header does not say (a JPEG, whose decoder reads the size first, or a
// header too short to read).
std::optional<TSize> DeclaredSize(TFormat format, std::span<const std::uint8_t> bytes) {
  const std::uint8_t* h = bytes.data();
  if (format == TFormat::Png && bytes.size() >= 24 && std::memcmp(h + 12, "IHDR", 4) == 0) {
    return TSize{Be32(h + 16), Be32(h + 20)};
  }
  if (format == TFormat::Bmp && bytes.size() >= 26) {
    if (Le32(h + 14) == 12) return TSize{Le16(h + 18), Le16(h + 20)};  // the old OS/2 header
    // Width and height are signed; a negative height means rows run top-down.
    const auto height = static_cast<std::int32_t>(Le32(h + 22));
    return TSize{static_cast<std::int32_t>(Le32(h + 18)),
                 height < 0 ? -std::int64_t{height} : height};
  }
  return std::nullopt;
}

// The decoded pixels turned to stand as their orientation says, which is
// then 1.
TDecoded Turned(const TDecoded& stored) {
  const std::int32_t w = stored.width, h = stored.height;
  const bool quarter = stored.orientation >= 5;  // a quarter turn: the sides swap
  TDecoded shown{quarter ? h : w, quarter ? w : h, nullptr};
  shown.rgba = picture_detail::RgbaBuffer({shown.width, shown.height});
  std::uint8_t* out = shown.rgba.get();
  for (std::int32_t y = 0; y < shown.height; ++y) {
    for (std::int32_t x = 0; x < shown.width; ++x, out += 4) {
      // The stored pixel shown at (x, y).
      std::int32_t sx = x, sy = y;
      switch (stored.orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x, sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y, sy = x;
          break;
        case 6:
          sx = y, sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y, sy = h - 1 - x;
          break;
        case 8:
          sx = w - 1 - y, sy = x;
          break;
      }
      const std::size_t at =
          static_cast<std::size_t>(sy) * static_cast<std::size_t>(w) + static_cast<std::size_t>(sx);
      std::memcpy(out, stored.rgba.get() + at * 4, 4);
    }
  }
  return shown;
}

// The decoded pixels as a bitmap that stands as their orientation says;
// transparent parts come out blended over black, whichever way it stands.
TBitmap ToBitmap(TDecoded decoded) {
  if (decoded.orientation != 1) decoded = Turned(decoded);  // the stored pixels go once turned
  TBitmap picture(decoded.width, decoded.height, pf24bit);
  WritePixelBytes(picture, TChannelLayout::Rgba, decoded.rgba.get(),
                  static_cast<std::size_t>(decoded.width) * BytesPerPixel(TChannelLayout::Rgba));
  return picture;
}

}  // namespace

TBitmap DecodePicture(std::span<const std::uint8_t> bytes, const std::string& name) {
  const std::string quoted = QuotedName(name);
  if (bytes.empty()) throw TPictureError(quoted + " is empty; give a PNG, JPEG or BMP file");
  const std::optional<TFormat> format = SniffFormat(bytes);
  if (!format) throw TPictureError(quoted + " is not a PNG, JPEG or BMP file; convert it to one");

  const TDecodeContext context{quoted, FormatName(*format), bytes.size()};
  if (const auto declared = DeclaredSize(*format, bytes)) context.CheckSize(*declared);
  switch (*format) {
    case TFormat::Png:
      return ToBitmap(picture_detail::DecodePng(bytes, context));
    case TFormat::Jpeg:
      return ToBitmap(picture_detail::DecodeJpeg(bytes, context));
    case TFormat::Bmp:
      return ToBitmap(picture_detail::DecodeBmp(bytes, context));
  }
  context.Damaged();
}

TBitmap LoadPicture(const std::filesystem::path& path) {
  // UTF-8 on every system: Windows' narrow names would lose what its code
  // page lacks.
  const std::u8string utf8 = path.u8string();
  const std::string name(utf8.begin(), utf8.end());
  return DecodePicture(ReadPictureFile(path, QuotedName(name)), name);
}

}  // namespace pondrel
