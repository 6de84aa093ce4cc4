// Over-aligned blocks from the C runtime, for the tests that replace the
// global operator new: std::aligned_alloc where the C library has it, and
// Windows' _aligned_malloc, whose blocks only _aligned_free takes back.
#pragma once

#include <cstddef>
#include <cstdlib>

#if defined(_WIN32)
#include <malloc.h>
#endif

namespace pondrel::testing {

// A block of at least `size` bytes at a multiple of `alignment` (a power of
// two), or null; given back with FreeAligned only.
inline void* AllocateAligned(std::size_t size, std::size_t alignment) {
#if defined(_WIN32)
  return _aligned_malloc(size, alignment);
#else
  // aligned_alloc takes only whole multiples of the alignment.
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
#endif
}

inline void FreeAligned(void* block) {
#if defined(_WIN32)
  _aligned_free(block);
#else
  std::free(block);
#endif
}

}  // namespace pondrel::testing
