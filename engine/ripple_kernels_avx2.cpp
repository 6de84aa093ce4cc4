// The AVX2 fast kernel. This file alone is compiled with AVX2 enabled, and
// the engine calls it only after the CPU has been seen to support AVX2.
#include <immintrin.h>

#include <bit>

#include "engine/ripple_kernels_vector.h"

namespace pondrel {

namespace {

struct TAvx2Ops {
  using I = TLanes<8>::I;

  static bool AllZero(I v) {
    const __m256i m = std::bit_cast<__m256i>(v);
    return _mm256_testz_si256(m, m) != 0;
  }

  static I Gather(const std::int32_t* base, I index, I moving, I calm) {
    return std::bit_cast<I>(_mm256_mask_i32gather_epi32(std::bit_cast<__m256i>(calm), base,
                                                        std::bit_cast<__m256i>(index),
                                                        std::bit_cast<__m256i>(moving), 4));
  }

  static void PackPixels24(std::uint8_t* bytes, const std::uint32_t* words, std::size_t count) {
    // Each half of eight words shuffled to 12 bytes, stored 16 bytes at a
    // time: every store runs 4 bytes past its pixels, which the following
    // store overwrites, so the loop stops while two more words follow.
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::size_t x = 0;
    for (; x + 10 <= count; x += 8) {
      const __m256i v = _mm256_shuffle_epi8(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + x)), pack);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 3 * x), _mm256_castsi256_si128(v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 3 * x + 12),
                       _mm256_extracti128_si256(v, 1));
    }
    pondrel::PackPixels24(bytes + 3 * x, words + x, count - x);
  }
};

}  // namespace

const TFastKernel kAvx2Kernel = FastKernel<8, TAvx2Ops>();

}  // namespace pondrel
