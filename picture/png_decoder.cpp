// PNG files through libpng. libpng reports errors by longjmp, so each call
// into it runs inside Guarded, whose frame holds no object with a destructor,
// and the callbacks it jumps out of hold none either; everything owned lives
// outside, in the caller's frame.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <iterator>
#include <vector>

#include "picture/picture_decoders.h"

namespace pondrel::picture_detail {

namespace {

struct TSource {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
};

void ReadSource(png_structp png, png_bytep out, std::size_t size) {
  auto* source = static_cast<TSource*>(png_get_io_ptr(png));
  if (size > source->bytes.size() - source->at) png_error(png, "cut short");
  std::memcpy(out, source->bytes.data() + source->at, size);
  source->at += size;
}

// Quiet: the file is refused with the loader's own message.
[[noreturn]] void Fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Warn(png_structp, png_const_charp) {}

png_voidp Allocate(png_structp png, png_alloc_size_t size) {
  return static_cast<TDecodeBudget*>(png_get_mem_ptr(png))->Allocate(size);
}
void Free(png_structp png, png_voidp block) {
  static_cast<TDecodeBudget*>(png_get_mem_ptr(png))->Free(block);
}

// Runs `call`, which must create no object with a destructor; false when
// libpng failed inside it.
template <class Call>
bool Guarded(png_structp png, const Call& call) {
  if (setjmp(png_jmpbuf(png))) return false;
  call();
  return true;
}

class TPngReader {
 public:
  explicit TPngReader(TDecodeBudget& budget)
      : png_(png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, Fail, Warn, &budget, Allocate,
                                      Free)),
        info_(png_ ? png_create_info_struct(png_) : nullptr) {}
  TPngReader(const TPngReader&) = delete;
  TPngReader& operator=(const TPngReader&) = delete;
  ~TPngReader() { png_destroy_read_struct(&png_, &info_, nullptr); }

  bool Created() const { return png_ && info_; }
  png_structp png() const { return png_; }
  png_infop info() const { return info_; }

 private:
  png_structp png_;
  png_infop info_;
};

constexpr png_byte kExifChunk[] = {'e', 'X', 'I', 'f', 0};

// The orientation of the first eXIf chunk read, as a JPEG's EXIF gives it;
// 1 (as stored) when there is none.
int PngOrientation(png_const_structrp png, png_inforp info) {
  png_unknown_chunkp chunks = nullptr;
  const int count = png_get_unknown_chunks(png, info, &chunks);
  for (int i = 0; i < count; ++i) {
    if (std::memcmp(chunks[i].name, kExifChunk, 4) != 0) continue;
    std::vector<std::uint8_t> exif(std::begin(kExifHeader), std::end(kExifHeader));
    exif.insert(exif.end(), chunks[i].data, chunks[i].data + chunks[i].size);
    return ExifOrientation(exif);
  }
  return 1;
}

}  // namespace

TDecoded DecodePng(std::span<const std::uint8_t> bytes, const TDecodeContext& context) {
  TDecodeBudget budget(context.Budget(0));
  const TPngReader reader(budget);
  if (!reader.Created()) context.Damaged();
  png_structp png = reader.png();
  png_infop info = reader.info();
  TSource source{bytes};

  // The probe: the header, and the pixels asked for as 8-bit RGBA.
  const bool probed = Guarded(png, [&] {
    png_set_read_fn(png, &source, ReadSource);
    // Ancillary chunks but transparency and eXIf are skipped unread (a
    // negative count: all that libpng knows too): colour profiles, text and
    // the like are not used, and a faulty one would only cost memory or
    // refuse a good picture. An eXIf chunk before the pixels is kept as it
    // is, for its orientation; the budget, not libpng's own limits on
    // chunks kept, bounds what that takes.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kExifChunk, 1);
    png_set_chunk_cache_max(png, 0);
    png_set_chunk_malloc_max(png, 0);
    // What remains wrong (data past the last row among it) is damage.
    png_set_benign_errors(png, 0);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
  });
  if (!probed) context.Damaged();
  const TSize size{png_get_image_width(png, info), png_get_image_height(png, info)};
  context.CheckSize(size);
  if (png_get_rowbytes(png, info) != static_cast<std::size_t>(size.width) * 4) context.Damaged();

  budget.SetLimit(context.Budget(size.width * size.height));
  TDecoded decoded{static_cast<std::int32_t>(size.width), static_cast<std::int32_t>(size.height),
                   RgbaBuffer(size), PngOrientation(png, info)};
  std::vector<png_bytep> rows(static_cast<std::size_t>(size.height));
  for (std::size_t y = 0; y < rows.size(); ++y)
    rows[y] = decoded.rgba.get() + y * static_cast<std::size_t>(size.width) * 4;
  const bool read = Guarded(png, [&] {
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
  });
  if (!read) context.Damaged();
  return decoded;
}

}  // namespace pondrel::picture_detail
