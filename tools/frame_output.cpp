#include "tools/frame_output.h"

#include <stb_image_write.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace pondrel {

namespace {

std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

std::runtime_error WriteError(const std::filesystem::path& path, int error) {
  return std::runtime_error("cannot write " + Quoted(path) + ": " +
                            std::strerror(error != 0 ? error : EIO) +
                            "; check that its folder exists, that you may write there and that "
                            "the disk has room");
}

std::int32_t CheckedSide(std::int32_t side) {
  if (side < 1 || side > WEBP_MAX_DIMENSION) {
    throw std::runtime_error("a WebP animation cannot be " + std::to_string(side) +
                             " pixels wide or high; it may be 1 to " +
                             std::to_string(WEBP_MAX_DIMENSION));
  }
  return side;
}

}  // namespace

TWebPAnimation::Picture::Picture(std::int32_t width, std::int32_t height) {
  if (!WebPPictureInit(&p))
    throw std::runtime_error(
        "libwebp does not match its headers; reinstall libwebp-dev and rebuild");
  p.width = width;
  p.height = height;
  p.use_argb = 1;
  if (!WebPPictureAlloc(&p)) throw std::bad_alloc();
}

TWebPAnimation::TWebPAnimation(std::int32_t width, std::int32_t height, std::int32_t fps,
                               bool lossless, std::int32_t quality)
    : width_(CheckedSide(width)),
      height_(CheckedSide(height)),
      fps_(fps),
      picture_(width_, height_) {
  if (!WebPConfigInit(&config_)) {
    throw std::runtime_error(
        "libwebp does not match its headers; reinstall libwebp-dev and rebuild");
  }
  config_.lossless = lossless ? 1 : 0;
  config_.quality = static_cast<float>(lossless ? 75 : quality);
  if (!WebPValidateConfig(&config_)) throw std::runtime_error("the WebP settings are invalid");

  WebPAnimEncoderOptions options;
  if (!WebPAnimEncoderOptionsInit(&options)) {
    throw std::runtime_error(
        "libwebpmux does not match its headers; reinstall libwebp-dev and rebuild");
  }
  options.anim_params.loop_count = 0;  // forever
  encoder_.reset(WebPAnimEncoderNew(width, height, &options));
  if (!encoder_) throw std::bad_alloc();
}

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
  // WebP's ARGB words are the engine's 0x00RRGGBB with an opaque top byte.
  for (std::int32_t y = 0; y < height_; ++y) {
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
}

std::vector<std::uint8_t> TWebPAnimation::Finish() {
  // A last call without a picture tells the encoder how long the last frame lasts.
  WebPData data;
  WebPDataInit(&data);
  if (!WebPAnimEncoderAdd(encoder_.get(), nullptr, Timestamp(frames_), nullptr) ||
      !WebPAnimEncoderAssemble(encoder_.get(), &data)) {
    throw std::runtime_error(std::string("WebP encoding failed: ") +
                             WebPAnimEncoderGetError(encoder_.get()));
  }
  std::vector<std::uint8_t> bytes(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  return bytes;
}

void WritePng(const std::filesystem::path& path, const TBitmap& frame,
              std::vector<std::uint8_t>& rgb) {
  const std::size_t row = static_cast<std::size_t>(frame.Width()) * BytesPerPixel(TByteOrder::Rgb);
  rgb.resize(row * static_cast<std::size_t>(frame.Height()));
  ReadPixelBytes(frame, TByteOrder::Rgb, rgb.data(), row);
  errno = 0;
  if (!stbi_write_png(path.c_str(), frame.Width(), frame.Height(), 3, rgb.data(),
                      static_cast<int>(row))) {
    throw WriteError(path, errno);
  }
}

TPendingFile::TPendingFile(std::filesystem::path path)
    : path_(std::move(path)), part_(path_.string() + ".part") {
  errno = 0;
  file_.reset(std::fopen(part_.c_str(), "wb"));
  if (!file_) throw WriteError(path_, errno);
}

TPendingFile::~TPendingFile() {
  if (committed_) return;
  file_.reset();
  std::error_code ignored;
  std::filesystem::remove(part_, ignored);
}

void TPendingFile::Commit(const std::vector<std::uint8_t>& bytes) {
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) != bytes.size()) {
    throw WriteError(path_, errno);
  }
  if (std::fclose(file_.release()) != 0) throw WriteError(path_, errno);
  std::error_code error;
  std::filesystem::rename(part_, path_, error);
  if (error) throw std::runtime_error("cannot write " + Quoted(path_) + ": " + error.message());
  committed_ = true;
}

}  // namespace pondrel
