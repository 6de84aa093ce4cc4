// pondrel-demo's command line, and the main form it makes of it, through the
// window model with no display.
#include "demo/demo_options.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/testing/test_pictures.h"
#include "picture/builtin_picture.h"

namespace pondrel {
namespace {

// Takes a vector so that the tests can write a command line as a brace list. The vector holds
// views only: the characters stay the caller's and must live until the call returns.
TDemoOptions Parse(std::vector<std::string_view> args) { return ParseDemoOptions(args); }

// Labels a failing row by its command line: each argument is followed by a space, so {"--seed",
// "7"} gives "--seed 7 " and no arguments give an empty string.
std::string Joined(const std::vector<std::string_view>& args) {
  std::string joined;
  for (std::string_view a : args) joined += std::string(a) + " ";
  return joined;
}

TEST(DemoOptionsTest, GoodCommandLines) {
  const struct {
    std::vector<std::string_view> args;
    std::optional<std::filesystem::path> picture;
    // Optional, since 0 is a seed like any other: "--seed 0" must give 0, and no --seed at all
    // must give an empty optional.
    std::optional<std::uint32_t> seed;
    bool full_size, help, version;
    // The initializer lets rows that don't care about the radius leave it out; they then expect 0,
    // the same as "--drop-radius 0".
    std::int32_t drop_radius = 0;
  } cases[] = {
      {{}, {}, {}, false, false, false},
      {{"photo.jpg"}, "photo.jpg", {}, false, false, false},
      {{"--seed", "7", "photo.jpg"}, "photo.jpg", 7u, false, false, false},
      {{"photo.jpg", "--seed=4294967295"}, "photo.jpg", 4294967295u, false, false, false},
      {{"--seed", "0", "--full-size"}, {}, 0u, true, false, false},
      {{"--seed", "3", "--seed", "9"}, {}, 9u, false, false, false},  // the last one counts
      {{"--full-size", "--", "-odd.png"}, "-odd.png", {}, true, false, false},
      {{"-"}, "-", {}, false, false, false},
      {{"-h"}, {}, {}, false, true, false},
      {{"--help"}, {}, {}, false, true, false},
      {{"--version"}, {}, {}, false, false, true},
      {{"--drop-radius", "12", "a.png"}, "a.png", {}, false, false, false, 12},
      {{"--drop-radius=64"}, {}, {}, false, false, false, 64},
      {{"--drop-radius", "5", "--drop-radius", "0"}, {}, {}, false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    const TDemoOptions o = Parse(c.args);
    EXPECT_EQ(o.picture, c.picture);
    EXPECT_EQ(o.seed, c.seed);
    EXPECT_EQ(o.full_size, c.full_size);
    EXPECT_EQ(o.help, c.help);
    EXPECT_EQ(o.version, c.version);
    EXPECT_EQ(o.drop_radius, c.drop_radius);
  }
}

TEST(DemoOptionsTest, BadCommandLinesSayWhatIsWrong) {
  const struct {
    std::vector<std::string_view> args;
    const char* message;
  } cases[] = {
      {{"--fullscreen"}, "unknown option '--fullscreen'"},
      {{"-x", "a.png"}, "unknown option '-x'"},
      {{"--full-size=no"}, "--full-size takes no value"},
      {{"--help=1"}, "--help takes no value"},
      {{"--seed"}, "--seed needs a value"},
      {{"--seed="}, "--seed must be a whole number from 0 to 4294967295, not ''"},
      {{"--seed=", "7"}, "--seed must be a whole number from 0 to 4294967295, not ''"},
      {{"--full-size=", "a.png"}, "--full-size takes no value"},
      {{"--seed", ""}, "--seed must be a whole number from 0 to 4294967295, not ''"},
      {{"--seed", "x"}, "--seed must be a whole number from 0 to 4294967295, not 'x'"},
      {{"--seed", "-1"}, "not '-1'"},
      {{"--seed", "+1"}, "not '+1'"},
      {{"--seed", " 1"}, "not ' 1'"},
      {{"--seed", "0x10"}, "not '0x10'"},
      {{"--seed", "4294967296"}, "not '4294967296'"},
      {{"--seed", "18446744073709551617"}, "not '18446744073709551617'"},
      {{"--seed", "12z"}, "not '12z'"},
      {{"--seed", "1\n2"}, "not '1'$'\\n''2'"},
      {{"a.png", "b.png"}, "one picture at most: 'a.png' and 'b.png' were given"},
      {{"--drop-radius", "65"}, "--drop-radius must be a whole number from 0 to 64, not '65'"},
      {{"--drop-radius", "-1"}, "not '-1'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Joined(c.args));
    try {
      Parse(c.args);
      // Reached only when Parse returned without throwing. The failure is recorded without leaving
      // the test, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const TUsageError& e) {
      // The row's text may stand anywhere in the message, so a row can give just its tail, such as
      // "not '-1'", once another row has spelled out the whole sentence.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// An application without a display: it makes the form and creates it, as
// TApplication does before it shows the window.
struct TStandInApplication {
  struct TArea {
    std::int32_t Width, Height;
  };
  // Roomy by default, so that pictures are shown unscaled and the form's frames can be compared
  // byte for byte with RainFrames; a test of shrinking sets a smaller area before it creates the
  // form.
  TArea area{4000, 3000};
  // Owns the form: the reference CreateForm returns is good until the application ends or
  // CreateForm is called again, which destroys the earlier form.
  std::unique_ptr<TForm> form;

  TArea UsableArea() const { return area; }
  template <class Form, class... Args>
  Form& CreateForm(Args&&... args) {
    auto made = std::make_unique<Form>(std::forward<Args>(args)...);
    // Taken before the move, which leaves `made` null; the form itself stays where it is on the
    // heap.
    Form& result = *made;
    form = std::move(made);
    result.DoCreate();
    return result;
  }
};

// The frames `ticks` ticks of the demo's rain from `seed` draw on `picture`.
std::vector<std::vector<unsigned char>> RainFrames(TBitmap picture, std::uint32_t seed, int ticks,
                                                   std::int32_t drop_radius = 0) {
  TPondrel water(picture);
  water.SetPuissance(kDemoPuissance);
  water.SetDropRadius(drop_radius);
  TDemoRain rain(seed);
  std::vector<std::vector<unsigned char>> frames;
  for (int t = 0; t < ticks; ++t) {
    // The rain has its turn before the frame is drawn, so the first frame already follows one
    // Fall. Swapping the two would shift the frames against the form's.
    rain.Fall(water);
    water.DrawImage(picture);
    // Saved at once, because the next tick draws over the same bitmap.
    frames.push_back(testing::PixelBytes(picture, TChannelLayout::Rgb));
  }
  return frames;
}

// Plays the timer by hand, with no real waiting: 6 ticks call FireDueTimers at 10, 20 and so on to
// 60. A frame is saved after each call whether or not a timer fired, so the frames line up with
// RainFrames only if the timer fires once in each step of 10. The caller must first start the
// period at 0 with NextTick(0).
std::vector<std::vector<unsigned char>> FormFrames(TForm1& form, int ticks) {
  std::vector<std::vector<unsigned char>> frames;
  for (TMillis now = 10; frames.size() < static_cast<std::size_t>(ticks); now += 10) {
    form.FireDueTimers(now);
    frames.push_back(testing::PixelBytes(form.Image1.Picture.Bitmap, TChannelLayout::Rgb));
  }
  return frames;
}

TEST(DemoOptionsTest, TheSeedGivenIsTheSeedOfTheWindowsRain) {
  constexpr int kTicks = 6;
  const TBitmap picture = testing::TestPicture(40, 30);
  // The second seed is the largest 32-bit value, which would show any narrowing between the
  // command line and the rain.
  for (const std::uint32_t seed : {7u, 4294967295u}) {
    SCOPED_TRACE(seed);
    const std::string text = std::to_string(seed);
    for (const bool own_picture : {false, true}) {
      // Made afresh for each run, so no water, rain or timer state carries over from the run
      // before.
      TStandInApplication application;
      TForm1& form = CreateMainForm(application, Parse({"--seed", text}),
                                    own_picture ? std::optional(picture) : std::nullopt);
      form.Timer1.NextTick(0);  // the timer's period starts at 0
      EXPECT_EQ(FormFrames(form, kTicks),
                RainFrames(own_picture ? picture : BuiltinPicture(), seed, kTicks))
          << (own_picture ? "own picture" : "built-in picture");
    }
  }
  // Without this difference, the comparisons above would also pass for a form that ignored its
  // seed.
  EXPECT_NE(RainFrames(picture, 7, kTicks), RainFrames(picture, 8, kTicks))
      << "the frames tell one seed from another";
}

TEST(DemoOptionsTest, TheDropRadiusGivenIsTheRadiusOfTheWindowsDrops) {
  constexpr int kTicks = 6;
  const TBitmap picture = testing::TestPicture(40, 30);
  for (const bool own_picture : {false, true}) {
    SCOPED_TRACE(own_picture ? "own picture" : "built-in picture");
    TStandInApplication application;
    TForm1& form = CreateMainForm(application, Parse({"--seed", "7", "--drop-radius", "9"}),
                                  own_picture ? std::optional(picture) : std::nullopt);
    // Checks the setting itself first, so a radius that never reached the water shows up apart
    // from a difference in the frames.
    EXPECT_EQ(form.Pondrel->DropRadius(), 9);
    form.Timer1.NextTick(0);
    EXPECT_EQ(FormFrames(form, kTicks),
              RainFrames(own_picture ? picture : BuiltinPicture(), 7, kTicks, 9));
  }
  // Both sides use seed 7, so the radius alone, 9 against the default 0, accounts for the
  // difference.
  EXPECT_NE(RainFrames(picture, 7, kTicks, 9), RainFrames(picture, 7, kTicks))
      << "the frames tell round drops from the plus";
}

TEST(DemoOptionsTest, APictureLargerThanTheScreenIsShrunkUnlessFullSize) {
  const TBitmap picture = testing::TestPicture(400, 300);
  for (const bool full_size : {false, true}) {
    TStandInApplication application;
    application.area = {220, 260};  // room for a 200 x 150 picture with its margins
    std::vector<std::string_view> args = {"--seed", "1"};
    if (full_size) args.push_back("--full-size");
    const TForm1& form = CreateMainForm(application, Parse(args), picture);
    const TBitmap& shown = form.Image1.Picture.Bitmap;
    // Width is the tighter limit: 185 / 400 is 0.4625, and 300 times that is 138.75, expected as
    // 138 with the fraction dropped. With --full-size the picture keeps its 400 x 300 although the
    // area is smaller.
    EXPECT_EQ(shown.Width(), full_size ? 400 : 185) << full_size;
    EXPECT_EQ(shown.Height(), full_size ? 300 : 138) << full_size;
  }
}

}  // namespace
}  // namespace pondrel
