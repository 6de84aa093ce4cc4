// Frames allocate nothing: every global operator new is counted here.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/ripple_engine.h"
#include "tests/aligned_block.h"
#include "tests/kernel_instances.h"

namespace {

std::atomic<long> allocations{0};

// `alignment` 0: a plain block.
void* Allocate(std::size_t size, std::size_t alignment) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  void* p = alignment == 0 ? std::malloc(size) : pondrel::testing::AllocateAligned(size, alignment);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) {
  return Allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { pondrel::testing::FreeAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  pondrel::testing::FreeAligned(p);
}

namespace pondrel {
namespace {

class NoAllocationTest : public testing::TKernelTest {};

TEST_P(NoAllocationTest, FramesAndDropsAllocateNothing) {
  for (std::int32_t threads : {1, 2, 4})
    for (TPixelFormat format : {pf24bit, pf32bit}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, format " << int{format});
      TBitmap picture(97, 61, format);
      TPondrel p(picture);
      p.SetKernel(GetParam());
      p.SetThreadCount(threads);
      p.DrawImage(picture);  // the first frame may start what runs later
      const long before = allocations.load();
      for (std::int32_t frame = 0; frame < 50; ++frame) {
        p.SetPuissance(800 + frame);
        p.Drop(1 + frame, 1 + frame);
        // Now and then more drops than the record of changes since the frame
        // holds, which builds the output plane first, and the other calls
        // that build it or clear it.
        if (frame % 10 == 0)
          for (std::int32_t i = 0; i < 300; ++i) p.Drop(1 + i % 95, 1 + i % 59);
        if (frame % 10 == 3) p.SetPicture(picture);
        if (frame % 10 == 5) {
          EXPECT_EQ(p.Plane(OutputPlane).size(), std::size_t{97} * 61);
        }
        if (frame % 10 == 7) p.Calm();
        // Round drops, one of them more than the record holds.
        p.SetDropRadius(frame % 3 == 0 ? 0 : frame % 3 == 1 ? 3 : 20);
        p.Drop(48, 30);
        p.DrawImage(picture);
      }
      EXPECT_EQ(allocations.load(), before);
    }
}

TEST_P(NoAllocationTest, ScaledFramesAllocateNothing) {
  for (TPixelFormat format : {pf24bit, pf32bit}) {
    TPondrel p(TBitmap(41, 23, format));
    p.SetKernel(GetParam());
    TBitmap picture(3 * 41, 3 * 23, format), frame(3 * 41, 3 * 23, format);
    DrawScaledImage(p, picture, frame, 3);
    const long before = allocations.load();
    for (std::int32_t i = 0; i < 10; ++i) {
      p.Drop(1 + i, 1 + i);
      DrawScaledImage(p, picture, frame, 3);
    }
    EXPECT_EQ(allocations.load(), before) << "format " << int{format};
  }
}

PONDREL_PER_KERNEL(NoAllocationTest);

}  // namespace
}  // namespace pondrel
