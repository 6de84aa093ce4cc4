// What the CPU offers the fast kernels, and the kernels that makes available.
// Internal to the engine and its tests, not installed: split from the engine
// so that tests can ask about any CPU, not only this one, and mask this one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/ripple_engine.h"

namespace pondrel {

// Instruction sets beyond the x86-64 baseline that a fast kernel needs.
enum TCpuFeature : std::uint32_t {
  kCpuAvx2 = 1u << 0,
  kCpuAvx512 = 1u << 1,  // AVX-512 F, BW and VL, all three
  kCpuAllFeatures = kCpuAvx2 | kCpuAvx512,
};

// The features this CPU and its operating system support (none off x86-64),
// before any mask.
std::uint32_t CpuFeatures();

// The features a PONDREL_CPU_MASK value lets the engine use (see the engine's
// header); `mask` is null when the variable is unset.
std::uint32_t CpuFeaturesAllowed(const char* mask);

struct TKernelList {
  std::array<TKernel, 4> kernels;
  std::size_t count;
};

// The kernels built into this library that a CPU with `features` runs:
// Plain first, the widest last.
TKernelList KernelsFor(std::uint32_t features);

// The kernels this process may run: those of the CPU's features that
// PONDREL_CPU_MASK and MaskCpuFeatures allow. AvailableKernels() is its span.
const TKernelList& KernelsAllowed();

// For tests, as libyuv's MaskCpuFlags: caps this process's features at
// `allowed` on top of PONDREL_CPU_MASK, so that one run can take the paths of
// a CPU with less. AvailableKernels() (whose span then holds the new list),
// new engines and SetKernel follow at once; engines made before keep their
// kernel. kCpuAllFeatures lifts the cap. Not to be called while another
// thread makes an engine or lists the kernels.
void MaskCpuFeatures(std::uint32_t allowed);

}  // namespace pondrel
