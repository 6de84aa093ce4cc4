#include "engine/kernel_calibration.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/ripple_kernels.h"

namespace pondrel {

namespace {

// The calibration's pond: small enough to stay in the caches, where the
// kernels differ most, with water moving over about a third of it.
constexpr std::int32_t kCalibrationWidth = 400, kCalibrationHeight = 60;
constexpr int kCalibrationFrames = 2;

// Whether `wider` took at most the margin of `chosen`'s time in most rounds.
bool ClearlyFaster(const TKernelRounds& wider, const TKernelRounds& chosen) {
  std::size_t faster = 0;
  for (std::size_t round = 0; round < kCalibrationRounds; ++round)
    if (wider.seconds[round] <= kWiderKernelMargin * chosen.seconds[round]) ++faster;
  return 2 * faster > kCalibrationRounds;
}

}  // namespace

TKernel ChooseKernel(std::span<const TKernelRounds> fast) {
  if (fast.empty()) return TKernel::Plain;
  const TKernelRounds* chosen = &fast.front();
  for (const TKernelRounds& wider : fast.subspan(1))
    if (ClearlyFaster(wider, *chosen)) chosen = &wider;
  return chosen->kernel;
}

TCalibration TimeKernels(std::span<const TKernel> fast) {
  TCalibration result;
  result.count = std::min(fast.size(), result.kernels.size());
  for (std::size_t k = 0; k < result.count; ++k) result.kernels[k].kernel = fast[k];
  const std::size_t cells = std::size_t{kCalibrationWidth} * kCalibrationHeight;
  std::vector<std::int32_t> planes(4 * cells);
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < cells; ++i) {
    seed = seed * 1664525u + 1013904223u;
    planes[i] = static_cast<std::int32_t>(seed >> 8);  // the picture
    if ((i / kCalibrationWidth) % 3 == 0)
      planes[2 * cells + i] = static_cast<std::int32_t>(seed >> 22);  // heights
  }
  TBitmap bitmap(kCalibrationWidth, kCalibrationHeight, pf32bit);
  std::size_t cpt = 0;
  for (std::size_t round = 0; round < kCalibrationRounds; ++round) {
    // Every other round takes the kernels in the opposite order, so that
    // none always runs right after the same one.
    for (std::size_t turn = 0; turn < result.count; ++turn) {
      TKernelRounds& timed = result.kernels[round % 2 == 0 ? turn : result.count - 1 - turn];
      const TFastKernel& kernel = *FastKernelFor(timed.kernel);
      const auto start = std::chrono::steady_clock::now();
      for (int frame = 0; frame < kCalibrationFrames; ++frame, cpt = 1 - cpt) {
        const TFrameView view{
            .source = planes.data(),
            .output = planes.data() + cells,
            .cur = planes.data() + (2 + cpt) * cells,
            .next = planes.data() + (3 - cpt) * cells,
            .sheet = planes.data(),
            .sheet_width = kCalibrationWidth,
            .places = &Srccailloux,
            .wi = kCalibrationWidth,
            .he = kCalibrationHeight,
        };
        DrawFastFrame(kernel, view, bitmap, nullptr);
      }
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      timed.seconds[round] = took.count();
    }
  }
  return result;
}

TKernel DefaultKernel() {
  // The last calibration, kept while the list (which a test may mask) holds
  // no kernel it did not time; held in place, so that it is no allocation
  // of the engine that first asks.
  static std::mutex mutex;
  static TCalibration calibration;
  const std::span<const TKernel> kernels = AvailableKernels();
  // Plain first, then the fast kernels; with one of those, no question.
  if (kernels.size() <= 2) return kernels.back();
  const std::span<const TKernel> fast = kernels.subspan(1);
  const std::lock_guard<std::mutex> lock(mutex);
  const auto timed = [](TKernel kernel) {
    const auto all = calibration.Timed();
    return std::any_of(all.begin(), all.end(),
                       [&](const TKernelRounds& k) { return k.kernel == kernel; });
  };
  if (!std::all_of(fast.begin(), fast.end(), timed)) calibration = TimeKernels(fast);
  // The times of the kernels listed, in the list's order, which is the
  // calibration's.
  TCalibration listed;
  for (const TKernelRounds& k : calibration.Timed())
    if (std::find(fast.begin(), fast.end(), k.kernel) != fast.end())
      listed.kernels[listed.count++] = k;
  return ChooseKernel(listed.Timed());
}

}  // namespace pondrel
