// Whole frames (Drop + DrawImage) under the demo's load into 32-bit bitmaps,
// for every kernel at one to four threads, beside a memory floor: one pass
// that reads and writes the bytes a frame must touch, with plain vector loads
// and stores. Then frames drawn at a display's pace by the
// fastest kernel at 60 frames a second, whose worker threads sleep between frames: their frame
// time against the back-to-back one shows what waking the workers costs, and
// their CPU time a frame what idle workers burn.
//
//   frame_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// After the usual output a table gives, per picture size, the median frame
// time, nanoseconds per pixel, the ratios plain/kernel and kernel/floor, the
// spread p90/median and the process's CPU time a frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "demo/demo_rain.h"
#include "engine/ripple_engine.h"

namespace {

using pondrel::TBitmap;
using pondrel::TKernel;
using pondrel::TPondrel;

struct TSize {
  std::int32_t w, h;
  std::string Name() const { return std::to_string(w) + "x" + std::to_string(h); }
};

constexpr TSize kSizes[] = {{435, 503}, {1920, 1080}, {3840, 2160}};
constexpr int kWarmUpFrames = 3000;
constexpr auto kDisplayPace = std::chrono::microseconds(16667);  // 60 frames a second

// CPU time of the whole process so far, in seconds: every thread's.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The demo's load: each frame the demo's rain, and a pointer sweeping over
// the picture, dropping water a few times along its way.
class TDemoLoad {
 public:
  explicit TDemoLoad(TSize size) : size_(size) {}

  void Frame(TPondrel& water, TBitmap& bitmap) {
    rain_.Fall(water);
    for (int i = 0; i < 3; ++i) {
      t_ += 0.004;
      water.Drop(static_cast<std::int32_t>(size_.w * (0.5 + 0.45 * std::sin(3 * t_))),
                 static_cast<std::int32_t>(size_.h * (0.5 + 0.45 * std::sin(2 * t_ + 1))));
    }
    water.DrawImage(bitmap);
  }

 private:
  TSize size_;
  pondrel::TDemoRain rain_{12345};
  double t_ = 0;
};

// One warmed-up pond per size, shared by every benchmark of that size (all
// kernels give the same water, so they may take turns on it).
struct TPond {
  explicit TPond(TSize size) : load(size), picture(size.w, size.h, pondrel::pf32bit) {
    std::mt19937 rng(7);
    // A picture with smooth areas and detail, like a photograph.
    for (std::int32_t y = 0; y < size.h; ++y)
      for (std::int32_t x = 0; x < size.w; ++x)
        picture.SetPixel(x, y,
                         ((x * 255 / size.w) << 16) | ((y * 255 / size.h) << 8) | (rng() & 63));
    water = std::make_unique<TPondrel>(picture);
    water->SetPuissance(pondrel::kDemoPuissance);
    water->SetThreadCount(
        static_cast<std::int32_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u)));
    for (int i = 0; i < kWarmUpFrames; ++i) load.Frame(*water, picture);
  }

  // Share of inner pixels whose sample is shifted: water in motion.
  double Moving() const {
    const auto heights = water->Plane(water->CurrentHeights());
    const std::size_t w = static_cast<std::size_t>(water->Width());
    const std::size_t h = static_cast<std::size_t>(water->Height());
    std::size_t moving = 0;
    for (std::size_t y = 1; y + 1 < h; ++y)
      for (std::size_t x = 1; x + 1 < w; ++x) {
        const std::int32_t c = heights[y * w + x];
        if ((c - heights[(y + 1) * w + x]) / 4 != 0 || (c - heights[y * w + x + 1]) / 4 != 0)
          ++moving;
      }
    return static_cast<double>(moving) / static_cast<double>((w - 2) * (h - 2));
  }

  TDemoLoad load;
  TBitmap picture;
  std::unique_ptr<TPondrel> water;
};

TPond& PondOf(TSize size) {
  static std::map<std::pair<std::int32_t, std::int32_t>, std::unique_ptr<TPond>> ponds;
  auto& pond = ponds[{size.w, size.h}];
  if (!pond) pond = std::make_unique<TPond>(size);
  return *pond;
}

// Frames back to back, or each `pace` after the last one started (then only
// the frames are timed, by hand).
void Frames(benchmark::State& state, TSize size, TKernel kernel, std::int32_t threads,
            std::chrono::microseconds pace) {
  TPond& pond = PondOf(size);
  pond.water->SetKernel(kernel);
  pond.water->SetThreadCount(threads);
  std::vector<double> times;
  times.reserve(1 << 16);
  const double cpu_start = ProcessCpuSeconds();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    pond.load.Frame(*pond.water, pond.picture);
    const auto end = std::chrono::steady_clock::now();
    const std::chrono::duration<double> took = end - start;
    if (times.size() < times.capacity()) times.push_back(took.count());
    if (pace.count() > 0) {
      state.SetIterationTime(took.count());
      std::this_thread::sleep_until(start + pace);
    }
  }
  const double cpu = ProcessCpuSeconds() - cpu_start;
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  const double p90 = times[times.size() * 9 / 10];
  state.counters["p90/median"] = p90 / median;
  state.counters["cpu_us/frame"] = cpu * 1e6 / static_cast<double>(state.iterations());
  state.counters["moving"] = pond.Moving();
  state.SetItemsProcessed(state.iterations() * size.w * size.h);
}

// The floor: every byte a frame must touch, touched once, as fast as plain
// vector code goes. It reads the current heights, reads and writes the
// previous ones, reads the picture and writes the output plane and the 32-bit
// bitmap (each row copied from the output row just written, still in cache).
#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void FloorPass(const std::int32_t* __restrict cur, std::int32_t* __restrict prev,
               const std::int32_t* __restrict source, std::int32_t* __restrict output,
               TBitmap& bitmap) {
  const std::size_t w = static_cast<std::size_t>(bitmap.Width());
  for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
    const std::size_t row = static_cast<std::size_t>(y) * w;
    for (std::size_t x = row; x < row + w; ++x) {
      const std::int32_t p = prev[x];
      prev[x] = p ^ cur[x];
      output[x] = source[x] ^ p;
    }
    std::memcpy(bitmap.Bits() + static_cast<std::size_t>(y) * bitmap.BytesPerRow(), output + row,
                bitmap.BytesPerRow());
  }
}

void Floor(benchmark::State& state, TSize size) {
  const std::size_t cells = static_cast<std::size_t>(size.w) * static_cast<std::size_t>(size.h);
  std::vector<std::int32_t> cur(cells, 1), prev(cells, 2), source(cells, 3), output(cells);
  TBitmap bitmap(size.w, size.h, pondrel::pf32bit);
  for (auto _ : state) {
    FloorPass(cur.data(), prev.data(), source.data(), output.data(), bitmap);
    benchmark::DoNotOptimize(bitmap.Bits());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * size.w * size.h);
}

// The console output, then a table from the medians (or the single runs).
class TTableReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && run.run_type != Run::RT_Iteration) continue;
      const std::string& name = run.run_name.function_name;
      if (!rows_.contains(name)) order_.push_back(name);
      TRow& row = rows_[name];
      if (median || !row.median) {
        row.median = median;
        row.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        const auto counter = [&](const char* name) {
          const auto it = run.counters.find(name);
          return it == run.counters.end() ? 0.0 : it->second.value;
        };
        row.p90 = counter("p90/median");
        row.cpu = counter("cpu_us/frame");
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-10s %-20s %12s %8s %11s %11s %11s %14s\n", "size", "run", "frame (us)",
                "ns/px", "plain/this", "this/floor", "p90/median", "cpu/frame (us)");
    for (const TSize& size : kSizes) {
      const std::string prefix = size.Name() + "/";
      const double pixels = static_cast<double>(size.w) * size.h;
      const auto find = [&](const std::string& name) {
        const auto it = rows_.find(prefix + name);
        return it == rows_.end() ? 0.0 : it->second.seconds;
      };
      const double plain = find("plain/threads:1");
      const double floor = find("floor");
      for (const std::string& name : order_) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const TRow& row = rows_.at(name);
        const auto ratio = [](double a, double b) { return b > 0 && a > 0 ? a / b : NAN; };
        std::printf("%-10s %-20s %12.1f %8.2f %11.2f %11.2f", size.Name().c_str(),
                    name.substr(prefix.size()).c_str(), row.seconds * 1e6,
                    row.seconds * 1e9 / pixels, ratio(plain, row.seconds),
                    ratio(row.seconds, floor));
        if (row.p90 > 0) std::printf(" %11.2f %14.1f", row.p90, row.cpu);
        std::printf("\n");
      }
    }
  }

 private:
  struct TRow {
    bool median = false;
    double seconds = 0;
    double p90 = 0;
    double cpu = 0;  // microseconds a frame
  };
  std::map<std::string, TRow> rows_;
  std::vector<std::string> order_;  // as the runs came
};

}  // namespace

int main(int argc, char** argv) {
  for (const TSize& size : kSizes) {
    benchmark::RegisterBenchmark((size.Name() + "/floor").c_str(), Floor, size)
        ->Unit(benchmark::kMicrosecond);
    for (TKernel kernel : pondrel::AvailableKernels())
      for (std::int32_t threads = 1; threads <= 4; ++threads) {
        if (kernel == TKernel::Plain && threads > 1) continue;  // plain runs on one thread
        const std::string name =
            size.Name() + "/" + pondrel::KernelName(kernel) + "/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark(name.c_str(), Frames, size, kernel, threads,
                                     std::chrono::microseconds(0))
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      }
    for (std::int32_t threads : {2, 4}) {
      if (size.w > 1920) continue;  // its frames take about as long as the pace
      const std::string name = size.Name() + "/paced/threads:" + std::to_string(threads);
      benchmark::RegisterBenchmark(name.c_str(), Frames, size, pondrel::AvailableKernels().back(),
                                   threads, kDisplayPace)
          ->Unit(benchmark::kMicrosecond)
          ->UseManualTime()
          ->Iterations(150);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TTableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
