// The AVX-512 fast kernel: 16 lanes, masked gathers of the moving lanes,
// streaming stores for the bitmaps of large frames.
// Only the code after the target region opens is compiled for AVX-512, and
// the engine calls it only once the CPU has been seen to support AVX-512 F,
// BW and VL. The sweep's lane logic is the one every fast kernel shares;
// what is this kernel's own is the operations below: the test and the
// gather have lane-by-lane twins (TPortableGatherOps<16>) that the tests
// hold against the plain kernel on any CPU; the streaming store is tested
// on frames large enough to take it, where the CPU runs this kernel.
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

PONDREL_TARGET_BEGIN("avx2,avx512f,avx512bw,avx512vl")

#include "engine/ripple_sweep.h"

namespace pondrel {

namespace {

struct TAvx512Ops {
  using I = TLanes<16>::I;

  static bool AllZero(I v) { return _mm512_test_epi32_mask((__m512i)v, (__m512i)v) == 0; }

  // A lane moves where `moving` is not 0. (Two 8-lane gathers, each only
  // where its half moves, measured no faster on a CPU that splits 512-bit
  // work in halves; there the engine's calibration takes AVX2 instead.)
  static I Gather(const std::int32_t* base, I index, I moving, I calm) {
    const __mmask16 lanes = _mm512_test_epi32_mask((__m512i)moving, (__m512i)moving);
    return (I)_mm512_mask_i32gather_epi32((__m512i)calm, lanes, (__m512i)index, base, 4);
  }

  static void StreamVector(std::uint8_t* bits, const std::int32_t* words) {
    _mm512_stream_si512(reinterpret_cast<__m512i*>(bits),
                        _mm512_loadu_si512(reinterpret_cast<const __m512i*>(words)));
  }
  static void StreamFence() { _mm_sfence(); }
};

}  // namespace

const TFastKernel kAvx512Kernel = FastKernel<16, TAvx512Ops>();

}  // namespace pondrel

PONDREL_TARGET_END
