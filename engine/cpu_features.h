// What the CPU offers the fast kernels, and the kernels that makes available.
// Split from the engine so that tests can ask about any CPU, not only this one.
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
};

// The features this CPU and its operating system support (none off x86-64).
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

}  // namespace pondrel
