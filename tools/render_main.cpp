// pondrel-render: the demo's rain of drops on a picture, with no window,
// written as an animated WebP (and PNG frames on request).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "demo/demo_rain.h"
#include "engine/ripple_engine.h"
#include "picture/builtin_picture.h"
#include "picture/picture_file.h"
#include "tools/frame_output.h"
#include "tools/render_options.h"

namespace pondrel {
namespace {

constexpr std::string_view kProgram = "pondrel-render";

// Progress on stderr: a bar redrawn in place on a terminal, otherwise a plain
// line at every tenth of the way.
class TProgress {
 public:
  TProgress(std::int32_t total, bool terminal) : total_(total), terminal_(terminal) {}
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;
  // A render cut short by an error leaves no half-drawn bar in front of it.
  ~TProgress() {
    if (terminal_ && shown_ >= 0 && shown_ < 100) std::fputc('\n', stderr);
  }

  void Done(std::int32_t frames) {
    const std::int32_t step = static_cast<std::int32_t>(std::int64_t{frames} * 100 / total_);
    if (terminal_) {
      if (step == shown_) return;
      constexpr int kWidth = 30;
      const int filled = step * kWidth / 100;
      std::fprintf(stderr, "\r[%s%s] %3d%%  frame %d/%d", std::string(filled, '#').c_str(),
                   std::string(kWidth - filled, '.').c_str(), step, frames, total_);
      if (frames == total_) std::fputc('\n', stderr);
    } else {
      if (step / 10 == shown_ / 10 && frames != total_) return;
      std::fprintf(stderr, "%s: frame %d/%d\n", kProgram.data(), frames, total_);
    }
    std::fflush(stderr);
    shown_ = step;
  }

 private:
  std::int32_t total_;
  bool terminal_;
  std::int32_t shown_ = -1;
};

// "frame-0001.png": four digits at least, more when there are more frames.
std::string FrameName(std::int32_t frame, std::int32_t frames) {
  const std::size_t digits = std::max<std::size_t>(4, std::to_string(frames).size());
  std::string number = std::to_string(frame);
  return "frame-" + std::string(digits - number.size(), '0') + number + ".png";
}

int Render(const TRenderOptions& options) {
  TBitmap frame = options.picture ? LoadPicture(*options.picture) : BuiltinPicture();
  const std::int32_t width = frame.Width();
  const std::int32_t height = frame.Height();
  for (const TScriptedDrop& drop : options.drops) {
    if (drop.X >= width || drop.Y >= height) {
      throw TUsageError("the drop at (" + std::to_string(drop.X) + ", " + std::to_string(drop.Y) +
                        ") is outside the " + std::to_string(width) + " x " +
                        std::to_string(height) + " picture");
    }
  }
  // Each frame's scripted drops, in the order given.
  std::vector<TScriptedDrop> drops = options.drops;
  std::stable_sort(drops.begin(), drops.end(),
                   [](const auto& a, const auto& b) { return a.Frame < b.Frame; });

  // Everything that can fail for want of a place to write fails before the work.
  TPendingFile output(options.output);
  if (options.png_dir) {
    std::error_code error;
    std::filesystem::create_directories(*options.png_dir, error);
    if (error) {
      throw std::runtime_error("cannot create '" + options.png_dir->string() +
                               "': " + error.message());
    }
  }
  TWebPAnimation animation(width, height, options.fps, options.lossless, options.quality);
  TPondrel water(frame);
  water.SetPuissance(kDemoPuissance);
  TDemoRain rain(options.seed);
  std::vector<std::uint8_t> png_scratch;
  TProgress progress(options.frames, isatty(STDERR_FILENO) == 1);

  auto next_drop = drops.cbegin();
  for (std::int32_t f = 1; f <= options.frames; ++f) {
    for (; next_drop != drops.cend() && next_drop->Frame == f; ++next_drop) {
      water.Drop(next_drop->X, next_drop->Y);
    }
    rain.Fall(water);
    water.DrawImage(frame);
    animation.Add(frame);
    if (options.png_dir)
      WritePng(*options.png_dir / FrameName(f, options.frames), frame, png_scratch);
    progress.Done(f);
  }
  const std::vector<std::uint8_t> webp = animation.Finish();
  output.Commit(webp);

  std::cout << kProgram << ": wrote " << options.output.string() << ": " << options.frames
            << " frames of " << width << " x " << height << " at " << options.fps << " fps, "
            << (webp.size() + 1023) / 1024 << " KiB\n";
  return 0;
}

int Main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  try {
    const TRenderOptions options = ParseRenderOptions(args);
    if (options.help) {
      std::cout << RenderUsage();
      return 0;
    }
    if (options.version) {
      std::cout << kProgram << ' ' << PONDREL_VERSION << '\n';
      return 0;
    }
    return Render(options);
  } catch (const TUsageError& e) {
    std::cerr << kProgram << ": " << e.what() << " (see " << kProgram << " --help)\n";
    return 2;
  } catch (const std::bad_alloc&) {
    std::cerr << kProgram << ": out of memory; try a smaller picture\n";
  } catch (const std::exception& e) {
    std::cerr << kProgram << ": " << e.what() << '\n';
  }
  return 1;
}

}  // namespace
}  // namespace pondrel

int main(int argc, char** argv) { return pondrel::Main(argc, argv); }
