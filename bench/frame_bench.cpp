// Whole frames (drops + DrawImage) into 32-bit bitmaps, for every kernel at
// one to four threads (the default kernel at one to eight), beside memory
// floors on one thread; then frames drawn at a display's pace.
//
//   taskset -c 2,3 frame_bench --benchmark_repetitions=5
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// (one command line), whose repetitions take turns with those of the other rows.
//
// Loads. The steady load (rows "steady/...") rains drops in proportion to the
// picture's area, so that a similar share of the pixels is shifted at every
// size; the table prints that share beside each row. The light load (rows
// "light/...") is the demo's: one drop of rain and three along a sweeping
// pointer a frame, whatever the size, so that the larger pictures stay
// mostly calm. Every row names the inner mode the engine ran.
//
// Floors, on one thread, vector code over buffers of their own: a pass that
// touches the 24 bytes a pixel a frame touches (current heights read,
// previous heights read and written, the picture read, the output plane and
// the bitmap written) and one over the 20 bytes a pixel a frame needs (no
// output plane), each with ordinary stores and with streaming stores, which
// skip reading each written line first.
//
// After the usual output a table gives, per picture size, the median frame
// time, nanoseconds per pixel, the ratios plain/this and this over each
// floor, the spread p90/median and the process's CPU time a frame. Compare
// only rows of one run: the ratios, not the times, are what carries over.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "demo/demo_rain.h"
#include "engine/ripple_engine.h"

namespace {

using pondrel::TBitmap;
using pondrel::TKernel;
using pondrel::TPondrel;

struct TSize {
  std::int32_t w, h;
  std::string Name() const { return std::to_string(w) + "x" + std::to_string(h); }
  std::int64_t Area() const { return std::int64_t{w} * h; }
};

constexpr TSize kSizes[] = {{435, 503}, {1920, 1080}, {3840, 2160}};
constexpr auto kDisplayPace = std::chrono::microseconds(16667);  // 60 frames a second
// The steady load's rain: one drop a frame for this many pixels. At the
// demo's strength that keeps a quarter of the pixels shifted at every size
// (22-28% at the end of a run, more at times on the smallest picture).
constexpr std::int64_t kPixelsPerDrop = 180000;
// What the engine runs inside: 32-bit planes; the plain kernel writes the
// output plane every frame, the fast kernels only the bitmap, leaving the
// output plane to be built when it is read (nothing here reads it); the
// AVX2 and AVX-512 kernels stream a 32-bit bitmap's rows on frames of more
// than 32 MiB at 24 bytes a pixel (see DrawImage).
std::string InnerMode(TSize size, TKernel kernel) {
  const bool streams = (kernel == TKernel::Avx2 || kernel == TKernel::Avx512) &&
                       24 * size.Area() > (std::int64_t{32} << 20);
  return std::string("32-bit planes, output plane ") +
         (kernel == TKernel::Plain ? "written" : "built on demand") +
         (streams ? ", bitmap streamed" : "");
}

// CPU time of the whole process so far, in seconds: every thread's.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

enum class TLoadKind { kSteady, kLight };

const char* LoadName(TLoadKind kind) { return kind == TLoadKind::kSteady ? "steady" : "light"; }

// The drops before each frame. The light load rains one drop and sweeps a
// pointer over the picture, dropping water a few times along its way; the
// steady load only rains, one drop for every kPixelsPerDrop pixels a frame.
class TLoad {
 public:
  TLoad(TSize size, TLoadKind kind) : size_(size), kind_(kind) {}

  void Frame(TPondrel& water, TBitmap& bitmap) {
    if (kind_ == TLoadKind::kSteady) {
      for (owed_ += size_.Area(); owed_ >= kPixelsPerDrop; owed_ -= kPixelsPerDrop)
        rain_.Fall(water);
    } else {
      rain_.Fall(water);
      for (int i = 0; i < 3; ++i) {
        t_ += 0.004;
        water.Drop(static_cast<std::int32_t>(size_.w * (0.5 + 0.45 * std::sin(3 * t_))),
                   static_cast<std::int32_t>(size_.h * (0.5 + 0.45 * std::sin(2 * t_ + 1))));
      }
    }
    water.DrawImage(bitmap);
  }

 private:
  TSize size_;
  TLoadKind kind_;
  std::int64_t owed_ = 0;  // pixels not yet rained on
  pondrel::TDemoRain rain_{12345};
  double t_ = 0;
};

// One warmed-up pond per size and load, shared by every benchmark of them
// (all kernels give the same water, so they may take turns on it).
struct TPond {
  TPond(TSize size, TLoadKind kind) : load(size, kind), picture(size.w, size.h, pondrel::pf32bit) {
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
    // Long enough for the share of shifted pixels to settle.
    for (int i = 0; i < 1500; ++i) load.Frame(*water, picture);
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

  TLoad load;
  TBitmap picture;
  std::unique_ptr<TPondrel> water;
};

TPond& PondOf(TSize size, TLoadKind kind) {
  static std::map<std::tuple<std::int32_t, std::int32_t, TLoadKind>, std::unique_ptr<TPond>> ponds;
  auto& pond = ponds[{size.w, size.h, kind}];
  if (!pond) pond = std::make_unique<TPond>(size, kind);
  return *pond;
}

// Frames back to back, or each `pace` after the last one started (then only
// the frames are timed, by hand).
void Frames(benchmark::State& state, TSize size, TLoadKind kind, TKernel kernel,
            std::int32_t threads, std::chrono::microseconds pace) {
  TPond& pond = PondOf(size, kind);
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
  state.SetLabel(InnerMode(size, kernel));
  state.SetItemsProcessed(state.iterations() * size.Area());
}

// The floors' buffers, 64-byte aligned for the streaming stores.
struct TFloorBuffers {
  explicit TFloorBuffers(std::size_t cells)
      : cells(cells),
        block(static_cast<std::int32_t*>(
            ::operator new[](5 * cells * sizeof(std::int32_t), std::align_val_t{64}))) {
    std::fill(block, block + 5 * cells, 1);
  }
  ~TFloorBuffers() { ::operator delete[](block, std::align_val_t{64}); }
  TFloorBuffers(const TFloorBuffers&) = delete;
  TFloorBuffers& operator=(const TFloorBuffers&) = delete;

  std::int32_t* Plane(std::size_t i) const { return block + i * cells; }

  std::size_t cells;  // a multiple of 16
  std::int32_t* block;
};

enum class TStores { kOrdinary, kStreaming };

// One pass of a floor: prev := prev ^ cur, the bitmap := picture ^ the old
// prev, and the output plane too when `output` is not null. The cells are a
// multiple of 16 and every buffer 64-byte aligned.
#if defined(__x86_64__)
__attribute__((target("avx2"))) void FloorPassAvx2(const std::int32_t* cur, std::int32_t* prev,
                                                   const std::int32_t* source, std::int32_t* output,
                                                   std::int32_t* bits, std::size_t cells,
                                                   TStores stores) {
  const bool streaming = stores == TStores::kStreaming;
  for (std::size_t x = 0; x < cells; x += 8) {
    auto* p_at = reinterpret_cast<__m256i*>(prev + x);
    const __m256i p = _mm256_load_si256(p_at);
    _mm256_store_si256(
        p_at, _mm256_xor_si256(p, _mm256_load_si256(reinterpret_cast<const __m256i*>(cur + x))));
    const __m256i pixels =
        _mm256_xor_si256(p, _mm256_load_si256(reinterpret_cast<const __m256i*>(source + x)));
    auto* bits_at = reinterpret_cast<__m256i*>(bits + x);
    if (streaming) {
      if (output != nullptr) _mm256_stream_si256(reinterpret_cast<__m256i*>(output + x), pixels);
      _mm256_stream_si256(bits_at, pixels);
    } else {
      if (output != nullptr) _mm256_store_si256(reinterpret_cast<__m256i*>(output + x), pixels);
      _mm256_store_si256(bits_at, pixels);
    }
  }
  if (streaming) _mm_sfence();
}
#endif

// Portable vectors, ordinary stores only (they have no streaming store).
void FloorPassPortable(const std::int32_t* cur, std::int32_t* prev, const std::int32_t* source,
                       std::int32_t* output, std::int32_t* bits, std::size_t cells) {
  using V = std::int32_t __attribute__((vector_size(16)));
  const auto at = [](const std::int32_t* p, std::size_t x) {
    V v;
    std::memcpy(&v, p + x, sizeof v);
    return v;
  };
  const auto put = [](std::int32_t* p, std::size_t x, V v) { std::memcpy(p + x, &v, sizeof v); };
  for (std::size_t x = 0; x < cells; x += 4) {
    const V p = at(prev, x);
    put(prev, x, p ^ at(cur, x));
    const V pixels = p ^ at(source, x);
    if (output != nullptr) put(output, x, pixels);
    put(bits, x, pixels);
  }
}

bool StreamingFloorRuns() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

void Floor(benchmark::State& state, TSize size, bool with_output, TStores stores) {
  const std::size_t cells = (static_cast<std::size_t>(size.Area()) + 15) / 16 * 16;
  TFloorBuffers b(cells);
  std::int32_t* output = with_output ? b.Plane(3) : nullptr;
  for (auto _ : state) {
#if defined(__x86_64__)
    if (StreamingFloorRuns()) {
      FloorPassAvx2(b.Plane(0), b.Plane(1), b.Plane(2), output, b.Plane(4), cells, stores);
    } else {
      FloorPassPortable(b.Plane(0), b.Plane(1), b.Plane(2), output, b.Plane(4), cells);
    }
#else
    FloorPassPortable(b.Plane(0), b.Plane(1), b.Plane(2), output, b.Plane(4), cells);
#endif
    benchmark::DoNotOptimize(b.block);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * size.Area());
}

struct TFloorKind {
  const char* name;
  bool with_output;
  TStores stores;
};
constexpr TFloorKind kFloors[] = {
    {"floor24/ordinary", true, TStores::kOrdinary},
    {"floor24/streaming", true, TStores::kStreaming},
    {"floor20/ordinary", false, TStores::kOrdinary},
    {"floor20/streaming", false, TStores::kStreaming},
};

// The machine's description, a line on the standard error for each run as
// it is measured, then a table from the medians (or the single runs).
class TTableReporter : public benchmark::ConsoleReporter {
 public:
  // `order`: the rows' names, as they are to be listed.
  explicit TTableReporter(std::vector<std::string> order) : order_(std::move(order)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration)
        std::fprintf(stderr, "measured %s\n", run.run_name.str().c_str());
    }
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && run.run_type != Run::RT_Iteration) continue;
      TRow& row = rows_[run.run_name.function_name];
      if (median || !row.median) {
        row.median = median;
        row.seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        const auto counter = [&](const char* name) {
          const auto it = run.counters.find(name);
          return it == run.counters.end() ? 0.0 : it->second.value;
        };
        row.p90 = counter("p90/median");
        row.cpu = counter("cpu_us/frame");
        row.moving = counter("moving");
        if (!run.report_label.empty()) row.mode = run.report_label;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\nx floor24: over the 24 B/px floor with ordinary stores; x best24, x best20: over the\n"
        "fastest of ordinary and streaming stores for 24 and 20 B/px; moving: share of pixels\n"
        "shifted; floors run on one thread.\n");
    std::printf("\n%-10s %-27s %10s %6s %7s %9s %7s %7s %7s %6s %10s  %s\n", "size", "run",
                "frame (us)", "ns/px", "plain/x", "x floor24", "x best24", "x best20", "p90/med",
                "moving", "cpu/fr (us)", "mode");
    for (const TSize& size : kSizes) {
      const std::string prefix = size.Name() + "/";
      const double pixels = static_cast<double>(size.Area());
      const auto find = [&](const std::string& name) {
        const auto it = rows_.find(prefix + name);
        return it == rows_.end() ? 0.0 : it->second.seconds;
      };
      const auto fastest = [&](const char* a, const char* b) {
        const double x = find(a), y = find(b);
        return x > 0 && y > 0 ? std::min(x, y) : std::max(x, y);
      };
      const double floor24 = find("floor24/ordinary");
      const double best24 = fastest("floor24/ordinary", "floor24/streaming");
      const double best20 = fastest("floor20/ordinary", "floor20/streaming");
      for (const std::string& name : order_) {
        if (name.compare(0, prefix.size(), prefix) != 0 || !rows_.contains(name)) continue;
        const std::string run = name.substr(prefix.size());
        const std::string load = run.substr(0, run.find('/'));
        const double plain = find(load + "/plain/threads:1");
        const TRow& row = rows_.at(name);
        const auto ratio = [](double a, double b) { return b > 0 && a > 0 ? a / b : NAN; };
        std::printf("%-10s %-27s %10.1f %6.2f %7.2f %9.2f %7.2f %7.2f", size.Name().c_str(),
                    run.c_str(), row.seconds * 1e6, row.seconds * 1e9 / pixels,
                    ratio(plain, row.seconds), ratio(row.seconds, floor24),
                    ratio(row.seconds, best24), ratio(row.seconds, best20));
        if (row.p90 > 0)
          std::printf(" %7.2f %5.0f%% %10.1f  %s", row.p90, 100 * row.moving, row.cpu,
                      row.mode.c_str());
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
    double moving = 0;
    std::string mode;
  };
  std::map<std::string, TRow> rows_;
  std::vector<std::string> order_;
};

}  // namespace

int main(int argc, char** argv) {
  const TKernel fastest = TPondrel(TBitmap(64, 64)).Kernel();
  std::printf("Default kernel (the calibration's choice): %s\n", pondrel::KernelName(fastest));
  std::vector<std::string> names;
  const auto add = [&](const std::string& name, auto... args) {
    names.push_back(name);
    return benchmark::RegisterBenchmark(name.c_str(), args...);
  };
  for (const TSize& size : kSizes) {
    for (const TFloorKind& floor : kFloors) {
      if (floor.stores == TStores::kStreaming && !StreamingFloorRuns()) continue;
      add(size.Name() + "/" + floor.name, Floor, size, floor.with_output, floor.stores)
          ->Unit(benchmark::kMicrosecond);
    }
    for (TLoadKind kind : {TLoadKind::kSteady, TLoadKind::kLight}) {
      const std::string prefix = size.Name() + "/" + LoadName(kind) + "/";
      for (TKernel kernel : pondrel::AvailableKernels()) {
        // Plain runs on one thread; the light load is measured on the default kernel only.
        const std::int32_t most = kernel == TKernel::Plain    ? 1
                                  : kind == TLoadKind::kLight ? (kernel == fastest ? 4 : 0)
                                  : kernel == fastest         ? 8
                                                              : 4;
        for (std::int32_t threads = 1; threads <= most; ++threads) {
          const std::string name =
              prefix + pondrel::KernelName(kernel) + "/threads:" + std::to_string(threads);
          add(name, Frames, size, kind, kernel, threads, std::chrono::microseconds(0))
              ->Unit(benchmark::kMicrosecond)
              ->UseRealTime();
        }
      }
    }
    for (std::int32_t threads : {2, 4}) {
      if (size.w > 1920) continue;  // its frames take about as long as the pace
      const std::string name = size.Name() + "/light/paced/threads:" + std::to_string(threads);
      add(name, Frames, size, TLoadKind::kLight, fastest, threads, kDisplayPace)
          ->Unit(benchmark::kMicrosecond)
          ->UseManualTime()
          ->Iterations(150);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TTableReporter reporter(std::move(names));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
