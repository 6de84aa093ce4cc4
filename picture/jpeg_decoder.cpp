// JPEG files through libjpeg-turbo, and their EXIF orientation. libjpeg
// reports errors by longjmp, so each call into it runs inside Guarded, whose
// frame holds no object with a destructor, and the handlers it jumps out of
// hold none either; everything owned lives outside, in the caller's frame.
#include <csetjmp>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "picture/picture_decoders.h"

namespace pondrel::picture_detail {

namespace {

// More scans than any encoder writes: each one is a pass over the whole
// picture, so a few kilobytes of empty scans could keep the decoder busy
// for minutes.
constexpr int kMaxScans = 500;

struct TErrorHandler {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void Fail(j_common_ptr jpeg) {
  std::longjmp(reinterpret_cast<TErrorHandler*>(jpeg->err)->jump, 1);
}

// Warnings are damage (a cut file, data that had to be skipped or made up)
// and fail too, but for stray bytes between segments, which some cameras
// write and which cost nothing. Trace messages are dropped.
void Message(j_common_ptr jpeg, int level) {
  if (level < 0 && jpeg->err->msg_code != JWRN_EXTRANEOUS_DATA) Fail(jpeg);
}

void Progress(j_common_ptr jpeg) {
  if (reinterpret_cast<j_decompress_ptr>(jpeg)->input_scan_number > kMaxScans) Fail(jpeg);
}

// Runs `call`, which must create no object with a destructor; false when
// libjpeg failed inside it.
template <class Call>
bool Guarded(TErrorHandler& errors, const Call& call) {
  if (setjmp(errors.jump)) return false;
  call();
  return true;
}

class TJpegReader {
 public:
  TJpegReader() {
    jpeg_.err = jpeg_std_error(&errors_.manager);
    errors_.manager.error_exit = Fail;
    errors_.manager.emit_message = Message;
    progress_.progress_monitor = Progress;
  }
  TJpegReader(const TJpegReader&) = delete;
  TJpegReader& operator=(const TJpegReader&) = delete;
  ~TJpegReader() {
    if (created_) jpeg_destroy_decompress(&jpeg_);
  }

  template <class Call>
  bool Run(const Call& call) {
    return Guarded(errors_, call);
  }
  bool Create() {
    return Run([this] {
      jpeg_create_decompress(&jpeg_);
      created_ = true;
      jpeg_.progress = &progress_;
    });
  }
  jpeg_decompress_struct& jpeg() { return jpeg_; }

 private:
  jpeg_decompress_struct jpeg_{};
  TErrorHandler errors_{};
  jpeg_progress_mgr progress_{};
  bool created_ = false;
};

// The orientation of the first APP1 segment that holds EXIF data; 1 (as
// stored) when there is none.
int JpegOrientation(const jpeg_saved_marker_ptr markers) {
  for (jpeg_saved_marker_ptr m = markers; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= sizeof kExifHeader &&
        std::memcmp(m->data, kExifHeader, sizeof kExifHeader) == 0)
      return ExifOrientation({m->data, m->data_length});
  }
  return 1;
}

// CMYK as Adobe writes it (inverted) or plain, in place, as RGBA.
void CmykToRgba(std::uint8_t* pixels, std::size_t count, bool inverted) {
  for (std::uint8_t* p = pixels; p != pixels + count * 4; p += 4) {
    const unsigned k = inverted ? p[3] : 255u - p[3];
    for (int i = 0; i < 3; ++i)
      p[i] = static_cast<std::uint8_t>((inverted ? p[i] : 255u - p[i]) * k / 255);
    p[3] = 255;
  }
}

}  // namespace

TDecoded DecodeJpeg(std::span<const std::uint8_t> bytes, const TDecodeContext& context) {
  TJpegReader reader;
  jpeg_decompress_struct& jpeg = reader.jpeg();
  if (!reader.Create()) context.Damaged();

  // The probe: the header, which holds the size, and the saved APP1 segments.
  const bool probed = reader.Run([&] {
    jpeg.mem->max_memory_to_use = static_cast<long>(context.Budget(0));
    jpeg_mem_src(&jpeg, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_save_markers(&jpeg, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&jpeg, TRUE);
  });
  if (!probed) context.Damaged();
  const TSize size{jpeg.image_width, jpeg.image_height};
  context.CheckSize(size);

  const bool cmyk = jpeg.jpeg_color_space == JCS_CMYK || jpeg.jpeg_color_space == JCS_YCCK;
  jpeg.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg.mem->max_memory_to_use = static_cast<long>(context.Budget(size.width * size.height));
  TDecoded decoded{static_cast<std::int32_t>(size.width), static_cast<std::int32_t>(size.height),
                   RgbaBuffer(size), JpegOrientation(jpeg.marker_list)};
  const std::size_t row_bytes = static_cast<std::size_t>(size.width) * 4;
  const bool read = reader.Run([&] {
    jpeg_start_decompress(&jpeg);
    if (jpeg.output_width != size.width || jpeg.output_height != size.height ||
        jpeg.output_components != 4)
      Fail(reinterpret_cast<j_common_ptr>(&jpeg));
    while (jpeg.output_scanline < jpeg.output_height) {
      JSAMPROW row = decoded.rgba.get() + jpeg.output_scanline * row_bytes;
      if (jpeg_read_scanlines(&jpeg, &row, 1) != 1) Fail(reinterpret_cast<j_common_ptr>(&jpeg));
    }
    jpeg_finish_decompress(&jpeg);
  });
  if (!read) context.Damaged();
  if (cmyk) {
    CmykToRgba(decoded.rgba.get(), static_cast<std::size_t>(size.width * size.height),
               jpeg.saw_Adobe_marker);
  }
  return decoded;
}

}  // namespace pondrel::picture_detail
