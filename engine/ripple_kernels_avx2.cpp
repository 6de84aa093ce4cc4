// The AVX2 fast kernel. Only the code after the target region opens is
// compiled for AVX2, and the engine calls it only once the CPU has been seen
// to support AVX2.
#include <immintrin.h>

// Everything the sweep includes, included first: outside the target region.
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "engine/bitmap_access.h"
#include "engine/ripple_kernels.h"

PONDREL_TARGET_BEGIN("avx2")

#include "engine/ripple_sweep.h"

namespace pondrel {

namespace {

struct TAvx2Ops {
  using I = TLanes<8>::I;

  static bool AllZero(I v) { return _mm256_testz_si256((__m256i)v, (__m256i)v) != 0; }

  static I Gather(const std::int32_t* base, I index, I moving, I calm) {
    return (I)_mm256_mask_i32gather_epi32((__m256i)calm, base, (__m256i)index, (__m256i)moving, 4);
  }

  static void StreamVector(std::uint8_t* bits, const std::int32_t* words) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(bits),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words)));
  }
  static void StreamFence() { _mm_sfence(); }
};

}  // namespace

const TFastKernel kAvx2Kernel = FastKernel<8, TAvx2Ops>();

}  // namespace pondrel

PONDREL_TARGET_END
