// Memory running out while an engine is built or starts its threads, or while
// the demo window builds its engine: every allocation the call makes is
// failed in turn. The failure must reach the
// caller as an exception, every block taken before it must be given back,
// and an engine that was there before the call must go on as it was.
//
// This binary replaces the global allocation functions, so it is kept apart
// from the other tests.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <system_error>
#include <vector>

#include "demo/main_window.h"
#include "engine/ripple_engine.h"
#include "tests/aligned_block.h"

namespace {

std::atomic<long> live_blocks{0};
// 0: allocations succeed; n > 0: the n-th allocation from now fails.
std::atomic<long> fail_countdown{0};

// `alignment` 0 (kPlain): a plain block.
void* Allocate(std::size_t size, std::size_t alignment) {
  if (fail_countdown.load() > 0 && fail_countdown.fetch_sub(1) == 1) return nullptr;
  if (size == 0) size = 1;
  void* p = alignment == 0 ? std::malloc(size) : pondrel::testing::AllocateAligned(size, alignment);
  if (p) live_blocks.fetch_add(1);
  return p;
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
  void* p = Allocate(size, alignment);
  if (!p) throw std::bad_alloc();
  return p;
}

void Release(void* p) {
  if (!p) return;
  live_blocks.fetch_sub(1);
  std::free(p);
}

void ReleaseAligned(void* p) {
  if (!p) return;
  live_blocks.fetch_sub(1);
  pondrel::testing::FreeAligned(p);
}

constexpr std::size_t kPlain = 0;

}  // namespace

// Every form of the global allocation functions, so no block is taken by one
// allocator and given back to another.
void* operator new(std::size_t n) { return AllocateOrThrow(n, kPlain); }
void* operator new[](std::size_t n) { return AllocateOrThrow(n, kPlain); }
void* operator new(std::size_t n, std::align_val_t a) {
  return AllocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return AllocateOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, kPlain); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n, kPlain); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return Allocate(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { ReleaseAligned(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  ReleaseAligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  ReleaseAligned(p);
}

namespace pondrel {
namespace {

TEST(AllocationFailureTest, ConstructorFailsCleanlyAtEveryAllocation) {
  for (TPixelFormat format : {pf24bit, pf32bit}) {
    SCOPED_TRACE(format == pf32bit ? "32-bit picture" : "24-bit picture");
    const TBitmap picture(37, 23, format);
    const long before = live_blocks.load();
    long failure_points = 0;
    for (long n = 1;; ++n) {
      fail_countdown = n;
      bool built = false;
      try {
        TPondrel water(picture);
        built = true;
        fail_countdown = 0;
        // A built engine works and keeps what it took until it goes.
        water.SetPuissance(800);
        water.Drop(18, 11);
        TBitmap frame(37, 23, format);
        water.DrawImage(frame);
        EXPECT_GT(live_blocks.load(), before + 1);  // the frame and the engine's blocks
      } catch (const std::bad_alloc&) {
        ++failure_points;
      }
      fail_countdown = 0;
      EXPECT_EQ(live_blocks.load(), before) << "after failing allocation " << n;
      if (built) break;
      ASSERT_LT(n, 100) << "the constructor never succeeds";
    }
    // At least the sprite sheet and the plane block are taken separately.
    EXPECT_GE(failure_points, 2);
  }
}

TEST(AllocationFailureTest, SetThreadCountFailsCleanlyAndKeepsItsThreads) {
  const TBitmap picture(64, 40);
  long failure_points = 0;
  for (long n = 1;; ++n) {
    TPondrel reference(picture);
    reference.SetPuissance(900);
    TPondrel water(picture);
    water.SetKernel(AvailableKernels().back());
    water.SetThreadCount(2);
    const long before = live_blocks.load();
    fail_countdown = n;
    bool failed = false;
    try {
      water.SetThreadCount(4);
    } catch (const std::bad_alloc&) {
      failed = true;
    } catch (const std::system_error&) {
      failed = true;
    }
    fail_countdown = 0;
    if (!failed) break;
    ++failure_points;
    EXPECT_EQ(live_blocks.load(), before) << "after failing allocation " << n;
    EXPECT_EQ(water.ThreadCount(), 2);
    // The engine still draws the same frames as one that never failed.
    water.SetPuissance(900);
    water.Drop(30, 20);
    reference.Drop(30, 20);
    TBitmap frame(64, 40), expected(64, 40);
    for (int i = 0; i < 3; ++i) {
      water.DrawImage(frame);
      reference.DrawImage(expected);
    }
    const auto a = water.Plane(OutputPlane);
    const auto b = reference.Plane(OutputPlane);
    EXPECT_EQ(std::vector<std::int32_t>(a.begin(), a.end()),
              std::vector<std::int32_t>(b.begin(), b.end()));
    ASSERT_LT(n, 100) << "SetThreadCount never succeeds";
  }
  EXPECT_GE(failure_points, 2) << "the pool and its threads are taken separately";
}

// FormCreate starts the timer only once the engine is built, so a window whose
// engine could not be made never ticks into a missing engine.
TEST(AllocationFailureTest, FormCreateThatRunsOutOfMemoryLeavesTheTimerStopped) {
  long failure_points = 0;
  for (long n = 1;; ++n) {
    TForm1 form(TBitmap(30, 20), 1);
    fail_countdown = n;
    bool failed = false;
    try {
      form.DoCreate();
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    fail_countdown = 0;
    if (!failed) {
      EXPECT_TRUE(form.Timer1.Enabled());
      break;
    }
    ++failure_points;
    EXPECT_FALSE(form.Timer1.Enabled()) << "after failing allocation " << n;
    EXPECT_EQ(form.Pondrel, nullptr);
    EXPECT_EQ(form.NextTick(0), std::nullopt) << "no tick is scheduled";
    ASSERT_LT(n, 100) << "FormCreate never succeeds";
  }
  EXPECT_GE(failure_points, 2);
}

}  // namespace
}  // namespace pondrel
