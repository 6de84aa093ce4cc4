// Calm, SetPicture and drops that always show, once per kernel (each
// instance named after its kernel) at one and three threads: each must leave
// the water exactly as a fresh engine set up by hand would have it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/ripple_engine.h"
#include "engine/testing/test_pictures.h"
#include "tests/kernel_instances.h"

namespace pondrel {
namespace {

using testing::SameBitmap;
using testing::TestPicture;

constexpr std::int32_t kThreadCounts[] = {1, 3};

// A second picture with the same size as TestPicture but other words, some
// with a top byte (kept by a 32-bit bitmap).
TBitmap OtherPicture(std::int32_t w, std::int32_t h, TPixelFormat format) {
  std::mt19937 rng(7);
  TBitmap picture(w, h, format);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) picture.SetPixel(x, y, static_cast<std::uint32_t>(rng()));
  return picture;
}

class LiveWaterTest : public testing::TKernelTest {
 protected:
  static constexpr std::int32_t kW = 61, kH = 47;

  void Configure(TPondrel& water, std::int32_t threads) const {
    water.SetKernel(GetParam());
    water.SetThreadCount(threads);
  }

  // Drops before every frame, so half of them land while plane B is current.
  static void Rain(TPondrel& water, TBitmap& frame, int frames, std::mt19937& rng) {
    for (int i = 0; i < frames; ++i) {
      water.Drop(static_cast<std::int32_t>(rng() % kW), static_cast<std::int32_t>(rng() % kH));
      water.DrawImage(frame);
    }
  }
};

TEST_P(LiveWaterTest, CalmIsANewEngineOverTheSamePicture) {
  for (std::int32_t threads : kThreadCounts) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    TPondrel water(TestPicture(kW, kH));
    Configure(water, threads);
    water.SetPuissance(3000);
    water.SetDropsAlwaysShow(true);
    water.SetDropRadius(5);
    TBitmap frame(kW, kH);
    std::mt19937 rng(1);
    Rain(water, frame, 9, rng);  // odd: plane B current
    water.Calm();

    EXPECT_EQ(water.CurrentHeightPlane(), 0);
    EXPECT_EQ(water.Puissance(), 3000);
    EXPECT_TRUE(water.DropsAlwaysShow());
    EXPECT_EQ(water.DropRadius(), 5);
    EXPECT_EQ(water.Kernel(), GetParam());
    EXPECT_EQ(water.ThreadCount(), threads);

    TPondrel fresh(TestPicture(kW, kH));
    fresh.SetPuissance(3000);
    fresh.SetDropsAlwaysShow(true);
    fresh.SetDropRadius(5);
    for (TPlane plane : {SourcePlane, OutputPlane, HeightPlaneA, HeightPlaneB}) {
      const auto a = water.Plane(plane), b = fresh.Plane(plane);
      EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << int{plane};
    }
    TBitmap fresh_frame(kW, kH);
    std::mt19937 rng_a(2), rng_b(2);
    Rain(water, frame, 6, rng_a);
    Rain(fresh, fresh_frame, 6, rng_b);
    EXPECT_TRUE(SameBitmap(frame, fresh_frame));
  }
}

// Water that ran over one picture and is given another draws what a new
// engine over the new picture draws with the same heights loaded.
TEST_P(LiveWaterTest, SetPictureKeepsTheWaterUnderTheNewPicture) {
  for (std::int32_t threads : kThreadCounts) {
    for (TPixelFormat format : {pf24bit, pf32bit}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      TPondrel water(TestPicture(kW, kH));
      Configure(water, threads);
      TBitmap frame(kW, kH, format);
      std::mt19937 rng(3);
      Rain(water, frame, 10, rng);  // even: plane A current, as in a new engine

      const TBitmap next = OtherPicture(kW, kH, format);
      water.SetPicture(next);
      TPondrel fresh(next);
      fresh.LoadHeights(HeightPlaneA, water.Plane(HeightPlaneA));
      fresh.LoadHeights(HeightPlaneB, water.Plane(HeightPlaneB));
      const auto kept = water.Plane(SourcePlane), made = fresh.Plane(SourcePlane);
      EXPECT_TRUE(std::equal(kept.begin(), kept.end(), made.begin(), made.end()));

      TBitmap fresh_frame(kW, kH, format);
      for (int i = 0; i < 8; ++i) {
        water.DrawImage(frame);
        fresh.DrawImage(fresh_frame);
        ASSERT_TRUE(SameBitmap(frame, fresh_frame)) << "frame " << i << ", format " << int{format};
      }
    }
  }
}

TEST_P(LiveWaterTest, DropsThatAlwaysShowLandInThePlaneTheNextStepReads) {
  for (std::int32_t threads : kThreadCounts) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    TPondrel shown(TestPicture(kW, kH)), defined(TestPicture(kW, kH));
    Configure(shown, threads);
    shown.SetDropsAlwaysShow(true);
    TBitmap a(kW, kH), b(kW, kH);
    std::mt19937 rng(4);
    for (int i = 0; i < 12; ++i) {
      const auto x = static_cast<std::int32_t>(rng() % kW),
                 y = static_cast<std::int32_t>(rng() % kH);
      // While plane A is current both rules give the same water.
      if (defined.CurrentHeightPlane() == 0) defined.Drop(x, y);
      shown.Drop(x, y);
      if (defined.CurrentHeightPlane() == 1) {
        // The defined rule's drop here is cancelled; the opt-in's is not.
        defined.DrawImage(b);
        shown.DrawImage(a);
        EXPECT_FALSE(SameBitmap(a, b)) << "frame " << i;
        break;
      }
      defined.DrawImage(b);
      shown.DrawImage(a);
      ASSERT_TRUE(SameBitmap(a, b)) << "frame " << i;
    }
  }
}

TEST(LiveWaterErrorsTest, SetPictureOfAnotherSizeThrowsAndChangesNothing) {
  TPondrel water(TestPicture(8, 6));
  const std::vector<std::int32_t> before(water.Plane(SourcePlane).begin(),
                                         water.Plane(SourcePlane).end());
  for (auto [w, h] : {std::pair{9, 6}, {8, 5}, {0, 0}, {6, 8}}) {
    EXPECT_THROW(water.SetPicture(TBitmap(w, h)), std::invalid_argument) << w << " x " << h;
  }
  const auto after = water.Plane(SourcePlane);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), after.begin(), after.end()));
}

PONDREL_PER_KERNEL(LiveWaterTest);

}  // namespace
}  // namespace pondrel
