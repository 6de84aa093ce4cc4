// The main window laid out around its picture, the built-in one or any other,
// with no display.
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "demo/demo_rain.h"
#include "demo/main_window.h"
#include "engine/testing/test_pictures.h"
#include "picture/builtin_picture.h"
#include "tests/recording_binding.h"

namespace pondrel {
namespace {

using testing::BorderIsBlack;
using testing::SameBitmap;
using testing::TestPicture;

// A window made with the built-in picture (no picture given) or around one.
struct TWindowCase {
  const char* what;
  std::optional<TBitmap> picture;  // none: TForm1's built-in picture
  std::uint32_t seed;
  std::int32_t client_width, client_height;

  std::unique_ptr<TForm1> Make() const {
    return picture ? std::make_unique<TForm1>(*picture, seed) : std::make_unique<TForm1>(seed);
  }
  TBitmap Picture() const { return picture ? *picture : BuiltinPicture(); }
};

std::vector<TWindowCase> Windows() {
  return {
      {"the built-in picture", std::nullopt, 20240611, 450, 518},
      {"the built-in picture given as a file", BuiltinPicture(), 5, 450, 518},
      {"a 435 x 503 file", TestPicture(435, 503), 5, 450, 518},
      {"1 x 1", TestPicture(1, 1), 1, 16, 16},
      {"2 x 3", TestPicture(2, 3), 1, 17, 18},
      {"64 x 40", TestPicture(64, 40), 1, 79, 55},
      {"40 x 300", TestPicture(40, 300), 1, 55, 315},
      {"1000 x 20", TestPicture(1000, 20), 1, 1015, 35},
      // Wider and shorter than the built-in picture, so drops placed for its
      // size would miss.
      {"600 x 80", TestPicture(600, 80), 99, 615, 95},
  };
}

TEST(MainWindowPictureTest, TheLayoutFollowsThePicture) {
  for (const TWindowCase& c : Windows()) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<TForm1> made = c.Make();
    TForm1& form = *made;
    const TBitmap picture = c.Picture();
    EXPECT_EQ(form.Caption, "Use Pondrel by Quenwick");
    EXPECT_EQ(form.ClientWidth, c.client_width);
    EXPECT_EQ(form.ClientHeight, c.client_height);
    EXPECT_EQ(form.Color, 0xF0F0F0u);
    EXPECT_FALSE(form.DoubleBuffered);
    EXPECT_EQ(form.Images(), std::vector<TImage*>{&form.Image1});
    EXPECT_EQ(form.Image1.Left, 7);
    EXPECT_EQ(form.Image1.Top, 7);
    EXPECT_EQ(form.Image1.Width, picture.Width() + 1);
    EXPECT_EQ(form.Image1.Height, picture.Height() + 1);
    EXPECT_EQ(form.Timer1.Interval(), 10u);
    EXPECT_FALSE(form.Timer1.Enabled());
    EXPECT_EQ(form.Pondrel, nullptr);

    const TBitmap& bitmap = form.Image1.Picture.Bitmap;
    EXPECT_EQ(bitmap.PixelFormat(), pf24bit);
    EXPECT_TRUE(SameBitmap(bitmap, picture));
    if (!c.picture) {
      ASSERT_EQ(bitmap.Width(), 435);
      ASSERT_EQ(bitmap.Height(), 503);
      EXPECT_EQ(
          testing::PixelBytes(bitmap, TChannelLayout::Bgr),
          std::vector<std::uint8_t>(std::begin(kBuiltinPictureBgr), std::end(kBuiltinPictureBgr)));
    }

    form.DoCreate();
    ASSERT_NE(form.Pondrel, nullptr);
    EXPECT_EQ(form.Pondrel->Width(), picture.Width());
    EXPECT_EQ(form.Pondrel->Height(), picture.Height());
    EXPECT_EQ(form.Pondrel->Puissance(), 800);
  }
}

// Each tick drops at the rain's next point of the picture, draws one frame
// and shows it; presses drop over the whole picture and not beside it.
TEST(MainWindowPictureTest, TicksAndTheMouseDropOverTheWholePicture) {
  for (const TWindowCase& c : Windows()) {
    SCOPED_TRACE(c.what);
    const std::unique_ptr<TForm1> made = c.Make();
    TForm1& form = *made;
    const std::int32_t w = form.Image1.Picture.Bitmap.Width();
    const std::int32_t h = form.Image1.Picture.Bitmap.Height();
    bool frame_ready_when_shown = true;
    testing::TRecordingBinding binding(form, [&] {
      frame_ready_when_shown = frame_ready_when_shown && BorderIsBlack(form.Image1.Picture.Bitmap);
    });
    form.DoCreate();

    // The same picture, drops and frames, by hand.
    TBitmap expected = c.Picture();
    TPondrel reference(expected);
    reference.SetPuissance(800);
    TDemoRain rain(c.seed);
    for (int tick = 1; tick <= 40; ++tick) {
      const auto [x, y] = rain.Next(w, h);
      form.Timer1Timer();
      reference.Drop(x, y);
      reference.DrawImage(expected);
      ASSERT_TRUE(std::equal(form.Pondrel->Plane(HeightPlaneA).begin(),
                             form.Pondrel->Plane(HeightPlaneA).end(),
                             reference.Plane(HeightPlaneA).begin()))
          << "tick " << tick << ": the drop should be at (" << x << ", " << y << ")";
      ASSERT_TRUE(SameBitmap(form.Image1.Picture.Bitmap, expected)) << "tick " << tick;
      ASSERT_EQ(binding.repaints, tick);
    }
    EXPECT_TRUE(frame_ready_when_shown);
    if (w > 2 && h > 2) {
      EXPECT_FALSE(SameBitmap(form.Image1.Picture.Bitmap, c.Picture()));
    }

    if (w < 12 || h < 3) continue;  // no inner pixel 10 from the right edge
    // A press far right on the picture lands; one on the strip beside it is
    // on the control but off the picture, and drops nothing.
    const auto a_at = [&](std::int32_t x, std::int32_t y) {
      return form.Pondrel->Plane(HeightPlaneA)[static_cast<std::size_t>(y) * w + x];
    };
    form.MouseDown(mbLeft, ssLeft, 7 + w - 10, 7 + h / 2);
    form.MouseUp(0);
    EXPECT_EQ(a_at(w - 10, h / 2), 800);
    const std::vector<std::int32_t> before(form.Pondrel->Plane(HeightPlaneA).begin(),
                                           form.Pondrel->Plane(HeightPlaneA).end());
    form.MouseDown(mbLeft, ssLeft, 7 + w, 7 + h / 2);
    form.MouseUp(0);
    EXPECT_TRUE(
        std::equal(before.begin(), before.end(), form.Pondrel->Plane(HeightPlaneA).begin()));
  }
}

TEST(MainWindowPictureTest, AnEmptyPictureIsRefused) {
  EXPECT_THROW(TForm1(TBitmap(), 1), std::invalid_argument);
  EXPECT_THROW(TForm1(TBitmap(0, 5), 1), std::invalid_argument);
}

}  // namespace
}  // namespace pondrel
