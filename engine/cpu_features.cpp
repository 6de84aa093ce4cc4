#include "engine/cpu_features.h"

#include <cstdlib>
#include <string_view>

#if defined(_M_X64) && !defined(__x86_64__)
#include <intrin.h>
#endif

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

// A feature counts only when the operating system also saves its registers
// on a thread switch (XCR0, read by XGETBV): the YMM state for AVX2, the ZMM
// and mask state too for AVX-512.
std::uint32_t CpuFeatures() {
  std::uint32_t features = 0;
#if defined(__x86_64__)
  // GCC and Clang, on Linux and on Windows (mingw-w64's GCC defines _M_X64
  // as well, and takes this path): the compiler runtime's CPU model (libgcc,
  // compiler-rt), which reads CPUID and checks XCR0 itself.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) features |= kCpuAvx2;
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl"))
    features |= kCpuAvx512;
#elif defined(_M_X64)
  // MSVC: CPUID and XGETBV through its intrinsics. Untested: MSVC does not
  // build the engine's fast kernels, and no MSVC is at hand to run this.
  int regs[4];  // EAX, EBX, ECX, EDX
  __cpuid(regs, 0);
  const int max_leaf = regs[0];
  __cpuidex(regs, 1, 0);
  const bool os_saves_state = (regs[2] & (1 << 27)) != 0;  // OSXSAVE
  if (max_leaf < 7 || !os_saves_state) return 0;
  const unsigned long long xcr0 = _xgetbv(0);
  const bool ymm = (xcr0 & 0x6) == 0x6;     // SSE and AVX state
  const bool zmm = (xcr0 & 0xE6) == 0xE6;   // and opmask, ZMM0-15 upper, ZMM16-31
  __cpuidex(regs, 7, 0);
  const unsigned ebx = static_cast<unsigned>(regs[1]);
  if (ymm && (ebx & (1u << 5))) features |= kCpuAvx2;
  const unsigned avx512 = (1u << 16) | (1u << 30) | (1u << 31);  // F, BW, VL
  if (zmm && (ebx & avx512) == avx512) features |= kCpuAvx512;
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
  // Plain and Vector need no feature bit, so the list is never empty.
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
  // Starts from the stored features, which stay unmasked, so a later call with a wider mask brings
  // kernels back.
  dispatch.kernels = KernelsFor(dispatch.features & allowed);
}

const TKernelList& KernelsAllowed() { return Dispatch().kernels; }

}  // namespace pondrel
