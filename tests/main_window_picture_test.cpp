// The main window laid out around a picture of the user's, with no display.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "picture/builtin_picture.h"
#include "demo/main_window.h"
#include "tests/test_files.h"

namespace pondrel {
namespace {

using testing::TestPicture;

bool SameBitmap(const TBitmap& a, const TBitmap& b) {
  return a.Width() == b.Width() && a.Height() == b.Height() &&
         std::memcmp(a.Bits(), b.Bits(), a.BytesPerRow() * static_cast<std::size_t>(a.Height())) ==
             0;
}

TEST(MainWindowPictureTest, TheLayoutFollowsThePictureSize) {
  for (auto [w, h] : {std::pair{1, 1}, {2, 3}, {64, 40}, {40, 300}, {1000, 20}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    TForm1 form(TestPicture(w, h), 1);
    EXPECT_EQ(form.Caption, "Use Pondrel by Quenwick");
    EXPECT_EQ(form.ClientWidth, w + 15);
    EXPECT_EQ(form.ClientHeight, h + 15);
    EXPECT_EQ(form.Image1.Left, 7);
    EXPECT_EQ(form.Image1.Top, 7);
    EXPECT_EQ(form.Image1.Width, w + 1);
    EXPECT_EQ(form.Image1.Height, h + 1);
    EXPECT_TRUE(SameBitmap(form.Image1.Picture.Bitmap, TestPicture(w, h)));
    EXPECT_EQ(form.Timer1.Interval(), 10u);
    EXPECT_FALSE(form.Timer1.Enabled());
    form.DoCreate();
    ASSERT_NE(form.Pondrel, nullptr);
    EXPECT_EQ(form.Pondrel->Width(), w);
    EXPECT_EQ(form.Pondrel->Height(), h);
    EXPECT_EQ(form.Pondrel->Puissance(), 800);
  }
}

TEST(MainWindowPictureTest, TheBuiltInPictureGivesTheBuiltInLayout) {
  const TForm1 builtin(5);
  const TForm1 same(BuiltinPicture(), 5);
  EXPECT_EQ(same.ClientWidth, 450);
  EXPECT_EQ(same.ClientHeight, 518);
  EXPECT_EQ(same.Image1.Width, builtin.Image1.Width);
  EXPECT_EQ(same.Image1.Height, builtin.Image1.Height);
  EXPECT_TRUE(SameBitmap(same.Image1.Picture.Bitmap, builtin.Image1.Picture.Bitmap));
}

TEST(MainWindowPictureTest, TicksAndTheMouseDropOverTheWholePicture) {
  // Wider and shorter than the built-in picture, so drops placed for its
  // size would miss.
  const std::int32_t w = 600, h = 80;
  TForm1 form(TestPicture(w, h), 99);
  form.DoCreate();

  TBitmap expected = TestPicture(w, h);
  TPondrel reference(expected);
  reference.SetPuissance(800);
  std::mt19937 random(99);
  for (int tick = 1; tick <= 40; ++tick) {
    const std::int32_t y = std::uniform_int_distribution<std::int32_t>(0, h - 1)(random);
    const std::int32_t x = std::uniform_int_distribution<std::int32_t>(0, w - 1)(random);
    form.Timer1Timer();
    reference.Drop(x, y);
    reference.DrawImage(expected);
    ASSERT_TRUE(std::equal(form.Pondrel->Plane(HeightPlaneA).begin(),
                           form.Pondrel->Plane(HeightPlaneA).end(),
                           reference.Plane(HeightPlaneA).begin()))
        << "tick " << tick << ": the drop should be at (" << x << ", " << y << ")";
    ASSERT_TRUE(SameBitmap(form.Image1.Picture.Bitmap, expected)) << "tick " << tick;
  }

  // A press far right on the picture lands; one on the strip beside it is
  // on the control but off the picture, and drops nothing.
  const auto a_at = [&](std::int32_t x, std::int32_t y) {
    return form.Pondrel->Plane(HeightPlaneA)[static_cast<std::size_t>(y) * w + x];
  };
  form.MouseDown(mbLeft, ssLeft, 7 + 590, 7 + 40);
  form.MouseUp(0);
  EXPECT_EQ(a_at(590, 40), 800);
  const std::vector<std::int32_t> before(form.Pondrel->Plane(HeightPlaneA).begin(),
                                         form.Pondrel->Plane(HeightPlaneA).end());
  form.MouseDown(mbLeft, ssLeft, 7 + w, 7 + 40);
  form.MouseUp(0);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), form.Pondrel->Plane(HeightPlaneA).begin()));
}

TEST(MainWindowPictureTest, AnEmptyPictureIsRefused) {
  EXPECT_THROW(TForm1(TBitmap(), 1), std::invalid_argument);
  EXPECT_THROW(TForm1(TBitmap(0, 5), 1), std::invalid_argument);
}

}  // namespace
}  // namespace pondrel
