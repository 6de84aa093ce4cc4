// Rendered frames encoded as an animated WebP.
#pragma once

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <memory>

#include "engine/bitmap_access.h"
#include "tools/atomic_output_file.h"
#include "tools/webp_container.h"

namespace pondrel {

// An animated WebP written frame by frame into `file`, looping forever.
// Frames are encoded in runs of up to 100 (fewer for large pictures),
// each run's frames written out as soon as it is complete, so the memory a
// render takes does not grow with its length. Failures throw
// std::runtime_error with a one-line message.
class TWebPAnimation {
 public:
  // quality 0..100 is used for lossy frames only. Writes the file's header.
  TWebPAnimation(TPendingFile& file, std::int32_t width, std::int32_t height, std::int32_t fps,
                 bool lossless, std::int32_t quality);

  // Appends `frame`, a pf24bit bitmap of the animation's size, lasting 1/fps s.
  void Add(const TBitmap& frame);
  // Writes the frames still held and completes the file's header.
  void Finish();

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
  // Encodes the frames of the current run and hands them to the container.
  void WriteRun();
  // Hands the frames of one run, encoded by libwebp as `data`, to the container.
  void AddRun(const WebPData& data);

  std::int32_t width_, height_, fps_;
  std::int64_t run_length_;
  WebPConfig config_;
  WebPAnimEncoderOptions options_;
  std::unique_ptr<WebPAnimEncoder, DeleteEncoder> encoder_;
  Picture picture_;
  TWebPContainer container_;
  std::int64_t frames_ = 0;     // added so far
  std::int64_t run_start_ = 0;  // the first frame of the current run
};

}  // namespace pondrel
