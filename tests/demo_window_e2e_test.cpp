// pondrel-demo, and the example examples/sdl_window.cpp, in a real X window:
// the test starts its own Xvfb, runs the program on it, drives the mouse with
// xdotool and Xlib, takes screenshots with XGetImage, and asks the window to
// close as a window manager would. The tests marked so run twice: with the
// demo built here (SDL) and with the Windows demo (Win32) under Wine, which
// shows its windows on the same X server; the Windows instances are skipped
// unless PONDREL_WINDOWS_DEMO names a pondrel-demo.exe.
//
// Waits are generous and retried (the machine may be small and busy); what is
// checked once seen is checked once. Every process started here is ended when
// the test ends, and also if the test process itself dies.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/ripple_engine.h"
#include "picture/builtin_picture.h"
#include "tests/test_files.h"
#include "tests/x11_client.h"
#include "tests/xvfb_server.h"

namespace pondrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Environment;
using testing::ReadBytes;
using testing::TChild;
using testing::TRun;
using testing::TShot;
using testing::TTempDir;
using testing::TX11Client;
using testing::TXvfb;

constexpr const char* kDemo = PONDREL_DEMO_PATH;
constexpr const char* kSdlWindowExample = PONDREL_SDL_WINDOW_EXAMPLE_PATH;
constexpr const char* kCaption = "Use Pondrel by Quenwick";
constexpr int kScreenWidth = 1024, kScreenHeight = 768;
constexpr int kClientWidth = 450, kClientHeight = 518;
constexpr int kImageLeft = 7, kImageTop = 7;  // the picture's place in the client area
constexpr std::uint32_t kFace = 0xF0F0F0;

// The percentage of picture pixels in the (2r+1)-square round picture point
// (cx, cy) that the screenshot shows other than the still picture would.
double Disturbed(const TShot& shot, const TBitmap& picture, int cx, int cy, int r) {
  int changed = 0, total = 0;
  for (int y = cy - r; y <= cy + r; ++y) {
    for (int x = cx - r; x <= cx + r; ++x) {
      ++total;
      if (shot.At(kImageLeft + x, kImageTop + y) != picture.Pixel(x, y)) ++changed;
    }
  }
  return 100.0 * changed / total;
}

// The percentage of the picture's inner pixels that the screenshot shows
// unchanged when the picture is taken to lie at (left, top).
double Matching(const TShot& shot, const TBitmap& picture, int left, int top) {
  int same = 0, total = 0;
  for (int y = 1; y < picture.Height() - 1; ++y) {
    for (int x = 1; x < picture.Width() - 1; ++x) {
      ++total;
      if (shot.At(left + x, top + y) == picture.Pixel(x, y)) ++same;
    }
  }
  return 100.0 * same / total;
}

// Whether the screenshot is of a painted frame of a `w` x `h` picture: the
// window has the layout's size, its margins and the strips beside the
// picture show the background, and the frame's black border is drawn. A
// window not yet painted is black all over, so black alone proves nothing.
bool PaintedFrame(const TShot& s, int w, int h) {
  if (s.width != w + 15 || s.height != h + 15) return false;
  for (const auto& [x, y] : {std::pair{2, 2},
                             {s.width - 3, s.height - 3},
                             {s.width - 3, 2},
                             {2, s.height - 3},
                             {kImageLeft + w, kImageTop + h / 2},
                             {kImageLeft + w / 2, kImageTop + h}})
    if (s.At(x, y) != kFace) return false;
  return s.At(kImageLeft, kImageTop) == 0 && s.At(kImageLeft + w - 1, kImageTop + h - 1) == 0;
}

// The demo with drops that fall alike on every run.
std::vector<std::string> DemoCommand(std::vector<std::string> args) {
  args.insert(args.begin(), {kDemo, "--seed", "7"});
  return args;
}

// The Windows build of the demo, or none.
const char* WindowsDemo() {
  const char* exe = std::getenv("PONDREL_WINDOWS_DEMO");
  return exe && *exe ? exe : nullptr;
}

// Four flat quarters: water bends them, but each keeps its colour over most
// of it, however stirred a small picture gets.
constexpr std::uint32_t kQuarters[4] = {0xD03020, 0x20A040, 0x2040D0, 0xE0C010};

int Quarter(int x, int y, int w, int h) { return (x < w / 2 ? 0 : 1) + (y < h / 2 ? 0 : 2); }

void WriteQuarters(const std::string& file, int w, int h) {
  TBitmap picture(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) picture.SetPixel(x, y, kQuarters[Quarter(x, y, w, h)]);
  testing::WritePicture(file, picture);
}

class DemoWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_.emplace(scratch_, kScreenWidth, kScreenHeight);
    x11_.emplace(xvfb_->Display());
    env_ = Environment({"DISPLAY=" + xvfb_->Display()});
  }

  TRun Tool(const std::vector<std::string>& argv, Clock::duration timeout = 60s) {
    return testing::Run(argv.front(), {argv.begin() + 1, argv.end()}, scratch_,
                        {.env = env_, .timeout = timeout});
  }

  // Waits for the program's window to be on screen; 0 if it never comes.
  unsigned long WaitForWindow(TChild& program, const char* caption = kCaption) {
    const auto deadline = Clock::now() + 120s;
    while (Clock::now() < deadline && !program.Ended()) {
      const TRun search =
          Tool({"xdotool", "search", "--sync", "--onlyvisible", "--name", caption}, 30s);
      if (search.exit_code == 0) {
        unsigned long window = 0;
        if (std::istringstream(search.out) >> window) return window;
      }
      std::this_thread::sleep_for(200ms);
    }
    return 0;
  }

  std::optional<TShot> Screenshot(unsigned long window) {
    std::string why;
    std::optional<TShot> shot = x11_->Screenshot(window, why);
    if (!shot) ADD_FAILURE() << "no screenshot: " << why;
    return shot;
  }

  // Takes screenshots into `shot` until `ready` holds for one, for a minute
  // at most; false if it never did.
  template <class Ready>
  bool ScreenshotWhen(unsigned long window, std::optional<TShot>& shot, Ready ready) {
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
      shot = Screenshot(window);
      if (!shot) return false;
      if (ready(*shot)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  TTempDir scratch_;
  std::optional<TXvfb> xvfb_;
  std::optional<TX11Client> x11_;  // goes before the server
  std::vector<std::string> env_;
};

enum class TDemoBuild { Native, Windows };

// A test of the demo as it is built here and as it is built for Windows.
class DemoBuildTest : public DemoWindowTest, public ::testing::WithParamInterface<TDemoBuild> {
 protected:
  void SetUp() override {
    if (GetParam() == TDemoBuild::Windows && !WindowsDemo()) {
      GTEST_SKIP() << "the Windows demo: PONDREL_WINDOWS_DEMO names no pondrel-demo.exe (the "
                      "test command's windows-demo stage builds one and sets it)";
    }
    DemoWindowTest::SetUp();
    demo_env_ = env_;
    demo_env_.push_back("SDL_VIDEODRIVER=x11");
    // Wine's own messages would mix with the demo's.
    if (GetParam() == TDemoBuild::Windows) demo_env_.push_back("WINEDEBUG=-all");
  }

  // The demo with drops that fall alike on every run, under Wine for Windows.
  std::vector<std::string> Demo(std::vector<std::string> args) const {
    args = DemoCommand(std::move(args));
    if (GetParam() == TDemoBuild::Windows) {
      args.front() = WindowsDemo();
      args.insert(args.begin(), "wine");
    }
    return args;
  }

  // What the demo wrote to its standard error, lines ending in "\n": a
  // Windows program's text ends its lines in "\r\n".
  std::string DemoSaid() const {
    std::string said = ReadBytes(scratch_ / "demo.err");
    if (GetParam() == TDemoBuild::Windows)
      for (std::size_t at; (at = said.find("\r\n")) != std::string::npos;) said.erase(at, 1);
    return said;
  }

  std::vector<std::string> demo_env_;
};

INSTANTIATE_TEST_SUITE_P(, DemoBuildTest, ::testing::Values(TDemoBuild::Native, TDemoBuild::Windows),
                         [](const ::testing::TestParamInfo<TDemoBuild>& info) {
                           return info.param == TDemoBuild::Native ? "native" : "windows";
                         });

TEST_P(DemoBuildTest, ShowsThePictureRipplesWhereClickedAndExitsCleanlyWhenAskedToClose) {
  TChild demo(Demo({}), demo_env_, scratch_ / "demo.out", scratch_ / "demo.err");
  const auto demo_said = [&] { return "pondrel-demo said: " + ReadBytes(scratch_ / "demo.err"); };

  const unsigned long window = WaitForWindow(demo);
  ASSERT_NE(window, 0u) << "no window titled \"" << kCaption << "\" appeared; " << demo_said();
  const TBitmap picture = BuiltinPicture();

  // A painted frame: the background round it, its black border at (7, 7).
  std::optional<TShot> shot;
  const bool framed =
      ScreenshotWhen(window, shot, [](const TShot& s) { return PaintedFrame(s, 435, 503); });
  ASSERT_TRUE(shot);
  ASSERT_TRUE(framed) << "no painted frame showed: the window is " << shot->width << " x "
                      << shot->height << ", its pixels at (2, 2), (7, 7) and (8, 8) are "
                      << std::hex << shot->At(2, 2) << ", " << shot->At(7, 7) << " and "
                      << shot->At(8, 8) << "; " << demo_said();
  EXPECT_EQ(shot->x, (kScreenWidth - kClientWidth) / 2) << "centred across the screen";
  if (GetParam() == TDemoBuild::Native) {
    EXPECT_EQ(shot->y, (kScreenHeight - kClientHeight) / 2) << "centred down the screen";
  } else {
    // Windows centres the window with its title bar, which Wine draws itself
    // with no window manager: the client area lies half a title bar lower.
    EXPECT_GT(shot->y, (kScreenHeight - kClientHeight) / 2) << "centred down the screen";
    EXPECT_LT(shot->y, (kScreenHeight - kClientHeight) / 2 + 30) << "centred down the screen";
  }

  // The one-pixel black border of the frame, then the strip of background
  // right of and below the picture, then the margins.
  int wrong_border = 0, wrong_background = 0;
  for (int x = 0; x < 435; ++x)
    for (int y : {0, 502}) wrong_border += shot->At(kImageLeft + x, kImageTop + y) != 0;
  for (int y = 0; y < 503; ++y)
    for (int x : {0, 434}) wrong_border += shot->At(kImageLeft + x, kImageTop + y) != 0;
  for (int y = 0; y < kClientHeight; ++y) {
    for (int x = 0; x < kClientWidth; ++x) {
      const bool on_picture =
          x >= kImageLeft && x < kImageLeft + 435 && y >= kImageTop && y < kImageTop + 503;
      if (!on_picture) wrong_background += shot->At(x, y) != kFace;
    }
  }
  EXPECT_EQ(wrong_border, 0) << "border pixels that are not black";
  EXPECT_EQ(wrong_background, 0) << "pixels off the picture that are not 0xF0F0F0";
  EXPECT_EQ(shot->At(kImageLeft + 435, kImageTop + 200), kFace) << "the strip right of the picture";
  EXPECT_EQ(shot->At(kImageLeft + 200, kImageTop + 503), kFace) << "the strip below the picture";

  // The picture lies at (7, 7): most of it is unmoved by the water there, and
  // far less of it matches one pixel off.
  const double matching = Matching(*shot, picture, kImageLeft, kImageTop);
  EXPECT_GT(matching, 60.0);
  for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
    EXPECT_LT(Matching(*shot, picture, kImageLeft + dx, kImageTop + dy), matching - 20)
        << "picture taken to lie at (" << kImageLeft + dx << ", " << kImageTop + dy << ")";

  // Point at a spot, wait until its water is calm, then click there: rings
  // show round it. The clicks go on for a few seconds, and screenshots are
  // taken meanwhile, so that a slow machine's frames still fall among them.
  constexpr int kX = 200, kY = 250, kR = 10;
  const TRun move = Tool({"xdotool", "mousemove", "--window", std::to_string(window),
                          std::to_string(kImageLeft + kX), std::to_string(kImageTop + kY)});
  ASSERT_EQ(move.exit_code, 0) << move.err;
  ASSERT_TRUE(ScreenshotWhen(
      window, shot, [&](const TShot& s) { return Disturbed(s, picture, kX, kY, kR) < 10; }))
      << "the water round (" << kX << ", " << kY << ") never calmed down";
  const double before = Disturbed(*shot, picture, kX, kY, kR);
  double after = 0;
  {
    TChild clicks({"xdotool", "click", "--repeat", "80", "--delay", "30", "1"}, env_,
                  scratch_ / "clicks.out", scratch_ / "clicks.err");
    for (bool clicking = true; clicking && after <= 40;) {
      clicking = !clicks.Ended();
      shot = Screenshot(window);
      ASSERT_TRUE(shot);
      after = Disturbed(*shot, picture, kX, kY, kR);
    }
    EXPECT_EQ(clicks.Wait(60s), 0) << ReadBytes(scratch_ / "clicks.err");
  }
  EXPECT_GT(after, 40.0) << "% of the picture's pixels round the clicked point that moved; "
                         << before << "% before the clicks";

  // A close request, as the close button sends it, ends the program through
  // its close handler with exit code 0.
  x11_->RequestClose(window);
  x11_->Sync();
  const std::optional<int> status = demo.Wait(60s);
  ASSERT_TRUE(status) << "pondrel-demo did not exit after the close request";
  EXPECT_EQ(*status, 0) << demo_said();
}

// A flood of pointer moves over the picture, more than SDL's queue holds,
// then a close request or SIGTERM: the request is neither lost nor held up
// behind the moves, and the demo ends within a tick of reading it, with exit
// status 0. The demo is stopped while the flood and the request go out, so
// that all of them wait for it in its connection, as they would for a demo
// that cannot keep up, whatever this machine's speed; then it is let go. Its
// ticks are counted as the frames that change on screen. A few are allowed:
// the X server hands the demo its backlog of moves in pieces, and on a busy
// machine the piece with the request may come a tick or two later; a request
// held up behind the moves, or lost, shows as drawing on to kTicksSeen.
TEST_F(DemoWindowTest, EndsWithinATickOfACloseOrSigtermBehindAFloodOfPointerMoves) {
  constexpr int kMoves = 100'000;  // SDL's queue holds 65,535 events
  constexpr int kTicksAllowed = 5, kTicksSeen = 20;
  std::vector<std::string> demo_env = env_;
  demo_env.push_back("SDL_VIDEODRIVER=x11");
  const struct {
    const char* name;
    void (*request)(TX11Client& x11, unsigned long window, TChild& demo);
  } cases[] = {
      {"close request",
       [](TX11Client& x11, unsigned long window, TChild&) {
         x11.RequestClose(window);
         x11.Sync();
       }},
      {"SIGTERM", [](TX11Client&, unsigned long, TChild& demo) { demo.Signal(SIGTERM); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TChild demo(DemoCommand({}), demo_env, scratch_ / "demo.out", scratch_ / "demo.err");
    const auto demo_said = [&] { return "pondrel-demo said: " + ReadBytes(scratch_ / "demo.err"); };
    const unsigned long window = WaitForWindow(demo);
    ASSERT_NE(window, 0u) << "no window appeared; " << demo_said();
    std::optional<TShot> shot;
    ASSERT_TRUE(
        ScreenshotWhen(window, shot, [](const TShot& s) { return PaintedFrame(s, 435, 503); }))
        << "no painted frame showed; " << demo_said();

    demo.Stop();
    ASSERT_FALSE(demo.Ended()) << demo_said();
    for (int i = 0; i < kMoves; ++i)
      x11_->WarpPointer(window, kImageLeft + 100 + i % 2, kImageTop + 100 + i % 200);
    x11_->Sync();
    c.request(*x11_, window, demo);
    shot = Screenshot(window);
    ASSERT_TRUE(shot);
    demo.Signal(SIGCONT);

    int ticks = 0;  // frames seen to change since the demo went on
    while (!demo.Ended() && ticks < kTicksSeen) {
      std::string gone;
      std::optional<TShot> next = x11_->Screenshot(window, gone);
      if (next && next->pixels != shot->pixels) {
        ++ticks;
        shot = std::move(next);
      }
    }
    if (ticks == kTicksSeen) {
      ADD_FAILURE() << "pondrel-demo went on drawing after the " << c.name;
      continue;
    }
    EXPECT_LE(ticks, kTicksAllowed) << "frames drawn after the " << c.name;
    EXPECT_EQ(demo.Wait(60s), 0) << demo_said();
  }
}

TEST_P(DemoBuildTest, OpensLaidOutAroundAPictureFileOfAnySizeShrunkToFitTheScreen) {
  // The 1024 x 768 screen leaves 989 x 693 for a picture (see FitToScreen).
  const struct {
    int width, height;  // the file's
    int shown_width, shown_height;
    const char* says;  // on the standard error
  } cases[] = {
      {120, 90, 120, 90, ""},
      {700, 160, 700, 160, ""},
      {90, 600, 90, 600, ""},
      {1600, 400, 989, 247,
       "pondrel-demo: the 1600 x 400 picture is larger than the screen (1024 x 768): shown at "
       "989 x 247; --full-size shows it at its own size\n"},
  };
  for (const auto& c : cases) {
    const int w = c.shown_width, h = c.shown_height;
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    // A name beyond any Windows code page: the demo reads its wide command
    // line there, and opens the file by its wide name.
    const std::string file = (scratch_ / "r\u00e9servoir-\u2602.png").string();
    WriteQuarters(file, c.width, c.height);
    TChild demo(Demo({file}), demo_env_, scratch_ / "demo.out", scratch_ / "demo.err");
    const unsigned long window = WaitForWindow(demo);
    ASSERT_NE(window, 0u) << "no window appeared; pondrel-demo said: "
                          << ReadBytes(scratch_ / "demo.err");
    EXPECT_EQ(DemoSaid(), c.says);

    // The client area is 15 pixels wider and taller than the picture, whose
    // frame (black border) starts at (7, 7).
    std::optional<TShot> shot;
    const bool framed =
        ScreenshotWhen(window, shot, [&](const TShot& s) { return PaintedFrame(s, w, h); });
    ASSERT_TRUE(shot);
    ASSERT_TRUE(framed) << "no painted frame showed: the window is " << shot->width << " x "
                        << shot->height << ", its pixel at (2, 2) is " << std::hex
                        << shot->At(2, 2);
    // The frame's whole black border, with the background just outside it.
    int wrong_border = 0, wrong_outside = 0;
    for (int x = -1; x <= w; ++x) {
      for (int y : {-1, h}) wrong_outside += shot->At(kImageLeft + x, kImageTop + y) != kFace;
      if (x >= 0 && x < w)
        for (int y : {0, h - 1}) wrong_border += shot->At(kImageLeft + x, kImageTop + y) != 0;
    }
    for (int y = 0; y < h; ++y) {
      for (int x : {-1, w}) wrong_outside += shot->At(kImageLeft + x, kImageTop + y) != kFace;
      for (int x : {0, w - 1}) wrong_border += shot->At(kImageLeft + x, kImageTop + y) != 0;
    }
    EXPECT_EQ(wrong_border, 0) << "border pixels that are not black";
    EXPECT_EQ(wrong_outside, 0) << "pixels round the border that are not the background";
    int shown[4] = {}, total[4] = {};
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x) {
        const int q = Quarter(x, y, w, h);
        ++total[q];
        shown[q] += shot->At(kImageLeft + x, kImageTop + y) == kQuarters[q];
      }
    for (int q = 0; q < 4; ++q)
      EXPECT_GT(2 * shown[q], total[q]) << "quarter " << q << " shows its colour in " << shown[q]
                                        << " of " << total[q] << " pixels";

    x11_->RequestClose(window);
    x11_->Sync();
    EXPECT_EQ(demo.Wait(60s), 0);
  }
}

TEST_P(DemoBuildTest, FullSizeShowsAPictureLargerThanTheScreenAsItIs) {
  const std::string file = (scratch_ / "picture.png").string();
  WriteQuarters(file, 1600, 400);
  TChild demo(Demo({"--full-size", file}), demo_env_, scratch_ / "demo.out",
              scratch_ / "demo.err");
  const unsigned long window = WaitForWindow(demo);
  ASSERT_NE(window, 0u) << "no window appeared; pondrel-demo said: "
                        << ReadBytes(scratch_ / "demo.err");
  const TRun geometry = Tool({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
  ASSERT_EQ(geometry.exit_code, 0) << geometry.err;
  EXPECT_NE(geometry.out.find("WIDTH=1615\nHEIGHT=415\n"), std::string::npos) << geometry.out;
  EXPECT_EQ(ReadBytes(scratch_ / "demo.err"), "");
  x11_->RequestClose(window);
  x11_->Sync();
  EXPECT_EQ(demo.Wait(60s), 0);
}

using SdlWindowExampleTest = DemoWindowTest;

// The frames examples/sdl_window.cpp shows: its picture of 20-pixel tiles
// under water of strength 800 whose drops always show, a drop where clicked.
class TExampleWater {
 public:
  static constexpr int kWidth = 320, kHeight = 240;
  TExampleWater() : frame_(kWidth, kHeight) {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        frame_.SetPixel(x, y, (x / 20 + y / 20) % 2 == 0 ? 0x1F4E79u : 0xF2C14Eu);
    water_.emplace(frame_);
    water_->SetPuissance(800);
    water_->SetDropsAlwaysShow(true);
  }
  void Drop(int x, int y) { water_->Drop(x, y); }
  std::vector<std::uint32_t> NextFrame() {
    water_->DrawImage(frame_);
    std::vector<std::uint32_t> words(std::size_t{kWidth} * kHeight);
    ReadPixels(frame_, words.data(), kWidth, kHeight);
    return words;
  }

 private:
  TBitmap frame_;
  std::optional<TPondrel> water_;
};

// The example shows exactly the engine's frames: still water first, then,
// after a click, one of the frames of a drop under the pointer. It ends with
// exit status 0 when asked to close, and by itself after the frames it was
// given.
TEST_F(SdlWindowExampleTest, ShowsTheEnginesFramesDropsWhereClickedAndEnds) {
  constexpr const char* kExampleCaption = "Pondrel in an SDL window";
  constexpr int kX = 70, kY = 180;  // where the test clicks
  const std::vector<std::uint32_t> still = TExampleWater().NextFrame();
  std::vector<std::vector<std::uint32_t>> rings;  // every frame after the drop unlike still water
  {
    TExampleWater water;
    water.Drop(kX, kY);
    for (std::vector<std::uint32_t> frame = water.NextFrame(); frame != still;
         frame = water.NextFrame())
      rings.push_back(std::move(frame));
  }
  ASSERT_GT(rings.size(), 10u);

  std::vector<std::string> example_env = env_;
  example_env.push_back("SDL_VIDEODRIVER=x11");
  const auto example_said = [&] {
    return "the example said: " + ReadBytes(scratch_ / "example.err");
  };
  {
    // Ends by itself long after the test, whose close request ends it.
    TChild example({kSdlWindowExample, "1000000"}, example_env, scratch_ / "example.out",
                   scratch_ / "example.err");
    const unsigned long window = WaitForWindow(example, kExampleCaption);
    ASSERT_NE(window, 0u) << "no window appeared; " << example_said();
    std::optional<TShot> shot;
    const bool painted =
        ScreenshotWhen(window, shot, [&](const TShot& s) { return s.pixels == still; });
    ASSERT_TRUE(shot);
    ASSERT_TRUE(painted) << "the window never showed the engine's frame of still water; it is "
                         << shot->width << " x " << shot->height << "; " << example_said();

    x11_->WarpPointer(window, kX, kY);
    x11_->Sync();
    const TRun click = Tool({"xdotool", "click", "1"});
    ASSERT_EQ(click.exit_code, 0) << click.err;
    const auto ringing = [&](const TShot& s) {
      for (const std::vector<std::uint32_t>& ring : rings)
        if (s.pixels == ring) return true;
      return false;
    };
    EXPECT_TRUE(ScreenshotWhen(window, shot, ringing))
        << "no frame of the engine's drop at (" << kX << ", " << kY << ") showed; "
        << example_said();

    x11_->RequestClose(window);
    x11_->Sync();
    EXPECT_EQ(example.Wait(60s), 0) << example_said();
  }
  const TRun few =
      testing::Run(kSdlWindowExample, {"3"}, scratch_, {.env = example_env, .timeout = 60s});
  EXPECT_EQ(few.exit_code, 0) << "sdl_window 3 did not end by itself with status 0: " << few.err;
}

// A picture that is not there is named in one line, and no window opens.
TEST_P(DemoBuildTest, RefusesAMissingPictureInOneLine) {
  const std::vector<std::string> demo = Demo({"missing.png"});
  const TRun run = testing::Run(demo.front(), {demo.begin() + 1, demo.end()}, scratch_,
                                {.env = demo_env_, .timeout = 60s, .dir = scratch_.path()});
  ASSERT_TRUE(run.exit_code) << "pondrel-demo kept running";
  EXPECT_EQ(*run.exit_code, 1);
  EXPECT_EQ(run.err.rfind("pondrel-demo: cannot open 'missing.png': ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
}

TEST(DemoWithoutDisplayTest, SaysSoInOneLineAndFails) {
  const struct {
    std::vector<std::string> env;
    const char* says;
  } cases[] = {
      {{}, "pondrel-demo: no display found: "},
      {{"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="}, "pondrel-demo: no display found: "},
      {{"DISPLAY=:65533"}, "pondrel-demo: cannot open the display ("},
  };
  const TTempDir scratch;
  for (const auto& c : cases) {
    const TRun run = testing::Run(kDemo, {}, scratch, {.env = Environment(c.env), .timeout = 60s});
    SCOPED_TRACE(c.env.empty() ? "no display variables" : c.env.front());
    ASSERT_TRUE(run.exit_code) << "pondrel-demo kept running";
    EXPECT_NE(*run.exit_code, 0);
    EXPECT_EQ(run.err.rfind(c.says, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace pondrel
