#include "engine/cpu_features.h"

#include <cstdlib>
#include <string_view>

namespace pondrel {

namespace {

// What this process may run: the CPU's features under PONDREL_CPU_MASK, then
// under the tests' mask, and the kernels that leaves.
struct TDispatch {
  std::uint32_t features;
  TKernelList kernels;
};

TDispatch& Dispatch() {
  static TDispatch dispatch = [] {
    const std::uint32_t features =
        CpuFeatures() & CpuFeaturesAllowed(std::getenv("PONDREL_CPU_MASK"));
    return TDispatch{features, KernelsFor(features)};
  }();
  return dispatch;
}

}  // namespace

std::uint32_t CpuFeatures() {
  std::uint32_t features = 0;
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) features |= kCpuAvx2;
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl"))
    features |= kCpuAvx512;
#endif
  return features;
}

std::uint32_t CpuFeaturesAllowed(const char* mask) {
  const std::string_view value = mask == nullptr ? "" : mask;
  if (value.empty() || value == "avx512") return kCpuAllFeatures;
  if (value == "avx2") return kCpuAvx2;
  return 0;  // `baseline`, and any value not understood: the safe side
}

TKernelList KernelsFor(std::uint32_t features) {
  TKernelList list{{TKernel::Plain, TKernel::Vector}, 2};
#if PONDREL_X86_KERNELS
  if (features & kCpuAvx2) list.kernels[list.count++] = TKernel::Avx2;
  if (features & kCpuAvx512) list.kernels[list.count++] = TKernel::Avx512;
#else
  (void)features;
#endif
  return list;
}

void MaskCpuFeatures(std::uint32_t allowed) {
  TDispatch& dispatch = Dispatch();
  dispatch.kernels = KernelsFor(dispatch.features & allowed);
}

const TKernelList& KernelsAllowed() { return Dispatch().kernels; }

}  // namespace pondrel
