// The engine's calls against cases derived by hand. Those that draw frames
// run once per kernel, each instance named after its kernel.
#include "engine/ripple_engine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "engine/testing/test_pictures.h"
#include "tests/kernel_instances.h"

namespace pondrel {
namespace {

using testing::Filled;
using testing::TKernelTest;

// What the engine writes to a frame's border cells. Word never returns it, so a black pixel cannot
// pass for a sample of the picture.
constexpr std::uint32_t kBlack = 0;
// Fills a bitmap before drawing to show which pixels were written. It is 1193046, above the words
// of the small pictures it is used with, so it matches none of them.
constexpr std::uint32_t kMarker = 0x123456;

// A picture whose every pixel is a distinct word, so a wrong sample shows.
std::uint32_t Word(std::int32_t x, std::int32_t y, std::int32_t width) {
  // Numbers the cells row by row from 1: on a picture 10 wide, (4,3) gets 35. The width must be
  // that of the picture, not of the frame being read.
  return static_cast<std::uint32_t>(y * width + x + 1);
}

TBitmap Picture(std::int32_t w, std::int32_t h, TPixelFormat format = pf24bit) {
  TBitmap b(w, h, format);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) b.SetPixel(x, y, Word(x, y, w));
  return b;
}

// Reads one cell of a row-by-row plane. There is no range check, so x and y must lie inside the
// picture. The cast makes the index arithmetic unsigned and as wide as size_t.
std::int32_t At(const TPondrel& p, TPlane plane, std::int32_t x, std::int32_t y) {
  return p.Plane(plane)[static_cast<std::size_t>(y) * p.Width() + x];
}

bool AllZero(const TPondrel& p, TPlane plane) {
  for (std::int32_t v : p.Plane(plane))
    if (v != 0) return false;
  return true;
}

TEST(ConstructionTest, DemoSizedPicture) {
  const TBitmap picture = Picture(435, 503);
  const TPondrel p(picture);
  EXPECT_EQ(p.Width(), 435);
  EXPECT_EQ(p.Height(), 503);
  // The strength before any SetPuissance call. PuissanceTest relies on this 500 as well.
  EXPECT_EQ(p.Puissance(), 500);
  EXPECT_EQ(p.CurrentHeightPlane(), 0);
  EXPECT_EQ(p.SpritePlaces(), Srccailloux);

  // Four planes back to back in one block: 875,220 cells.
  const std::size_t n = p.Plane(SourcePlane).size();
  // 435 * 503 is 218,805 cells a plane, and four of those make 875,220.
  EXPECT_EQ(4 * n, 875'220u);
  for (TPlane plane : {OutputPlane, HeightPlaneA, HeightPlaneB}) {
    // A plane's enum value is also its position in the block, so reordering the enumerators would
    // move the planes.
    EXPECT_EQ(p.Plane(plane).data(), p.Plane(SourcePlane).data() + plane * n);
    EXPECT_TRUE(AllZero(p, plane)) << int{plane};
  }
  // Strides of 17 and 13 sample the picture without checking all 218,805 cells.
  for (std::int32_t y = 0; y < 503; y += 17)
    for (std::int32_t x = 0; x < 435; x += 13)
      ASSERT_EQ(static_cast<std::uint32_t>(At(p, SourcePlane, x, y)), Word(x, y, 435));
}

TEST(ConstructionTest, KeepsItsOwnCopyOfThePicture) {
  TBitmap picture(4, 4, pf32bit);
  picture.SetPixel(1, 1, 0xAB123456u);
  TPondrel p(picture);
  // Changes the caller's bitmap after construction; the engine must still hold the old word. The
  // top byte, 0xAB, shows that nothing is masked to 24 bits.
  picture.SetPixel(1, 1, 0);
  EXPECT_EQ(static_cast<std::uint32_t>(At(p, SourcePlane, 1, 1)), 0xAB123456u)
      << "a 32-bit picture keeps its whole word";
}

// The rows share one engine and depend on their order. A refused value leaves the last accepted
// one in place instead of being clamped: 200 and 5000 keep the initial 500, and after 800 is
// stored, 7000 keeps 800 rather than becoming 4999.
TEST(PuissanceTest, OnlyValuesStrictlyBetween200And5000AreStored) {
  TPondrel p(Picture(3, 3));
  const struct {
    std::int32_t value, stored;
  } cases[] = {{200, 500},  {5000, 500}, {201, 201}, {4999, 4999},   {800, 800},
               {7000, 800}, {0, 800},    {-1, 800},  {INT_MIN, 800}, {INT_MAX, 800}};
  for (const auto& c : cases) {
    p.SetPuissance(c.value);
    EXPECT_EQ(p.Puissance(), c.stored) << "after SetPuissance(" << c.value << ")";
  }
}

TEST(DropTest, StampsAPlusIntoPlaneA) {
  TPondrel p(Picture(10, 8));
  // The arms get half the strength, rounded down, so 800 and 801 both give 400 while the centre
  // keeps the full value. The second drop lands on the first with no reset between, which works
  // because a drop overwrites.
  for (std::int32_t strength : {800, 801}) {
    p.SetPuissance(strength);
    p.Drop(4, 3);
    EXPECT_EQ(At(p, HeightPlaneA, 4, 3), strength);
    // Only the first pair names its type; the braces after it follow from that.
    for (auto [x, y] : {std::pair{5, 3}, {3, 3}, {4, 4}, {4, 2}})
      EXPECT_EQ(At(p, HeightPlaneA, x, y), 400);
    EXPECT_EQ(At(p, HeightPlaneA, 5, 4), 0) << "diagonals stay dry";
    EXPECT_TRUE(AllZero(p, HeightPlaneB));
  }
}

TEST(DropTest, ReplacesRatherThanAdds) {
  TPondrel p(Picture(10, 8));
  p.SetPuissance(800);
  p.Drop(4, 3);
  // A copy is needed, since Plane gives a view of cells that the next drop writes.
  const std::vector<std::int32_t> once(p.Plane(HeightPlaneA).begin(), p.Plane(HeightPlaneA).end());
  p.Drop(4, 3);
  EXPECT_EQ(std::vector<std::int32_t>(p.Plane(HeightPlaneA).begin(), p.Plane(HeightPlaneA).end()),
            once);
  p.SetPuissance(300);
  // The new centre replaces an arm of 400 with 300, and the new arm replaces the old centre of 800
  // with 150. The later drop wins even where it is lower.
  p.Drop(5, 3);  // overlaps the first drop's arm and centre
  EXPECT_EQ(At(p, HeightPlaneA, 5, 3), 300);
  EXPECT_EQ(At(p, HeightPlaneA, 4, 3), 150);
}

// Inner cells run from 1 to width - 2 and from 1 to height - 2, so on 10 x 8 that is x from 1 to 8
// and y from 1 to 6. A centre on the border would put an arm outside the plane.
TEST(DropTest, TakenOnlyWhenTheCentreIsAnInnerCell) {
  // The last inner row and column take drops too; on a 3 x 3 picture the one
  // inner cell does, and all four arms land on the border.
  const struct {
    std::int32_t w, h, x, y;
    bool taken;
  } cases[] = {
      {10, 8, 1, 1, true},
      {10, 8, 8, 1, true},
      {10, 8, 1, 6, true},
      {10, 8, 8, 6, true},
      {3, 3, 1, 1, true},
      {10, 8, 0, 3, false},
      {10, 8, 9, 3, false},
      {10, 8, 3, 0, false},
      {10, 8, 3, 7, false},
      {10, 8, -1, 3, false},
      {10, 8, 3, -1, false},
      {10, 8, 10, 3, false},
      {10, 8, 3, 8, false},
      {10, 8, 0, 0, false},
      {10, 8, 9, 7, false},
      {10, 8, INT_MIN, 3, false},
      {10, 8, 3, INT_MIN, false},
      {10, 8, INT_MAX, 3, false},
      {10, 8, 3, INT_MAX, false},
      {10, 8, INT_MIN, INT_MIN, false},
      {10, 8, INT_MAX, INT_MAX, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.w << " x " << c.h << ", Drop(" << c.x << ", " << c.y << ")");
    TPondrel p(Picture(c.w, c.h));
    p.SetPuissance(800);
    p.Drop(c.x, c.y);
    // A refused drop must leave the whole plane dry, with no partial stamp. Leaving here also
    // keeps the arm coordinates below from being formed, where INT_MAX + 1 would overflow.
    if (!c.taken) {
      EXPECT_TRUE(AllZero(p, HeightPlaneA));
      continue;
    }
    EXPECT_EQ(At(p, HeightPlaneA, c.x, c.y), 800);
    for (auto [x, y] : {std::pair{c.x + 1, c.y}, {c.x - 1, c.y}, {c.x, c.y + 1}, {c.x, c.y - 1}})
      EXPECT_EQ(At(p, HeightPlaneA, x, y), 400);
  }
}

// The frame cases below are wide enough for every kernel: the fast kernels
// leave to Plain the pictures of fewer than 6, 10 or 18 columns.
class FrameTest : public TKernelTest {};

TEST_P(FrameTest, ADropNextToTheEdgeWetsTheBorder) {
  TPondrel p(Picture(20, 8));
  p.SetKernel(GetParam());
  p.SetPuissance(800);
  p.Drop(1, 1);
  // Only the centre has to be an inner cell, so these two arms may lie on the border.
  EXPECT_EQ(At(p, HeightPlaneA, 0, 1), 400);
  EXPECT_EQ(At(p, HeightPlaneA, 1, 0), 400);
  TBitmap frame(20, 8);
  p.DrawImage(frame);  // A -> B: border cells are read as neighbours
  EXPECT_EQ(At(p, HeightPlaneB, 1, 1), 400) << "four arms of 400 around (1,1), over 4";
  EXPECT_EQ(At(p, HeightPlaneB, 0, 1), 0) << "the step never writes the border";
  // This step writes plane A, whose border still holds the arms from the drop. They stay because a
  // step writes inner cells only.
  p.DrawImage(frame);  // B -> A
  EXPECT_EQ(At(p, HeightPlaneA, 0, 1), 400) << "nor does a later step";
  EXPECT_EQ(At(p, HeightPlaneA, 1, 0), 400);
}

// One drop on a calm field, then one frame: the ring pattern and the
// refraction it causes.
class SingleDropTest : public TKernelTest {
 protected:
  // Large enough that no expected shift is clamped: the furthest samples are at column 176 of 200
  // and row 166 of 190, and the leftmost is at column 25.
  static constexpr std::int32_t W = 200, H = 190, X = 100, Y = 90;
  void SetUp() override {
    TKernelTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so without this
    // test the engine would go on to draw with a kernel that was meant to be skipped.
    if (IsSkipped() || HasFatalFailure()) return;
    p.SetKernel(GetParam());
    p.SetPuissance(800);
    p.Drop(X, Y);
    p.DrawImage(frame);
  }
  std::uint32_t Out(std::int32_t x, std::int32_t y) const { return frame.Pixel(x, y); }
  std::uint32_t Src(std::int32_t x, std::int32_t y) const { return Word(x, y, W); }

  // Members are built in the order declared, so the picture must stay ahead of the engine that is
  // constructed from it.
  TBitmap picture = Picture(W, H);
  TPondrel p{picture};
  TBitmap frame{W, H};
};

TEST_P(SingleDropTest, SpreadsAsA3x3BlockWithItsSides) {
  for (std::int32_t y = 0; y < H; ++y)
    for (std::int32_t x = 0; x < W; ++x) {
      const std::int32_t dx = x - X < 0 ? X - x : x - X;
      const std::int32_t dy = y - Y < 0 ? Y - y : y - Y;
      // These heights fit a quarter of the sum of the eight cells around. The cell right of the
      // centre sees 800 and two arms of 400, and 1600 / 4 is 400. A cell two to the right sees one
      // arm, and 400 / 4 is 100.
      const std::int32_t expected = dx <= 1 && dy <= 1                             ? 400
                                    : (dx <= 1 && dy == 2) || (dy <= 1 && dx == 2) ? 100
                                                                                   : 0;
      ASSERT_EQ(At(p, HeightPlaneB, x, y), expected) << x << "," << y;
    }
  EXPECT_EQ(p.CurrentHeightPlane(), 1);
}

// A pixel samples the picture moved by a quarter of the height difference: x by the cell's height
// less the one below, y by its height less the one to the right. One below the centre the heights
// are 400 over 100, so x moves by 300 / 4 = 75, while the right neighbour is also 400 and y stays.
TEST_P(SingleDropTest, RefractsBySlopesTowardBelowAndRight) {
  EXPECT_EQ(Out(X, Y), Src(X, Y));
  EXPECT_EQ(Out(X, Y + 1), Src(X + 75, Y + 1)) << "x shift from the cell below";
  EXPECT_EQ(Out(X + 1, Y + 1), Src(X + 76, Y + 76)) << "y shift from the cell to the right";
  EXPECT_EQ(Out(X, Y - 2), Src(X - 75, Y - 2));
  // Differences of 100 - 0 move by 25; of 0 - 100 by -25 (truncating).
  EXPECT_EQ(Out(X, Y + 2), Src(X + 25, Y + 2));
  EXPECT_EQ(Out(X, Y - 3), Src(X - 25, Y - 3));
  EXPECT_EQ(Out(X + 5, Y + 5), Src(X + 5, Y + 5)) << "calm water does not bend";
}

class RefractionTest : public TKernelTest {};

TEST_P(RefractionTest, TruncatesTowardZeroNotDown) {
  // Puissance 201 gives arms of 100 and, after one step, cells whose
  // differences are not multiples of 4: the shifts must truncate toward zero.
  TPondrel p(Picture(40, 40));
  p.SetKernel(GetParam());
  p.SetPuissance(201);
  p.Drop(20, 20);
  TBitmap frame(40, 40);
  p.DrawImage(frame);
  // Recomputes each inner pixel from the heights the engine left in plane B. At 40 x 40 the
  // largest shift, 18, stays inside the picture, so the formula needs no clamp. C++ integer
  // division truncates toward zero, where an arithmetic right shift would round down.
  for (std::int32_t y = 1; y < 39; ++y)
    for (std::int32_t x = 1; x < 39; ++x) {
      const std::int32_t h = At(p, HeightPlaneB, x, y);
      const std::int32_t dx = (h - At(p, HeightPlaneB, x, y + 1)) / 4;
      const std::int32_t dy = (h - At(p, HeightPlaneB, x + 1, y)) / 4;
      ASSERT_EQ(frame.Pixel(x, y), Word(x + dx, y + dy, 40)) << x << "," << y;
    }
  // (20,18) holds 25 over 100 below it: -75/4 moves by -18, not -19.
  EXPECT_EQ(At(p, HeightPlaneB, 20, 18), 25);
  EXPECT_EQ(At(p, HeightPlaneB, 20, 19), 100);
  EXPECT_EQ(frame.Pixel(20, 18), Word(2, 18, 40));
}

// A sample past an edge takes the nearest edge row or column: at (15,16) the shift leads to column
// 90, which becomes 29, and at (15,13) to column -60, which becomes 0. The picture's own edge
// pixels can be sampled, though the frame's border is black.
TEST_P(RefractionTest, ShiftsAreClampedAtAllFourSides) {
  // A 30 x 30 picture is too small for the drop's shifts of 75.
  TPondrel p(Picture(30, 30));
  p.SetKernel(GetParam());
  p.SetPuissance(800);
  p.Drop(15, 15);
  TBitmap frame(30, 30);
  p.DrawImage(frame);
  EXPECT_EQ(frame.Pixel(15, 16), Word(29, 16, 30)) << "right";
  EXPECT_EQ(frame.Pixel(15, 13), Word(0, 13, 30)) << "left";
  EXPECT_EQ(frame.Pixel(16, 15), Word(16, 29, 30)) << "bottom";
  EXPECT_EQ(frame.Pixel(13, 15), Word(13, 0, 30)) << "top";
}

TEST_P(FrameTest, CalmWaterShowsThePictureInABlackBorder) {
  constexpr std::int32_t kW = 23, kH = 5;
  for (TPixelFormat format : {pf24bit, pf32bit}) {
    TPondrel p(Picture(kW, kH, format));
    p.SetKernel(GetParam());
    // Filled with the marker so that the black border has to be written by DrawImage and cannot be
    // left over from a fresh bitmap.
    TBitmap frame = Filled(kW, kH, format, kMarker);
    p.DrawImage(frame);
    for (std::int32_t y = 0; y < kH; ++y)
      for (std::int32_t x = 0; x < kW; ++x) {
        const bool border = x == 0 || y == 0 || x == kW - 1 || y == kH - 1;
        EXPECT_EQ(frame.Pixel(x, y), border ? kBlack : Word(x, y, kW)) << x << "," << y;
      }
  }
}

// A frame reads the current plane, writes the other and then makes that one current. The index 0
// or 1 and the plane returned by CurrentHeights must change together.
TEST_P(FrameTest, EachFrameFlipsTheCurrentPlane) {
  TPondrel p(Picture(20, 6));
  p.SetKernel(GetParam());
  TBitmap frame(20, 6);
  EXPECT_EQ(p.CurrentHeights(), HeightPlaneA);
  p.DrawImage(frame);
  EXPECT_EQ(p.CurrentHeightPlane(), 1);
  EXPECT_EQ(p.CurrentHeights(), HeightPlaneB);
  p.DrawImage(frame);
  EXPECT_EQ(p.CurrentHeightPlane(), 0);
  EXPECT_EQ(p.CurrentHeights(), HeightPlaneA);
}

// Drop stamps plane A whichever plane is current. Here B is current and flat, so the next step
// takes its neighbours from B and writes A, and the drop leaves no trace. Its arms all lie on
// inner cells; an arm on the border would remain, since steps do not write there.
TEST_P(FrameTest, ADropWhilePlaneAIsPreviousIsCancelled) {
  TPondrel p(Picture(20, 20));
  p.SetKernel(GetParam());
  TBitmap frame(20, 20);
  p.DrawImage(frame);  // now plane B is current
  p.SetPuissance(800);
  p.Drop(10, 10);
  p.DrawImage(frame);
  EXPECT_TRUE(AllZero(p, HeightPlaneA));
  EXPECT_TRUE(AllZero(p, HeightPlaneB));
}

TEST_P(FrameTest, RingsKeepSpreading) {
  TPondrel p(Picture(64, 64));
  p.SetKernel(GetParam());
  // A strong drop, because the front thins as it spreads: in the single-drop case one step already
  // takes an arm of 400 to a front of 100, and integer division would in time bring a weak front
  // to zero.
  p.SetPuissance(4000);
  p.Drop(32, 32);
  TBitmap frame(64, 64);
  for (int i = 0; i < 10; ++i) p.DrawImage(frame);
  // The drop's arms reach one cell out and each step one more: after ten
  // steps the ring is eleven cells out, and no further.
  const TPlane current = p.CurrentHeights();
  EXPECT_GT(At(p, current, 32, 21), 0);
  EXPECT_GT(At(p, current, 43, 32), 0);
  EXPECT_EQ(At(p, current, 32, 20), 0);
  EXPECT_EQ(At(p, current, 44, 32), 0);
  // Six cells above the centre, well behind the front, the slopes must still bend the picture.
  EXPECT_NE(frame.Pixel(32, 26), Word(32, 26, 64));
}

// Every kernel leaves these to Plain; each must still take them.
class TinyPictureTest : public TKernelTest {};

TEST_P(TinyPictureTest, NothingIsSteppedAndFramesAreBlack) {
  // Each size has a side of at most 2, so no cell is inner and there is nothing to step. The sizes
  // with a zero side also check that an empty picture is accepted.
  const std::pair<std::int32_t, std::int32_t> sizes[] = {
      {0, 0}, {1, 1}, {2, 2}, {1, 6}, {6, 1}, {2, 7}, {7, 2}, {0, 5}, {5, 0}, {2, 300}, {300, 2}};
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(::testing::Message() << w << " x " << h);
    TPondrel p(Picture(w, h));
    p.SetKernel(GetParam());
    p.SetPuissance(800);
    // Tries each cell and a ring one cell outside the picture; all of these drops must be refused.
    for (std::int32_t y = -1; y <= h; ++y)
      for (std::int32_t x = -1; x <= w; ++x) p.Drop(x, y);
    TBitmap frame = Filled(w, h, pf24bit, kMarker);
    p.DrawImage(frame);
    p.DrawImage(frame);
    EXPECT_EQ(p.CurrentHeightPlane(), 0);
    EXPECT_TRUE(AllZero(p, HeightPlaneA));
    EXPECT_TRUE(AllZero(p, HeightPlaneB));
    for (std::int32_t y = 0; y < h; ++y)
      for (std::int32_t x = 0; x < w; ++x) EXPECT_EQ(frame.Pixel(x, y), kBlack);
  }
}

// A TEST_P suite runs only once it is instantiated, so a new per-kernel fixture needs its own line
// here.
PONDREL_PER_KERNEL(FrameTest);
PONDREL_PER_KERNEL(SingleDropTest);
PONDREL_PER_KERNEL(RefractionTest);
PONDREL_PER_KERNEL(TinyPictureTest);

// The size and format of the bitmap drawn into, not of the engine. The format comes last with a
// default so that most rows can give just the size.
struct MismatchCase {
  std::int32_t w, h;
  TPixelFormat format = pf24bit;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so it must stay
// in the same namespace as MismatchCase.
void PrintTo(const MismatchCase& c, std::ostream* os) {
  *os << c.w << " x " << c.h << (c.format == pf32bit ? ", pf32bit" : "");
}

// The parameter pairs a kernel with a bitmap case, so this fixture cannot build on TKernelTest,
// whose parameter is the kernel alone. std::get by type works because the two types differ.
class MismatchedBitmapTest : public ::testing::TestWithParam<std::tuple<TKernel, MismatchCase>> {
 protected:
  void SetUp() override { testing::SkipUnlessRuns(std::get<TKernel>(GetParam())); }
};

// An engine of 21 x 7 drawing into a bitmap of another size writes the
// overlap and leaves the rest of the bitmap as it was.
TEST_P(MismatchedBitmapTest, WritesTheOverlapOnly) {
  constexpr std::int32_t kW = 21, kH = 7;
  const auto [kernel, size] = GetParam();
  const auto [w, h, format] = size;
  TPondrel p(Picture(kW, kH));
  p.SetKernel(kernel);
  TBitmap frame = Filled(w, h, format, kMarker);
  p.DrawImage(frame);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      // The black border belongs to the engine's 21 x 7, not to the bitmap. In a bitmap 27 wide,
      // column 20 is black and column 21 keeps the marker; in one 4 wide, the last column shows
      // the picture, with (3,3) holding 67.
      std::uint32_t expected = kMarker;
      if (x < kW && y < kH)
        expected = (x == 0 || y == 0 || x == kW - 1 || y == kH - 1) ? kBlack : Word(x, y, kW);
      ASSERT_EQ(frame.Pixel(x, y), expected) << x << "," << y;
    }
}

// Runs each built kernel against bitmaps that are narrower, shorter, wider, taller, a mix of
// these, or empty.
INSTANTIATE_TEST_SUITE_P(
    , MismatchedBitmapTest,
    ::testing::Combine(::testing::ValuesIn(testing::BuiltKernels()),
                       ::testing::Values(MismatchCase{4, 7}, MismatchCase{21, 3},
                                         MismatchCase{27, 7}, MismatchCase{21, 12},
                                         MismatchCase{3, 20}, MismatchCase{32, 2},
                                         MismatchCase{0, 0}, MismatchCase{1, 1}, MismatchCase{4, 3},
                                         MismatchCase{27, 12}, MismatchCase{4, 12, pf32bit},
                                         MismatchCase{27, 3, pf32bit}, MismatchCase{0, 7, pf32bit},
                                         MismatchCase{0, 7}, MismatchCase{21, 0, pf32bit})),
    [](const auto& info) {
      // Test names must be unique and hold only letters, digits and underscores. The format suffix
      // keeps the two 0 x 7 cases apart.
      const MismatchCase& size = std::get<MismatchCase>(info.param);
      return std::string(KernelName(std::get<TKernel>(info.param))) + "_" + std::to_string(size.w) +
             "x" + std::to_string(size.h) + (size.format == pf32bit ? "_pf32bit" : "");
    });

}  // namespace
}  // namespace pondrel
