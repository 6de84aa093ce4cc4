/*
 * Turns rendered bitmaps into an animated WebP by giving libwebp's animation encoder one run of
 * frames at a time. Add copies a frame into the one reused ARGB picture, encodes it and calls
 * WriteRun once the run is full. WriteRun assembles the run as a small WebP in memory, and AddRun
 * takes that apart again to pass its coded frames to the container. frames_ and run_start_ count
 * over the whole animation, so the runs share one clock. Finish must come last, since it flushes a
 * partly filled run before the container completes its header.
 */
#include "tools/webp_animation.h"

#include <webp/demux.h>

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "picture/picture_file.h"

namespace pondrel {

namespace {

// The frames the encoder holds at once, at most, and their pixels in all:
// enough frames for it to save on what stays the same from one to the next.
constexpr std::int64_t kMaxRunFrames = 100;
// At 1920 x 1080 this gives 32000000 / 2073600 = 15 frames a run; 640 x 480 would give 104 and is
// cut to 100. A picture above the limit still gets runs of one frame.
constexpr std::int64_t kMaxRunPixels = 32'000'000;

static_assert(kMaxPictureSide <= WEBP_MAX_DIMENSION, "every picture the loader reads fits a WebP");

// Runs in the first member initialisers, so a zero side is refused before run_length_ divides by
// width x height.
std::int32_t CheckedSide(std::int32_t side) {
  if (side < 1 || side > WEBP_MAX_DIMENSION) {
    throw std::runtime_error("a WebP animation cannot be " + std::to_string(side) +
                             " pixels wide or high; it may be 1 to " +
                             std::to_string(WEBP_MAX_DIMENSION));
  }
  return side;
}

WebPAnimEncoderOptions DefaultEncoderOptions() {
  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) {
    throw std::runtime_error(
        "libwebpmux does not match its headers; reinstall libwebp-dev and rebuild");
  }
  return options;
}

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
  // Must be set before WebPPictureAlloc, which allocates an ARGB or a YUV buffer according to it.
  p.use_argb = 1;
  if (!WebPPictureAlloc(&p)) throw std::bad_alloc();
}

TWebPAnimation::TWebPAnimation(TPendingFile& file, std::int32_t width, std::int32_t height,
                               std::int32_t fps, bool lossless, std::int32_t quality)
    : width_(CheckedSide(width)),
      height_(CheckedSide(height)),
      fps_(fps),
      run_length_(std::clamp<std::int64_t>(kMaxRunPixels / (std::int64_t{width} * height), 1,
                                           kMaxRunFrames)),
      options_(DefaultEncoderOptions()),
      picture_(width_, height_),
      container_(file, width_, height_, options_.anim_params.bgcolor) {
  if (!WebPConfigInit(&config_)) {
    throw std::runtime_error(
        "libwebp does not match its headers; reinstall libwebp-dev and rebuild");
  }
  config_.lossless = lossless ? 1 : 0;
  // For lossless coding libwebp takes quality as the effort spent on compression, so the caller's
  // value is ignored there.
  config_.quality = static_cast<float>(lossless ? 75 : quality);
  if (!WebPValidateConfig(&config_)) throw std::runtime_error("the WebP settings are invalid");
}

int TWebPAnimation::Timestamp(std::int64_t index) const {
  // At 30 fps frames 0 to 3 start at 0, 33, 66 and 100 ms, so they last 33, 33 and 34 ms.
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
  // WriteRun drops the encoder, so the first frame of a run makes a new one, which knows nothing
  // of earlier runs.
  if (!encoder_) {
    encoder_.reset(WebPAnimEncoderNew(width_, height_, &options_));
    if (!encoder_) throw std::bad_alloc();
  }
  // WebP's ARGB words are the engine's 0x00RRGGBB with an opaque top byte.
  for (std::int32_t y = 0; y < height_; ++y) {
    // argb_stride counts pixels, not bytes, and may be larger than the width.
    std::uint32_t* out = picture_.p.argb + static_cast<std::size_t>(y) *
                                               static_cast<std::size_t>(picture_.p.argb_stride);
    ReadPixelRow(frame, y, out, width_);
    for (std::int32_t x = 0; x < width_; ++x) out[x] |= 0xFF000000u;
  }
  if (!WebPAnimEncoderAdd(encoder_.get(), &picture_.p, Timestamp(frames_), &config_)) {
    throw std::runtime_error(std::string("WebP encoding failed: ") +
                             WebPAnimEncoderGetError(encoder_.get()));
  }
  ++frames_;
  if (frames_ - run_start_ == run_length_) WriteRun();
}

// Needs at least one frame in the run, because encoder_ is null between runs; both callers see to
// that.
void TWebPAnimation::WriteRun() {
  // A last call without a picture tells the encoder how long the last frame lasts.
  WebPData data;
  WebPDataInit(&data);
  if (!WebPAnimEncoderAdd(encoder_.get(), nullptr, Timestamp(frames_), nullptr) ||
      !WebPAnimEncoderAssemble(encoder_.get(), &data)) {
    throw std::runtime_error(std::string("WebP encoding failed: ") +
                             WebPAnimEncoderGetError(encoder_.get()));
  }
  // libwebp allocated these bytes, so WebPFree must release them, also when AddRun throws.
  const std::unique_ptr<const std::uint8_t, void (*)(const std::uint8_t*)> owned(
      data.bytes, [](const std::uint8_t* p) { WebPFree(const_cast<std::uint8_t*>(p)); });
  // The assembled bytes do not depend on the encoder, so its memory can go before the run is
  // written.
  encoder_.reset();
  AddRun(data);
  // Moved only after AddRun, which still needs the old start to time a still picture.
  run_start_ = frames_;
}

// The demuxer points into `data` instead of copying it, so the bytes must stay alive until this
// returns.
void TWebPAnimation::AddRun(const WebPData& data) {
  const std::unique_ptr<WebPDemuxer, DeleteDemuxer> demuxer(WebPDemux(&data));
  WebPIterator frame;
  if (!demuxer || !WebPDemuxGetFrame(demuxer.get(), 1, &frame)) {
    throw std::runtime_error("WebP encoding failed: the encoder's output cannot be read back");
  }
  const std::unique_ptr<WebPIterator, void (*)(WebPIterator*)> release(&frame,
                                                                       WebPDemuxReleaseIterator);
  // A run of one frame comes back as a still picture, which lasts the run's time.
  const bool still = (WebPDemuxGetI(demuxer.get(), WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) == 0;
  // The first frame is already loaded, hence the test at the end. A still's time spans the whole
  // run, which stays right when the encoder has merged equal frames: 100 of them at 25 fps last
  // 4000 ms.
  do {
    container_.Add(
        {.x_offset = frame.x_offset,
         .y_offset = frame.y_offset,
         .width = frame.width,
         .height = frame.height,
         .duration_ms = still ? Timestamp(frames_) - Timestamp(run_start_) : frame.duration,
         .blend = frame.blend_method != WEBP_MUX_NO_BLEND,
         .dispose = frame.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND,
         .has_alpha = frame.has_alpha != 0,
         .image = {frame.fragment.bytes, frame.fragment.size}});
  } while (WebPDemuxNextFrame(&frame));
}

void TWebPAnimation::Finish() {
  // False when the last run was just completed or no frame was added.
  if (frames_ > run_start_) WriteRun();
  container_.Finish();
}

}  // namespace pondrel
