// pondrel-soak FRAMES [SEED]: runs the demo's load on one engine for FRAMES
// frames and reports how high the water gets.
//
// The load is the demo window's: its built-in picture and its rain (drop
// strength 800, one drop at a random point before every frame), and now and
// then a burst of mouse-like strokes (a pointer wandering in small steps, a
// drop at every move, several moves between two frames). Before each frame it
// measures the heights the frame's step will read: the largest height, the
// largest sum of a cell's eight neighbours (taken as 64 bits, so a sum that
// would wrap the engine's 32-bit arithmetic shows) and the mean height.
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "engine/ripple_engine.h"
#include "picture/builtin_picture.h"
#include "tools/soak_load.h"

namespace {

using pondrel::TSoakLoad;
constexpr std::int32_t kWidth = TSoakLoad::kWidth, kHeight = TSoakLoad::kHeight;

struct FieldStats {
  std::int64_t max_height = 0;
  std::int64_t max_sum = 0;
  double mean_height = 0;
};

FieldStats Measure(std::span<const std::int32_t> plane) {
  FieldStats s;
  std::int64_t total = 0;
  for (const std::int32_t h : plane) {
    total += h;
    s.max_height = std::max<std::int64_t>(s.max_height, h);
  }
  for (std::int32_t y = 1; y < kHeight - 1; ++y) {
    const std::int32_t* up = plane.data() + static_cast<std::size_t>(y - 1) * kWidth;
    const std::int32_t* mid = up + kWidth;
    const std::int32_t* down = mid + kWidth;
    for (std::int32_t x = 1; x < kWidth - 1; ++x) {
      const std::int64_t sum = std::int64_t{up[x - 1]} + up[x] + up[x + 1] + mid[x - 1] +
                               mid[x + 1] + down[x - 1] + down[x] + down[x + 1];
      s.max_sum = std::max(s.max_sum, sum);
    }
  }
  s.mean_height = static_cast<double>(total) / (double{kWidth} * kHeight);
  return s;
}

// Running figures over a stretch of frames.
struct Span {
  FieldStats peak;
  double mean_sum = 0;
  std::int64_t frames = 0;

  void Add(const FieldStats& s) {
    peak.max_height = std::max(peak.max_height, s.max_height);
    peak.max_sum = std::max(peak.max_sum, s.max_sum);
    peak.mean_height = std::max(peak.mean_height, s.mean_height);
    mean_sum += s.mean_height;
    ++frames;
  }
  double Mean() const { return frames ? mean_sum / static_cast<double>(frames) : 0.0; }
};

void Print(const char* label, const Span& s) {
  std::printf("%-22s max height %6" PRId64 "  max 8-sum %7" PRId64 "  mean height %8.3f\n", label,
              s.peak.max_height, s.peak.max_sum, s.Mean());
}

struct TSoakOptions {
  std::uint64_t frames = 0;
  std::uint32_t seed = 1;
};

// FRAMES [SEED]. Throws TUsageError.
TSoakOptions ParseSoakOptions(std::span<const std::string_view> args) {
  std::vector<std::string> numbers;
  pondrel::TCommandLine line;
  line.Arguments(numbers);
  line.Parse(args);
  if (numbers.empty() || numbers.size() > 2) {
    throw pondrel::TUsageError("give a number of frames and, if you like, a seed");
  }
  TSoakOptions options;
  options.frames = pondrel::CheckedNumber<std::uint64_t>(
      numbers[0], 1, std::numeric_limits<std::uint64_t>::max(), "the frame count");
  if (numbers.size() == 2) {
    options.seed = pondrel::CheckedNumber<std::uint32_t>(
        numbers[1], 0, std::numeric_limits<std::uint32_t>::max(), "the seed");
  }
  return options;
}

int Run(std::uint64_t frames, std::uint32_t seed) {
  pondrel::TBitmap picture = pondrel::BuiltinPicture();
  pondrel::TPondrel water(picture);
  water.SetPuissance(pondrel::kDemoPuissance);
  std::printf(
      "pondrel-soak: %" PRIu64 " frames of %d x %d, strength %d, kernel %s, seed %" PRIu32 "\n",
      frames, kWidth, kHeight, pondrel::kDemoPuissance, pondrel::KernelName(water.Kernel()), seed);
  pondrel::FlushStandardOutput();  // a soak whose report would be lost does not start

  pondrel::TSoakLoad load(seed);
  const std::uint64_t tenth = std::max<std::uint64_t>(frames / 10, 1);
  Span all, stretch;
  std::uint64_t stretch_start = 0;
  for (std::uint64_t frame = 0; frame < frames; ++frame) {
    load.BeforeFrame([&](int x, int y) { water.Drop(x, y); });

    const FieldStats now = Measure(water.Plane(water.CurrentHeights()));
    all.Add(now);
    stretch.Add(now);
    water.DrawImage(picture);

    if ((frame + 1) % tenth == 0 || frame + 1 == frames) {
      char label[64];
      std::snprintf(label, sizeof label, "frames %" PRIu64 "-%" PRIu64 ":", stretch_start + 1,
                    frame + 1);
      Print(label, stretch);
      pondrel::FlushStandardOutput();
      stretch = Span{};
      stretch_start = frame + 1;
    }
  }
  Print("all frames:", all);
  std::printf("largest mean height of a frame: %.3f\n", all.peak.mean_height);
  const bool wraps = all.peak.max_sum > std::int64_t{UINT32_MAX};
  std::printf("largest eight-neighbour sum: %" PRId64 ", %.5f%% of the 32-bit range: %s\n",
              all.peak.max_sum, 100.0 * static_cast<double>(all.peak.max_sum) / 4294967296.0,
              wraps ? "the engine's sums WRAPPED" : "no wrap");
  pondrel::FlushStandardOutput();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  try {
    const TSoakOptions options = ParseSoakOptions(args);
    return Run(options.frames, options.seed);
  } catch (const pondrel::TUsageError& e) {
    std::fprintf(stderr, "pondrel-soak: %s: pondrel-soak 1000000 [SEED]\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pondrel-soak: %s\n", e.what());
    return 1;
  }
}
