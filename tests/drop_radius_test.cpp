// Round drops (SetDropRadius) against cells worked out by hand, and the
// radius's range, plane rule and edges.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine/ripple_engine.h"
#include "engine/testing/test_pictures.h"

namespace pondrel {
namespace {

using testing::TestPicture;

// What the cells hold before a drop, so that a cell written shows even where
// the drop would write 0.
constexpr std::int32_t kWet = 7;

std::int32_t At(const TPondrel& p, TPlane plane, std::int32_t x, std::int32_t y) {
  return p.Plane(plane)[static_cast<std::size_t>(y) * static_cast<std::size_t>(p.Width()) +
                        static_cast<std::size_t>(x)];
}

std::vector<std::int32_t> Heights(const TPondrel& p, TPlane plane) {
  return {p.Plane(plane).begin(), p.Plane(plane).end()};
}

// Water of `w` x `h` cells, all of plane A at kWet, then one drop of radius
// `r` and strength `strength` at (x, y).
struct TWetWater {
  TWetWater(std::int32_t w, std::int32_t h, std::int32_t r, std::int32_t strength, std::int32_t x,
            std::int32_t y)
      : p(TestPicture(w, h)) {
    p.LoadHeights(HeightPlaneA, std::vector<std::int32_t>(static_cast<std::size_t>(w) * h, kWet));
    p.SetPuissance(strength);
    p.SetDropRadius(r);
    p.Drop(x, y);
  }
  TPondrel p;
};

// Cells at (dx, dy) from the centre and what a drop leaves there, worked out
// by hand from strength * (r*r - d2) / (r*r); kWet where nothing is written.
struct TCell {
  std::int32_t dx, dy, height;
};

TEST(DropRadiusTest, StampsTheCellsWorkedOutByHand) {
  const struct {
    std::int32_t r, strength;
    std::vector<TCell> cells;  // around a centre far from the edges
  } cases[] = {
      // r = 2: 800 * 4/4, 3/4, 2/4; d2 = 4 (two cells straight out) is not inside.
      {2,
       800,
       {{0, 0, 800},
        {1, 0, 600},
        {-1, 0, 600},
        {0, 1, 600},
        {0, -1, 600},
        {1, 1, 400},
        {-1, -1, 400},
        {1, -1, 400},
        {-1, 1, 400},
        {2, 0, kWet},
        {0, -2, kWet}}},
      // r = 3, 901 / 9 per step, rounded down: 901, 800, 700, 500, 400, 100.
      {3, 901, {{0, 0, 901},  {1, 0, 800},   {0, -1, 800},  {1, 1, 700},   {-1, 1, 700},
                {2, 0, 500},  {0, -2, 500},  {-2, 0, 500},  {2, 1, 400},   {-1, -2, 400},
                {1, 2, 400},  {-2, -1, 400}, {2, 2, 100},   {-2, -2, 100}, {2, -2, 100},
                {3, 0, kWet}, {0, 3, kWet},  {-3, 0, kWet}, {3, 1, kWet},  {0, -3, kWet}}},
      // r = 64 at the weakest strength: 201 * 27 / 4096 is 1, written; 201 *
      // 14 / 4096 is 0, and that cell is left as it was.
      {64,
       201,
       {{0, 0, 201},
        {63, 10, 1},
        {-10, 63, 1},
        {61, 19, kWet},
        {-19, -61, kWet},
        {0, 63, 6},
        {45, 45, 2},
        {64, 0, kWet},
        {63, 63, kWet}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "radius " << c.r << ", strength " << c.strength);
    const std::int32_t side = 2 * c.r + 11, centre = c.r + 5;
    const TWetWater wet(side, side, c.r, c.strength, centre, centre);
    const TPondrel& p = wet.p;
    for (const TCell& cell : c.cells)
      EXPECT_EQ(At(p, HeightPlaneA, centre + cell.dx, centre + cell.dy), cell.height)
          << cell.dx << "," << cell.dy;
    for (std::int32_t v : p.Plane(HeightPlaneB)) ASSERT_EQ(v, 0) << "plane B stays dry";
  }
}

// Near the edges a drop is the same drop as in open water, cut to the inner
// cells: the border and everything beyond keep what they held.
TEST(DropRadiusTest, NearTheEdgesWetsOnlyInnerCells) {
  constexpr std::int32_t kW = 17, kH = 13, kPad = 21;
  for (std::int32_t r : {2, 3, 5, 9, 20})
    for (auto [x0, y0] : {std::pair{1, 1}, {15, 11}, {1, 11}, {8, 6}, {2, 10}}) {
      SCOPED_TRACE(::testing::Message() << "radius " << r << " at " << x0 << "," << y0);
      const TWetWater edge(kW, kH, r, 4999, x0, y0);
      const TWetWater open(kW + 2 * kPad, kH + 2 * kPad, r, 4999, x0 + kPad, y0 + kPad);
      for (std::int32_t y = 0; y < kH; ++y)
        for (std::int32_t x = 0; x < kW; ++x) {
          const bool inner = x >= 1 && y >= 1 && x <= kW - 2 && y <= kH - 2;
          ASSERT_EQ(At(edge.p, HeightPlaneA, x, y),
                    inner ? At(open.p, HeightPlaneA, x + kPad, y + kPad) : kWet)
              << x << "," << y;
        }
    }
}

// The default drop, by hand: 800 at the centre and 400 on the four arms, one
// of them on the border here.
TEST(DropRadiusTest, RadiusZeroAndOneAreThePlusDrop) {
  for (std::int32_t r : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "radius " << r);
    const TWetWater wet(12, 10, r, 800, 1, 4);
    std::vector<std::int32_t> expected(12 * 10, kWet);
    expected[4 * 12 + 1] = 800;
    for (std::int32_t cell : {4 * 12 + 0, 4 * 12 + 2, 3 * 12 + 1, 5 * 12 + 1}) expected[cell] = 400;
    EXPECT_EQ(Heights(wet.p, HeightPlaneA), expected);
  }
}

TEST(DropRadiusTest, RefusesRadiiOutsideZeroTo64AndCalmKeepsIt) {
  TPondrel p(TestPicture(8, 8));
  EXPECT_EQ(p.DropRadius(), 0);
  p.SetDropRadius(kMaxDropRadius);
  EXPECT_EQ(p.DropRadius(), 64);
  p.SetDropRadius(9);
  for (std::int32_t bad : {-1, 65, INT_MIN, INT_MAX}) {
    EXPECT_THROW(p.SetDropRadius(bad), std::invalid_argument) << bad;
    EXPECT_EQ(p.DropRadius(), 9) << "a refused radius keeps the old one";
  }
  p.Calm();
  EXPECT_EQ(p.DropRadius(), 9);
  p.SetDropRadius(0);
  EXPECT_EQ(p.DropRadius(), 0);
}

// The round drop follows the plus drop's rules: a centre off the inner cells
// is ignored, and the drop lands in plane A unless drops always show.
TEST(DropRadiusTest, KeepsTheCentreRuleAndThePlaneRule) {
  TPondrel edge(TestPicture(20, 20));
  edge.SetDropRadius(6);
  for (auto [x, y] : {std::pair{0, 5}, {5, 0}, {19, 5}, {5, 19}, {-3, -3}, {INT_MAX, INT_MIN}})
    edge.Drop(x, y);
  for (std::int32_t v : edge.Plane(HeightPlaneA)) ASSERT_EQ(v, 0) << "no drop was taken";

  for (bool always_show : {false, true}) {
    SCOPED_TRACE(always_show ? "drops always show" : "the defined rule");
    TPondrel p(TestPicture(20, 20));
    p.SetDropRadius(4);
    p.SetPuissance(1600);
    p.SetDropsAlwaysShow(always_show);
    TBitmap frame(20, 20);
    p.DrawImage(frame);  // plane B current
    p.Drop(10, 10);
    const TPlane wet = always_show ? HeightPlaneB : HeightPlaneA;
    const TPlane dry = always_show ? HeightPlaneA : HeightPlaneB;
    EXPECT_EQ(At(p, wet, 10, 10), 1600);
    EXPECT_EQ(At(p, wet, 12, 11), 1100);
    for (std::int32_t v : p.Plane(dry)) ASSERT_EQ(v, 0);
  }
}

}  // namespace
}  // namespace pondrel
