// Suites run once per kernel built into the engine, each instance named after
// its kernel (FrameTest.RingsKeepSpreading/avx2), so the output lists what
// ran on which kernel. An instance whose kernel this process cannot run is
// skipped, and says why.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "engine/cpu_features.h"
#include "engine/ripple_engine.h"

namespace pondrel {

// Kernels by name in test messages.
inline void PrintTo(TKernel kernel, std::ostream* os) { *os << KernelName(kernel); }

namespace testing {

// The kernels this build holds, listed here rather than asked of the engine,
// so that one the engine stops offering still has its instances (skipped).
inline std::vector<TKernel> BuiltKernels() {
#if defined(__x86_64__)
  return {TKernel::Plain, TKernel::Vector, TKernel::Avx2, TKernel::Avx512};
#else
  return {TKernel::Plain, TKernel::Vector};
#endif
}

inline bool Runs(TKernel kernel) {
  const auto kernels = AvailableKernels();
  return std::find(kernels.begin(), kernels.end(), kernel) != kernels.end();
}

// Why this process does not run `kernel`, one that needs more than the
// x86-64 baseline.
inline std::string WhyNot(TKernel kernel) {
  const char* mask = std::getenv("PONDREL_CPU_MASK");
  const std::string cpu = mask != nullptr && *mask != '\0'
                              ? "the CPU (or the mask, PONDREL_CPU_MASK=" + std::string(mask) + ")"
                              : "the CPU (or the tests' mask)";
  return cpu + " lacks " + (kernel == TKernel::Avx512 ? "AVX-512 F, BW and VL" : "AVX2");
}

// Skips the running test unless this process runs `kernel`; fails it if
// the kernel is one that every CPU runs. From a SetUp, the test body is then
// not run.
inline void SkipUnlessRuns(TKernel kernel) {
  if (Runs(kernel)) return;
  if (kernel == TKernel::Plain || kernel == TKernel::Vector)
    FAIL() << "every CPU runs the " << KernelName(kernel) << " kernel, but the engine lacks it";
  GTEST_SKIP() << "the " << KernelName(kernel) << " kernel: " << WhyNot(kernel);
}

inline std::string KernelTestName(const ::testing::TestParamInfo<TKernel>& info) {
  return KernelName(info.param);
}

// The fixture of a suite run once per kernel: GetParam() is the kernel.
class TKernelTest : public ::testing::TestWithParam<TKernel> {
 protected:
  void SetUp() override { SkipUnlessRuns(GetParam()); }
};

// Caps this process's CPU features for the scope, as if the CPU had only
// `allowed` (on top of PONDREL_CPU_MASK), then lifts the cap.
class TScopedCpuMask {
 public:
  explicit TScopedCpuMask(std::uint32_t allowed) { MaskCpuFeatures(allowed); }
  TScopedCpuMask(const TScopedCpuMask&) = delete;
  TScopedCpuMask& operator=(const TScopedCpuMask&) = delete;
  ~TScopedCpuMask() { MaskCpuFeatures(kCpuAllFeatures); }
};

}  // namespace testing
}  // namespace pondrel

// Runs the TKernelTest suite `suite` once per built kernel.
#define PONDREL_PER_KERNEL(suite)                                                            \
  INSTANTIATE_TEST_SUITE_P(, suite, ::testing::ValuesIn(::pondrel::testing::BuiltKernels()), \
                           ::pondrel::testing::KernelTestName)
