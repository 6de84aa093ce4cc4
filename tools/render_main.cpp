// pondrel-render: the demo's rain of drops on a picture, with no window,
// written as an animated WebP (and PNG frames on request).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "demo/demo_rain.h"
#include "engine/ripple_engine.h"
#include "picture/builtin_picture.h"
#include "picture/picture_file.h"
#include "tools/atomic_output_file.h"
#include "tools/png_frame.h"
#include "tools/render_options.h"
#include "tools/webp_animation.h"

namespace pondrel {
namespace {

constexpr std::string_view kProgram = "pondrel-render";

// Progress on stderr: a bar redrawn in place on a terminal, otherwise a plain
// line at every tenth of the way and whenever `every` has passed since the
// last one, so a log shows a long render is alive. Once stderr cannot be
// written (its reader went away) the progress stops and the render goes on.
class TProgress {
 public:
  using Clock = std::chrono::steady_clock;
  TProgress(std::int32_t total, bool terminal, Clock::duration every)
      : total_(total), terminal_(terminal), every_(every), last_line_(Clock::now()) {}
  TProgress(const TProgress&) = delete;
  TProgress& operator=(const TProgress&) = delete;
  // A render cut short by an error leaves no half-drawn bar in front of it.
  ~TProgress() {
    if (terminal_ && shown_ >= 0 && shown_ < 100) std::fputc('\n', stderr);
  }

  void Done(std::int32_t frames) {
    if (gone_) return;
    const std::int32_t step = static_cast<std::int32_t>(std::int64_t{frames} * 100 / total_);
    if (terminal_) {
      if (step == shown_) return;
      constexpr int kWidth = 30;
      const int filled = step * kWidth / 100;
      std::fprintf(stderr, "\r[%s%s] %3d%%  frame %d/%d", std::string(filled, '#').c_str(),
                   std::string(kWidth - filled, '.').c_str(), step, frames, total_);
      if (frames == total_) std::fputc('\n', stderr);
    } else {
      const Clock::time_point now = Clock::now();
      if (step / 10 == shown_ / 10 && frames != total_ && now - last_line_ < every_) return;
      std::fprintf(stderr, "%s: frame %d/%d\n", kProgram.data(), frames, total_);
      last_line_ = now;
    }
    // A reader that went away takes the progress with it, and nothing else.
    gone_ = std::fflush(stderr) != 0 || std::ferror(stderr);
    shown_ = step;
  }

 private:
  std::int32_t total_;
  bool terminal_;
  Clock::duration every_;
  Clock::time_point last_line_;
  std::int32_t shown_ = -1;
  bool gone_ = false;  // stderr cannot be written
};

// How often a progress line comes without a terminal: PONDREL_PROGRESS_SECONDS
// when it holds a whole number of seconds, otherwise every 5 seconds.
std::chrono::seconds ProgressInterval() {
  const char* text = std::getenv("PONDREL_PROGRESS_SECONDS");
  const std::optional<std::uint32_t> seconds =
      text ? WholeNumber<std::uint32_t>(text, 0, std::numeric_limits<std::uint32_t>::max())
           : std::nullopt;
  return std::chrono::seconds(seconds.value_or(5));
}

// "frame-0001.png": four digits at least, more when there are more frames.
std::string FrameName(std::int32_t frame, std::int32_t frames) {
  const std::size_t digits = std::max<std::size_t>(4, std::to_string(frames).size());
  std::string number = std::to_string(frame);
  return "frame-" + std::string(digits - number.size(), '0') + number + ".png";
}

// The scripted drops in the order they fall: by frame, and in the order given
// within a frame. Throws TUsageError for a drop outside the picture.
std::vector<TScriptedDrop> DropsInFrameOrder(const TRenderOptions& options, std::int32_t width,
                                             std::int32_t height) {
  for (const TScriptedDrop& drop : options.drops) {
    if (drop.X >= width || drop.Y >= height) {
      throw TUsageError("the drop at (" + std::to_string(drop.X) + ", " + std::to_string(drop.Y) +
                        ") is outside the " + std::to_string(width) + " x " +
                        std::to_string(height) + " picture");
    }
  }
  std::vector<TScriptedDrop> drops = options.drops;
  std::stable_sort(drops.begin(), drops.end(),
                   [](const auto& a, const auto& b) { return a.Frame < b.Frame; });
  return drops;
}

// Whether `name` is that of a frame --png-dir writes in a render of `frames`.
bool IsFrameName(const std::string& name, std::int32_t frames) {
  if (!name.starts_with("frame-") || !name.ends_with(".png")) return false;
  const std::optional<std::int32_t> frame =
      WholeNumber<std::int32_t>(std::string_view(name).substr(6, name.size() - 10), 1, frames);
  return frame && FrameName(*frame, frames) == name;
}

// `path` with its links and dots resolved as far as it exists, and no
// trailing separator; none when that cannot be found out.
std::optional<std::filesystem::path> Resolved(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path resolved =
      std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
  if (error) return std::nullopt;
  if (!resolved.has_filename()) resolved = resolved.parent_path();
  return resolved;
}

// Throws TUsageError when `target`, where the animation goes (links
// followed), is the frames' folder or one of the frames, however the names
// are spelt: either would be lost to the other.
void CheckTargetBesideFrames(const TRenderOptions& options, const std::filesystem::path& target) {
  const std::optional<std::filesystem::path> output = Resolved(target);
  const std::optional<std::filesystem::path> folder = Resolved(*options.png_dir);
  if (!output || !folder) return;
  const std::string given = "--output " + QuotedName(options.output.native());
  if (*output == *folder) {
    throw TUsageError(given + " is the folder --png-dir names; give the animation a file name");
  }
  if (output->parent_path() == *folder &&
      IsFrameName(output->filename().string(), options.frames)) {
    throw TUsageError(given + " is " + QuotedName(target.native()) +
                      ", one of the frames --png-dir writes; give the animation a name of its own");
  }
}

void CreateFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw std::runtime_error("cannot create " + QuotedName(folder.native()) + ": " +
                             error.message());
  }
}

// Renders every frame of `picture` into `animation` (and the PNG folder):
// before each, its scripted drops, then the rain's drop.
void RenderFrames(const TRenderOptions& options, TBitmap& picture,
                  const std::vector<TScriptedDrop>& drops, TWebPAnimation& animation,
                  std::optional<TFileIdentity> input) {
  TPondrel water(picture);
  water.SetPuissance(kDemoPuissance);
  water.SetDropRadius(options.drop_radius);
  TDemoRain rain(options.seed);
  std::vector<std::uint8_t> png_rgb, png_bytes;
  TProgress progress(options.frames, isatty(STDERR_FILENO) == 1, ProgressInterval());
  auto next_drop = drops.cbegin();
  for (std::int32_t f = 1; f <= options.frames; ++f) {
    for (; next_drop != drops.cend() && next_drop->Frame == f; ++next_drop) {
      water.Drop(next_drop->X, next_drop->Y);
    }
    rain.Fall(water);
    water.DrawImage(picture);
    animation.Add(picture);
    if (options.png_dir) {
      WritePng(OutputTarget(*options.png_dir / FrameName(f, options.frames), input), picture,
               png_rgb, png_bytes);
    }
    progress.Done(f);
  }
}

int Render(const TRenderOptions& options) {
  TBitmap picture = options.picture ? LoadPicture(*options.picture) : BuiltinPicture();
  const std::int32_t width = picture.Width();
  const std::int32_t height = picture.Height();
  const std::vector<TScriptedDrop> drops = DropsInFrameOrder(options, width, height);

  // Everything that can fail for want of a place to write fails before the work.
  const std::optional<TFileIdentity> input =
      options.picture ? IdentityOf(*options.picture) : std::nullopt;
  const std::filesystem::path target =
      options.output == kStandardOutput ? kStandardOutput : OutputTarget(options.output, input);
  if (options.png_dir && target != kStandardOutput) CheckTargetBesideFrames(options, target);
  TPendingFile output(target);
  if (options.png_dir) CreateFolder(*options.png_dir);
  TWebPAnimation animation(output, width, height, options.fps, options.lossless, options.quality);

  RenderFrames(options, picture, drops, animation, input);
  animation.Finish();
  const std::uint64_t bytes = output.Size();
  output.Commit();

  // With the animation on standard output, the report goes with the progress.
  const bool to_stdout = options.output == kStandardOutput;
  (to_stdout ? std::cerr : std::cout)
      << kProgram << ": wrote "
      << (to_stdout ? std::string("standard output") : QuotedName(options.output.native())) << ": "
      << options.frames << " frames of " << width << " x " << height << " at " << options.fps
      << " fps, " << (bytes + 1023) / 1024 << " KiB\n";
  FlushStandardOutput();
  return 0;
}

// Opens /dev/null on each of the descriptors 0 to 2 that is closed, so that
// no file the program opens becomes one of them; says which were closed.
std::array<bool, 3> ReopenClosedStandardStreams() {
  std::array<bool, 3> closed{};
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    closed[static_cast<std::size_t>(fd)] = true;
    // open() takes the lowest free descriptor: this one. Without a
    // /dev/null (a bare chroot) nothing can stand in for it.
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) close(null);
  }
  return closed;
}

int Main(int argc, char** argv) {
  const std::array<bool, 3> closed = ReopenClosedStandardStreams();
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  RemovePendingFilesOnSignal();
  try {
    const TRenderOptions options = ParseRenderOptions(args);
    if (options.help) {
      std::cout << RenderUsage();
      FlushStandardOutput();
      return 0;
    }
    if (options.version) {
      std::cout << kProgram << ' ' << PONDREL_VERSION << '\n';
      FlushStandardOutput();
      return 0;
    }
    if (options.output == kStandardOutput && closed[STDOUT_FILENO]) {
      throw std::runtime_error("cannot write standard output: it is closed; give a file with -o");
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
