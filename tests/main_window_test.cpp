/*
 * Drives TForm1 with no display: a form is made from a seed, DoCreate builds the engine from the
 * picture in Image1, and ticks or mouse calls are then made by hand. Results are read from the
 * engine's planes and the bitmap, or compared with a second engine given the same drops. The
 * built-in picture is 435 x 503 and starts 7 pixels in from the window's left and top, so client
 * point (x, y) is picture point (x - 7, y - 7).
 */
#include "demo/main_window.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "engine/testing/test_pictures.h"
#include "picture/builtin_picture.h"
#include "tests/recording_binding.h"

namespace pondrel {
namespace {

using testing::BorderIsBlack;

constexpr std::uint32_t kSeed = 20240611;

// Copied into a vector so that gtest can compare a whole plane at once and print it on a mismatch.
std::vector<std::int32_t> PlaneCopy(const TPondrel& engine, TPlane plane) {
  return {engine.Plane(plane).begin(), engine.Plane(plane).end()};
}

TEST(MainWindowTest, TheBuiltInPictureIsFullOfDetailAndColour) {
  const TBitmap picture = BuiltinPicture();
  std::set<std::uint32_t> colours;
  std::int64_t edges = 0;  // neighbours across which some channel jumps by 64 or more
  for (std::int32_t y = 0; y < picture.Height(); ++y) {
    for (std::int32_t x = 0; x < picture.Width(); ++x) {
      const std::uint32_t p = picture.Pixel(x, y);
      colours.insert(p);
      // The last column has no right neighbour, so a row gives 434 pairs, not 435.
      if (x + 1 < picture.Width()) {
        const std::uint32_t q = picture.Pixel(x + 1, y);
        for (int shift : {0, 8, 16}) {
          // Signed, since either difference may be negative; in unsigned arithmetic it would wrap
          // to a huge number and count as an edge.
          const int a = static_cast<int>((p >> shift) & 0xFF),
                    b = static_cast<int>((q >> shift) & 0xFF);
          if (a - b >= 64 || b - a >= 64) {
            ++edges;
            // One jump is enough: a pair counts once even when all three channels jump.
            break;
          }
        }
      }
    }
  }
  EXPECT_GT(colours.size(), 5000u);
  EXPECT_GT(edges, 20000) << "of " << 434 * 503 << " neighbour pairs";
}

// That the timer starts only after the engine is built is checked where
// allocations can be made to fail (allocation_failure_test.cpp).
TEST(MainWindowTest, FormCreateBuildsTheEngineFromTheImageAndStartsTheTimer) {
  TForm1 form(kSeed);
  form.DoCreate();
  EXPECT_TRUE(form.DoubleBuffered);
  // Fatal on failure, as the lines below dereference the pointer.
  ASSERT_NE(form.Pondrel, nullptr);
  EXPECT_EQ(form.Pondrel->Puissance(), 800);
  EXPECT_TRUE(form.Timer1.Enabled());
  EXPECT_EQ(form.Timer1.Interval(), 10u);

  const TBitmap& bitmap = form.Image1.Picture.Bitmap;
  // The loop below indexes rows with 435, so at another size it would compare the wrong pixels or
  // read past the plane.
  ASSERT_EQ(form.Pondrel->Width(), 435);
  ASSERT_EQ(form.Pondrel->Height(), 503);
  const auto source = form.Pondrel->Plane(SourcePlane);
  for (std::int32_t y = 0; y < 503; ++y)
    for (std::int32_t x = 0; x < 435; ++x)
      ASSERT_EQ(static_cast<std::uint32_t>(source[static_cast<std::size_t>(y) * 435 + x]),
                bitmap.Pixel(x, y))
          << "(" << x << ", " << y << ")";
  // DoCreate draws no frame; the first one drawn would make this 1.
  EXPECT_EQ(form.Pondrel->CurrentHeightPlane(), 0);
  for (TPlane plane : {HeightPlaneA, HeightPlaneB})
    EXPECT_EQ(PlaneCopy(*form.Pondrel, plane), std::vector<std::int32_t>(435 * 503, 0));
}

TEST(MainWindowTest, ATickOnThePicturesEdgeDropsNothingButStillDrawsTheFirstFrame) {
  // A seed whose first point lies on the outermost rows or columns.
  std::uint32_t seed = 1;
  // A fresh TDemoRain with the same seed gives the point that the form's first tick will use. The
  // edge holds 1872 of the 218,805 points, so evenly spread points would hit it about once in 117
  // seeds.
  for (;; ++seed) {
    const auto [x, y] = TDemoRain(seed).Next(435, 503);
    if (x == 0 || x == 434 || y == 0 || y == 502) break;
  }
  TForm1 form(seed);
  // In place before the tick, or its repaint would go uncounted.
  testing::TRecordingBinding binding(form);
  form.DoCreate();
  form.Timer1Timer();
  EXPECT_EQ(PlaneCopy(*form.Pondrel, HeightPlaneA), std::vector<std::int32_t>(435 * 503, 0))
      << "seed " << seed;
  EXPECT_EQ(form.Pondrel->CurrentHeightPlane(), 1);
  EXPECT_EQ(binding.repaints, 1);
  const TBitmap& frame = form.Image1.Picture.Bitmap;
  EXPECT_TRUE(BorderIsBlack(frame));
  EXPECT_EQ(frame.Pixel(200, 250), BuiltinPicture().Pixel(200, 250))
      << "calm water shows the picture";
}

// Mouse input as the window binding delivers it, in client coordinates.
TEST(MainWindowTest, PressesAndMovesDropWhereThePointerIsOnThePictureAndNowhereElse) {
  // The steps share one form, so their order matters: after a press on the picture the drags drop
  // wherever they cross its inner pixels, while after a press on the margin a drag over the
  // picture drops nothing until the button is released.
  enum Action { kMove, kPress, kDrag, kRelease };
  const struct {
    Action action;
    int x, y;  // client coordinates
    bool drops;
    const char* what;
  } steps[] = {
      {kMove, 207, 257, true, "move over the picture"},
      {kPress, 107, 307, true, "press on the picture"},
      {kDrag, 307, 17, true, "drag over the picture"},
      {kDrag, 3, 300, false, "drag onto the left margin: (-4, 293)"},
      {kDrag, -50, -50, false, "drag outside the window: negative"},
      {kDrag, 600, 300, false, "drag beyond the window"},
      {kDrag, 440, 508, true, "drag to the picture's last inner pixel (433, 501)"},
      {kRelease, 440, 508, false, "release"},
      {kMove, 442, 300, false, "move onto the strip right of the picture: x = 435"},
      {kMove, 300, 510, false, "move onto the strip below the picture: y = 503"},
      {kMove, 7, 300, false, "move onto the picture's first column"},
      {kMove, 441, 300, false, "move onto the picture's last column"},
      {kMove, 300, 7, false, "move onto the picture's first row"},
      {kMove, 300, 509, false, "move onto the picture's last row"},
      {kMove, 8, 8, true, "move onto the first inner pixel (1, 1)"},
      {kMove, 3, 3, false, "move over the top-left margin"},
      {kMove, 446, 514, false, "move over the bottom-right margin"},
      {kPress, 446, 514, false, "press on the margin"},
      {kDrag, 200, 200, false, "drag from the margin over the picture"},
      {kRelease, 200, 200, false, "release"},
      {kPress, 0, 0, false, "press on the corner of the window"},
  };

  TForm1 form(kSeed);
  form.DoCreate();
  TBitmap picture = BuiltinPicture();
  TPondrel expected(picture);
  // Must equal the strength DoCreate sets, or the heights would differ even with every drop in
  // place.
  expected.SetPuissance(800);
  for (const auto& step : steps) {
    switch (step.action) {
      case kMove:
        form.MouseMove(0, step.x, step.y);
        break;
      case kPress:
        form.MouseDown(mbLeft, ssLeft, step.x, step.y);
        break;
      case kDrag:
        form.MouseMove(ssLeft, step.x, step.y);
        break;
      case kRelease:
        form.MouseUp(0);
        break;
    }
    // Steps marked false leave the reference untouched, so a stray drop anywhere in the form's
    // plane shows as a difference.
    if (step.drops) expected.Drop(step.x - 7, step.y - 7);
    ASSERT_EQ(PlaneCopy(*form.Pondrel, HeightPlaneA), PlaneCopy(expected, HeightPlaneA))
        << step.what;
    ASSERT_EQ(form.Pondrel->CurrentHeightPlane(), 0) << "mouse events draw no frame";
  }
}

TEST(MainWindowTest, EveryButtonDropsAndAMoveWithNoButtonLeavesATrail) {
  TForm1 form(kSeed);
  form.DoCreate();
  const auto height_at = [&](int x, int y) {
    return form.Pondrel->Plane(HeightPlaneA)[static_cast<std::size_t>(y) * 435 + x];
  };
  // The buttons drop at x = 20, 30, 40, 50 and 60 on row 100, so one button's drop cannot pass for
  // another's.
  int x = 20;
  for (TMouseButton button : {mbLeft, mbRight, mbMiddle, mbX1, mbX2}) {
    form.MouseDown(button, ButtonShift(button), x + 7, 107);
    form.MouseUp(0);
    EXPECT_EQ(height_at(x, 100), 800) << "button " << int{button};
    x += 10;
  }
  // These moves run from x = 40 to 330 on row 300, well away from the buttons' row.
  for (int step = 0; step < 30; ++step) form.MouseMove(0, 7 + 40 + 10 * step, 7 + 300);
  for (int step = 0; step < 30; ++step) EXPECT_EQ(height_at(40 + 10 * step, 300), 800) << step;
}

TEST(MainWindowTest, CloseStopsTheTimerAndFreesTheEngineAndThenNothingReachesIt) {
  TForm1 form(kSeed);
  form.DoCreate();
  form.NextTick(0);
  // Left without a release, so the window closes in the middle of a drag and the ssLeft move below
  // comes as its continuation.
  form.MouseDown(mbLeft, ssLeft, 100, 100);
  form.Close();
  EXPECT_FALSE(form.Timer1.Enabled());
  EXPECT_EQ(form.Pondrel, nullptr);
  // With the engine gone, any of these reaching a handler would crash.
  form.FireDueTimers(1'000'000);
  form.MouseMove(ssLeft, 100, 100);
  form.MouseDown(mbLeft, ssLeft, 100, 100);
  form.MouseUp(0);
  form.MouseMove(0, 100, 100);
  // No next tick is due, however late the time given.
  EXPECT_EQ(form.NextTick(1'000'000), std::nullopt);
}

}  // namespace
}  // namespace pondrel
