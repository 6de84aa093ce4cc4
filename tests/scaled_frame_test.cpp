// The scaled frame (DrawScaledImage) against device pixels worked out by hand,
// against DrawImage at scale 1, and against DrawImage's frame enlarged, over a
// picture enlarged the same way. Once per kernel, which takes the step.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "engine/ripple_engine.h"
#include "engine/testing/test_pictures.h"
#include "tests/kernel_instances.h"

namespace pondrel {
namespace {

using testing::SameBitmap;
using testing::TKernelTest;

// A picture whose every pixel is a distinct word, so a wrong sample shows.
std::uint32_t Word(std::int32_t x, std::int32_t y, std::int32_t width) {
  return static_cast<std::uint32_t>(y * width + x + 1);
}

TBitmap Picture(std::int32_t w, std::int32_t h) {
  TBitmap b(w, h);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) b.SetPixel(x, y, Word(x, y, w));
  return b;
}

TBitmap RandomPicture(std::int32_t w, std::int32_t h, TPixelFormat format, std::mt19937& rng) {
  TBitmap b(w, h, format);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) b.SetPixel(x, y, static_cast<std::uint32_t>(rng()));
  return b;
}

// Each pixel of `small` as a k x k block.
TBitmap Enlarged(const TBitmap& small, std::int32_t k) {
  TBitmap big(k * small.Width(), k * small.Height(), small.PixelFormat());
  for (std::int32_t y = 0; y < big.Height(); ++y)
    for (std::int32_t x = 0; x < big.Width(); ++x) big.SetPixel(x, y, small.Pixel(x / k, y / k));
  return big;
}

// Random drops of random radii, and now and then water of any height loaded,
// whose shifts run far past every edge.
void Stir(TPondrel& water, std::mt19937& rng) {
  water.SetDropRadius(static_cast<std::int32_t>(rng() % 4 == 0 ? 0 : rng() % 12));
  for (int i = 0; i < 3; ++i)
    water.Drop(static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(water.Width())),
               static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(water.Height())));
  if (rng() % 5 == 0) {
    std::vector<std::int32_t> heights(water.Plane(HeightPlaneA).size());
    for (std::int32_t& h : heights) h = static_cast<std::int32_t>(rng() % 5000);
    water.LoadHeights(water.CurrentHeights(), heights);
  }
}

class ScaledFrameTest : public TKernelTest {};

// One drop of 800 on calm water, then one frame. The new heights are 400 on
// the 3 x 3 block around the drop and 100 on the cells touching its sides,
// so the cells below the centre shift by 75 cells, and k times as many
// device pixels, the cell below those by 25.
TEST_P(ScaledFrameTest, ShiftsEveryPixelOfACellByKTimesItsShift) {
  constexpr std::int32_t W = 200, H = 190, X = 100, Y = 90;
  for (std::int32_t k : {2, 3}) {
    SCOPED_TRACE(::testing::Message() << "k = " << k);
    const TBitmap picture = Picture(k * W, k * H);
    TPondrel water(TBitmap(W, H));
    water.SetKernel(GetParam());
    water.SetPuissance(800);
    water.Drop(X, Y);
    TBitmap frame(k * W, k * H);
    DrawScaledImage(water, picture, frame, k);
    EXPECT_EQ(water.CurrentHeightPlane(), 1);
    EXPECT_EQ(water.Plane(HeightPlaneB)[(Y + 1) * W + X], 400);

    const struct {
      std::int32_t x, y, dx, dy;  // a cell and its shift, in cells
    } cells[] = {
        {X, Y, 0, 0},      {X, Y + 1, 75, 0},  {X + 1, Y + 1, 75, 75}, {X, Y - 2, -75, 0},
        {X, Y + 2, 25, 0}, {X, Y - 3, -25, 0}, {X + 5, Y + 5, 0, 0},   {1, 1, 0, 0},
    };
    for (const auto& c : cells)
      for (std::int32_t j = 0; j < k; ++j)
        for (std::int32_t i = 0; i < k; ++i) {
          const std::int32_t px = k * c.x + i, py = k * c.y + j;
          ASSERT_EQ(frame.Pixel(px, py), Word(px + k * c.dx, py + k * c.dy, k * W))
              << "cell " << c.x << "," << c.y << ", pixel " << px << "," << py;
        }
    // The outermost cells, k pixels deep on every side, are black.
    for (std::int32_t y = 0; y < k * H; ++y)
      for (std::int32_t x = 0; x < k * W; ++x) {
        const bool border = x < k || y < k || x >= k * (W - 1) || y >= k * (H - 1);
        if (border) {
          ASSERT_EQ(frame.Pixel(x, y), 0u) << x << "," << y;
        }
      }
    EXPECT_NE(frame.Pixel(k, k), 0u) << "the first inner pixel is the picture";
  }
}

// A 30 x 30 water at k = 3 is a 90 x 90 picture, too small for shifts of
// 75 cells: they stop at the picture's own edge, device pixel 0 or 89.
TEST_P(ScaledFrameTest, ClampsSamplesToThePicturesEdges) {
  constexpr std::int32_t k = 3, W = 30;
  const TBitmap picture = Picture(k * W, k * W);
  TPondrel water(TBitmap(W, W));
  water.SetKernel(GetParam());
  water.SetPuissance(800);
  water.Drop(15, 15);
  TBitmap frame(k * W, k * W);
  DrawScaledImage(water, picture, frame, k);
  for (std::int32_t j = 0; j < k; ++j)
    for (std::int32_t i = 0; i < k; ++i) {
      SCOPED_TRACE(::testing::Message() << "pixel " << i << "," << j << " of its cell");
      EXPECT_EQ(frame.Pixel(45 + i, 48 + j), Word(89, 48 + j, 90)) << "right";
      EXPECT_EQ(frame.Pixel(45 + i, 39 + j), Word(0, 39 + j, 90)) << "left";
      EXPECT_EQ(frame.Pixel(48 + i, 45 + j), Word(48 + i, 89, 90)) << "bottom";
      EXPECT_EQ(frame.Pixel(39 + i, 45 + j), Word(39 + i, 0, 90)) << "top";
    }
}

// At k = 1 over the engine's own picture, frame after frame, it is DrawImage:
// the bitmap, the heights, the current plane and the output plane.
TEST_P(ScaledFrameTest, AtScaleOneIsDrawImage) {
  std::mt19937 rng(1);
  for (TPixelFormat format : {pf24bit, pf32bit})
    for (std::int32_t threads : {1, 3}) {
      SCOPED_TRACE(::testing::Message()
                   << "format " << int{format} << ", " << threads << " threads");
      const TBitmap picture = RandomPicture(41, 29, format, rng);
      TPondrel scaled(picture), drawn(picture);
      for (TPondrel* water : {&scaled, &drawn}) {
        water->SetKernel(GetParam());
        water->SetThreadCount(threads);
        water->SetPuissance(3000);
      }
      TBitmap a(41, 29, format), b(41, 29, format);
      for (int frame = 0; frame < 30; ++frame) {
        std::mt19937 stir = rng;
        Stir(scaled, rng);
        Stir(drawn, stir);
        DrawScaledImage(scaled, picture, a, 1);
        drawn.DrawImage(b);
        ASSERT_TRUE(SameBitmap(a, b)) << "frame " << frame;
        ASSERT_EQ(scaled.CurrentHeightPlane(), drawn.CurrentHeightPlane());
        for (TPlane plane : {OutputPlane, HeightPlaneA, HeightPlaneB}) {
          const auto x = scaled.Plane(plane), y = drawn.Plane(plane);
          ASSERT_TRUE(std::equal(x.begin(), x.end(), y.begin(), y.end())) << int{plane};
        }
      }
    }
}

// Over a picture whose pixels are k x k blocks, every pixel of a cell shows
// the same block as DrawImage's frame of the small picture shows at that
// cell, clamps and border included: the scaled frame is that frame enlarged.
TEST_P(ScaledFrameTest, OverAnEnlargedPictureIsTheFrameEnlarged) {
  std::mt19937 rng(2);
  for (std::int32_t k = 2; k <= kMaxScale; ++k) {
    SCOPED_TRACE(::testing::Message() << "k = " << k);
    const TBitmap small = RandomPicture(37, 23, pf32bit, rng);
    const TBitmap big = Enlarged(small, k);
    TPondrel scaled(small), drawn(small);
    for (TPondrel* water : {&scaled, &drawn}) {
      water->SetKernel(GetParam());
      water->SetPuissance(4999);
    }
    TBitmap a(37 * k, 23 * k, pf32bit), b(37, 23, pf32bit);
    for (int frame = 0; frame < 20; ++frame) {
      std::mt19937 stir = rng;
      Stir(scaled, rng);
      Stir(drawn, stir);
      DrawScaledImage(scaled, big, a, k);
      drawn.DrawImage(b);
      ASSERT_TRUE(SameBitmap(a, Enlarged(b, k))) << "frame " << frame;
    }
  }
}

TEST_P(ScaledFrameTest, WaterWithoutInnerCellsDrawsBlackAndStillFlipsThePlane) {
  for (auto [w, h] : {std::pair{2, 2}, {1, 5}, {5, 2}, {0, 0}}) {
    SCOPED_TRACE(::testing::Message() << w << " x " << h);
    TPondrel water(TBitmap(w, h));
    water.SetKernel(GetParam());
    const TBitmap picture = Picture(3 * w, 3 * h);
    TBitmap frame = picture;
    DrawScaledImage(water, picture, frame, 3);
    EXPECT_EQ(water.CurrentHeightPlane(), 1);
    EXPECT_TRUE(SameBitmap(frame, TBitmap(3 * w, 3 * h)));
  }
}

PONDREL_PER_KERNEL(ScaledFrameTest);

TEST(ScaledFrameErrorsTest, RefusesOtherScalesAndSizesAndChangesNothing) {
  TPondrel water(TBitmap(12, 10));
  water.SetPuissance(800);
  water.Drop(5, 5);
  const std::vector<std::int32_t> heights(water.Plane(HeightPlaneA).begin(),
                                          water.Plane(HeightPlaneA).end());
  const TBitmap marked = testing::Filled(24, 20, pf24bit, 0x123456);
  const struct {
    std::int32_t k, picture_w, picture_h, bitmap_w, bitmap_h;
  } cases[] = {
      {0, 0, 0, 0, 0},           {5, 60, 50, 60, 50},       {-1, 24, 20, 24, 20},
      {INT_MIN, 24, 20, 24, 20}, {INT_MAX, 24, 20, 24, 20}, {2, 25, 20, 24, 20},
      {2, 24, 21, 24, 20},       {2, 24, 20, 23, 20},       {2, 24, 20, 24, 19},
      {2, 12, 10, 12, 10},       {1, 24, 20, 24, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "k = " << c.k << ", picture " << c.picture_w << " x " << c.picture_h
                 << ", bitmap " << c.bitmap_w << " x " << c.bitmap_h);
    TBitmap bitmap =
        c.bitmap_w == 24 && c.bitmap_h == 20 ? marked : TBitmap(c.bitmap_w, c.bitmap_h);
    const TBitmap before = bitmap;
    EXPECT_THROW(DrawScaledImage(water, TBitmap(c.picture_w, c.picture_h), bitmap, c.k),
                 std::invalid_argument);
    EXPECT_TRUE(SameBitmap(bitmap, before));
    EXPECT_EQ(water.CurrentHeightPlane(), 0) << "no step was taken";
    EXPECT_TRUE(std::equal(heights.begin(), heights.end(), water.Plane(HeightPlaneA).begin()));
  }
}

}  // namespace
}  // namespace pondrel
