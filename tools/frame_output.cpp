/*
 * Builds an animated WebP straight into a pending file, a run of frames at a time, and writes
 * single frames as PNG files. The constructor puts down a header whose size and alpha flag are
 * still open. Add converts a bitmap and hands it to libwebp's encoder; once run_length_ frames
 * have gathered, WriteRun has them assembled as a small WebP, takes that apart again and appends
 * its frames to the file. Finish comes last: it writes the frames left over and completes the
 * header. Memory thus holds one run of frames, not the whole animation.
 */
#include "tools/frame_output.h"

#include <stb_image_write.h>
#include <webp/demux.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "picture/picture_file.h"

namespace pondrel {

namespace {

// A WebP file is a RIFF file, whose 32-bit size field counts the bytes after it.
constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFEu;
// The frames the encoder holds at once, at most, and their pixels in all:
// enough frames for it to save on what stays the same from one to the next.
constexpr std::int64_t kMaxRunFrames = 100;
// A 1920 x 1080 picture has 2,073,600 pixels, so its runs are 15 frames long; at 640 x 480 the
// division gives 104 and the limit of 100 frames applies.
constexpr std::int64_t kMaxRunPixels = 32'000'000;
// VP8X flags.
constexpr std::uint8_t kAnimationFlag = 0x02, kAlphaFlag = 0x10;

static_assert(kMaxPictureSide <= WEBP_MAX_DIMENSION, "every picture the loader reads fits a WebP");

// Hands the side back so that it can be checked while a member is initialised. The header stores
// side - 1, which would wrap for a side of 0.
std::int32_t CheckedSide(std::int32_t side) {
  if (side < 1 || side > WEBP_MAX_DIMENSION) {
    throw std::runtime_error("a WebP animation cannot be " + std::to_string(side) +
                             " pixels wide or high; it may be 1 to " +
                             std::to_string(WEBP_MAX_DIMENSION));
  }
  return side;
}

// Put(out, 399, 3) appends 8F 01 00. Higher bytes are dropped without a word, so the value has to
// fit.
void Put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {  // little-endian
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The array type takes four characters and their terminator, which is not copied; a tag of another
// length does not compile.
void PutTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
  out.insert(out.end(), tag, tag + 4);
}

// Releases the demuxer on every way out of WriteRun, the throwing ones included.
struct DeleteDemuxer {
  void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};

}  // namespace

TWebPAnimation::Picture::Picture(std::int32_t width, std::int32_t height) {
  if (!WebPPictureInit(&p))
    throw std::runtime_error(
        "libwebp does not match its headers; reinstall libwebp-dev and rebuild");
  p.width = width;
  p.height = height;
  // Set before the allocation, because it decides which planes are allocated; Add writes to the
  // ARGB one.
  p.use_argb = 1;
  if (!WebPPictureAlloc(&p)) throw std::bad_alloc();
}

TWebPAnimation::TWebPAnimation(TPendingFile& file, std::int32_t width, std::int32_t height,
                               std::int32_t fps, bool lossless, std::int32_t quality)
    : file_(file),
      width_(CheckedSide(width)),
      height_(CheckedSide(height)),
      fps_(fps),
      run_length_(std::clamp<std::int64_t>(kMaxRunPixels / (std::int64_t{width} * height), 1,
                                           kMaxRunFrames)),
      picture_(width_, height_) {
  if (!WebPConfigInit(&config_)) {
    throw std::runtime_error(
        "libwebp does not match its headers; reinstall libwebp-dev and rebuild");
  }
  config_.lossless = lossless ? 1 : 0;
  // In lossless mode libwebp reads the quality as the effort to spend on compression, so the
  // caller's lossy figure is not used.
  config_.quality = static_cast<float>(lossless ? 75 : quality);
  if (!WebPValidateConfig(&config_)) throw std::runtime_error("the WebP settings are invalid");
  if (!WebPAnimEncoderOptionsInit(&options_)) {
    throw std::runtime_error(
        "libwebpmux does not match its headers; reinstall libwebp-dev and rebuild");
  }

  // RIFF and VP8X: the sizes and the alpha flag are filled in by Finish.
  std::vector<std::uint8_t> header;
  PutTag(header, "RIFF");
  Put(header, 0, 4);
  PutTag(header, "WEBP");
  PutTag(header, "VP8X");
  // The payload's 10 bytes are 4 of flags and 3 for each side, stored less one.
  Put(header, 10, 4);
  Put(header, kAnimationFlag, 4);
  Put(header, static_cast<std::uint32_t>(width - 1), 3);
  Put(header, static_cast<std::uint32_t>(height - 1), 3);
  PutTag(header, "ANIM");
  // Four bytes of background colour and two of loop count. The header comes to 12 + 18 + 14 = 44
  // bytes.
  Put(header, 6, 4);
  Put(header, options_.anim_params.bgcolor, 4);
  Put(header, 0, 2);  // loops forever
  file_.Write(header);
}

// Needs fps_ of at least 1. At 30 fps the frames start at 0, 33, 66 and 100 ms, so they last 33,
// 33 and 34 ms and no error builds up.
int TWebPAnimation::Timestamp(std::int64_t index) const {
  const std::int64_t ms = index * 1000 / fps_;
  if (ms > std::numeric_limits<int>::max()) {
    throw std::runtime_error(
        "the animation is too long for WebP's millisecond clock; render fewer frames");
  }
  return static_cast<int>(ms);
}

void TWebPAnimation::Add(const TBitmap& frame) {
  if (frame.Width() != width_ || frame.Height() != height_ || frame.PixelFormat() != pf24bit) {
    throw std::logic_error("a frame does not match the animation");
  }
  // WriteRun drops the encoder, so the first frame of each run makes a new one. The timestamps go
  // on counting from the animation's start; the encoder works from their differences.
  if (!encoder_) {
    encoder_.reset(WebPAnimEncoderNew(width_, height_, &options_));
    if (!encoder_) throw std::bad_alloc();
  }
  // WebP's ARGB words are the engine's 0x00RRGGBB with an opaque top byte.
  for (std::int32_t y = 0; y < height_; ++y) {
    // argb_stride counts pixels, not bytes, so it can be added to the word pointer as it is.
    std::uint32_t* out = picture_.p.argb + static_cast<std::size_t>(y) *
                                               static_cast<std::size_t>(picture_.p.argb_stride);
    ReadPixelRow(frame, y, out, width_);
    for (std::int32_t x = 0; x < width_; ++x) out[x] |= 0xFF000000u;
  }
  if (!WebPAnimEncoderAdd(encoder_.get(), &picture_.p, Timestamp(frames_), &config_)) {
    throw std::runtime_error(std::string("WebP encoding failed: ") +
                             WebPAnimEncoderGetError(encoder_.get()));
  }
  // Counted before WriteRun is called, so that Timestamp(frames_) there is the end of this frame.
  ++frames_;
  if (frames_ - run_start_ == run_length_) WriteRun();
}

// Writes the frames from run_start_ up to frames_. There must be at least one, as encoder_ is null
// otherwise; Add and Finish see to that.
void TWebPAnimation::WriteRun() {
  // A last call without a picture tells the encoder how long the last frame lasts.
  WebPData data;
  WebPDataInit(&data);
  if (!WebPAnimEncoderAdd(encoder_.get(), nullptr, Timestamp(frames_), nullptr) ||
      !WebPAnimEncoderAssemble(encoder_.get(), &data)) {
    throw std::runtime_error(std::string("WebP encoding failed: ") +
                             WebPAnimEncoderGetError(encoder_.get()));
  }
  // The demuxer reads these bytes in place, so their owner is declared before it and destroyed
  // after it.
  const std::unique_ptr<const std::uint8_t, void (*)(const std::uint8_t*)> owned(
      data.bytes, [](const std::uint8_t* p) { WebPFree(const_cast<std::uint8_t*>(p)); });
  encoder_.reset();
  const std::unique_ptr<WebPDemuxer, DeleteDemuxer> demuxer(WebPDemux(&data));
  WebPIterator frame;
  // Frame numbers start at 1 here; 0 would ask for the last frame.
  if (!demuxer || !WebPDemuxGetFrame(demuxer.get(), 1, &frame)) {
    throw std::runtime_error("WebP encoding failed: the encoder's output cannot be read back");
  }
  // A run of one frame comes back as a still picture, which lasts the run's time.
  const bool still = (WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) == 0;
  std::vector<std::uint8_t> chunk;
  do {
    // Five 3-byte fields and a flag byte, then the frame's own image chunks.
    const std::size_t payload = 16 + frame.fragment.size;
    // The RIFF size once this chunk is in: after the 44-byte header, a payload of 101 bytes gives
    // 36 + 8 + 101 + 1 = 146. Testing it before the write keeps the size within the 32 bits Finish
    // has for it.
    const std::uint64_t riff_size = (file_.Size() - 8) + 8 + payload + (payload & 1);
    if (riff_size > kMaxRiffSize) {
      WebPDemuxReleaseIterator(&frame);
      throw std::runtime_error(
          "the animation would pass the 4 GiB a WebP file can hold; render fewer frames, a "
          "smaller picture or at a lower quality");
    }
    const int duration = still ? Timestamp(frames_) - Timestamp(run_start_) : frame.duration;
    chunk.clear();
    PutTag(chunk, "ANMF");
    Put(chunk, static_cast<std::uint32_t>(payload), 4);
    // The format stores offsets halved, which loses nothing because the encoder keeps them even.
    Put(chunk, static_cast<std::uint32_t>(frame.x_offset / 2), 3);
    Put(chunk, static_cast<std::uint32_t>(frame.y_offset / 2), 3);
    Put(chunk, static_cast<std::uint32_t>(frame.width - 1), 3);
    Put(chunk, static_cast<std::uint32_t>(frame.height - 1), 3);
    Put(chunk, static_cast<std::uint32_t>(duration), 3);
    // Bit 1 means the frame replaces what is below instead of blending; bit 0 clears its area
    // afterwards.
    Put(chunk,
        (frame.blend_method == WEBP_MUX_NO_BLEND ? 2u : 0u) |
            (frame.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND ? 1u : 0u),
        1);
    chunk.insert(chunk.end(), frame.fragment.bytes, frame.fragment.bytes + frame.fragment.size);
    // RIFF chunks are padded to an even length, and the pad byte is not counted in the chunk's
    // size.
    if (payload & 1) chunk.push_back(0);
    // The pictures are opaque, but the encoder may make unchanged pixels transparent to let the
    // previous frame show through. One such frame sets the flag for the whole file.
    alpha_ = alpha_ || frame.has_alpha;
    file_.Write(chunk);
  } while (WebPDemuxNextFrame(&frame));
  WebPDemuxReleaseIterator(&frame);
  run_start_ = frames_;
}

void TWebPAnimation::Finish() {
  // With runs of 100, 200 frames leave nothing to write here and 250 leave 50.
  if (frames_ > run_start_) WriteRun();
  std::vector<std::uint8_t> size;
  Put(size, static_cast<std::uint32_t>(file_.Size() - 8), 4);
  file_.WriteAt(4, size);
  const std::uint8_t flags[] = {static_cast<std::uint8_t>(kAnimationFlag | (alpha_ ? kAlphaFlag : 0))};
  // The flags follow the 12-byte RIFF header and the 8-byte chunk header. Their other three bytes
  // stay zero.
  file_.WriteAt(20, flags);
}

void WritePng(const std::filesystem::path& path, const TBitmap& frame,
              std::vector<std::uint8_t>& rgb, std::vector<std::uint8_t>& png) {
  const std::size_t row =
      static_cast<std::size_t>(frame.Width()) * BytesPerPixel(TChannelLayout::Rgb);
  rgb.resize(row * static_cast<std::size_t>(frame.Height()));
  ReadPixelBytes(frame, TChannelLayout::Rgb, rgb.data(), row);
  // The callback appends, so the previous picture's bytes have to go first; the capacity stays for
  // reuse.
  png.clear();
  const auto append = [](void* context, void* data, int size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    static_cast<std::vector<std::uint8_t>*>(context)->insert(
        static_cast<std::vector<std::uint8_t>*>(context)->end(), bytes, bytes + size);
  };
  if (!stbi_write_png_to_func(append, &png, frame.Width(), frame.Height(), 3, rgb.data(),
                              static_cast<int>(row))) {
    throw std::bad_alloc();
  }
  // Opened only once the PNG is complete in memory, so a failed encoding never touches the target.
  TPendingFile file(path);
  file.Write(png);
  file.Commit();
}

}  // namespace pondrel
