// Where rendered frames go: an animated WebP, and PNG files.
#pragma once

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/bitmap_access.h"

namespace pondrel {

// An animated WebP built frame by frame, looping forever. Failures throw
// std::runtime_error with a one-line message.
class TWebPAnimation {
 public:
  // quality 0..100 is used for lossy frames only.
  TWebPAnimation(std::int32_t width, std::int32_t height, std::int32_t fps, bool lossless,
                 std::int32_t quality);

  // Appends `frame`, a pf24bit bitmap of the animation's size, lasting 1/fps s.
  void Add(const TBitmap& frame);
  // Assembles the frames added so far into WebP file bytes.
  std::vector<std::uint8_t> Finish();

 private:
  struct DeleteEncoder {
    void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
  };
  // The ARGB buffer each frame is copied into before it is encoded.
  struct Picture {
    Picture(std::int32_t width, std::int32_t height);
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    ~Picture() { WebPPictureFree(&p); }
    WebPPicture p;
  };

  // Milliseconds from the start to the start of frame `index` (0-based);
  // rounding down here and not per frame keeps the average rate exact.
  int Timestamp(std::int64_t index) const;

  std::int32_t width_, height_, fps_;
  WebPConfig config_;
  std::unique_ptr<WebPAnimEncoder, DeleteEncoder> encoder_;
  Picture picture_;
  std::int64_t frames_ = 0;
};

// Writes `frame` (pf24bit) as an RGB PNG; `rgb` is scratch space, reused
// from call to call. Throws std::runtime_error when the file cannot be written.
void WritePng(const std::filesystem::path& path, const TBitmap& frame,
              std::vector<std::uint8_t>& rgb);

// A file written in one go at the end of a long job. The constructor creates
// "<path>.part" beside the target, so a path that cannot be written fails
// before the work starts; Commit writes the bytes and renames the part file
// over the target, so an existing file is only ever replaced by a complete
// one. A part file not committed is removed. Failures throw std::runtime_error.
class TPendingFile {
 public:
  explicit TPendingFile(std::filesystem::path path);
  TPendingFile(const TPendingFile&) = delete;
  TPendingFile& operator=(const TPendingFile&) = delete;
  ~TPendingFile();

  void Commit(const std::vector<std::uint8_t>& bytes);

 private:
  struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };

  std::filesystem::path path_;
  std::filesystem::path part_;
  std::unique_ptr<std::FILE, CloseFile> file_;
  bool committed_ = false;
};

}  // namespace pondrel
