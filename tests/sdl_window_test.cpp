// The window binding's message loop on SDL's dummy video driver: real SDL
// events, no display.
#include "platform/sdl_window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "demo/main_window.h"
#include "tests/recording_form.h"

namespace pondrel {
namespace {

using testing::TRecordingForm;

void Push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }

void PushButton(Uint32 type, Uint8 button, int x, int y) {
  SDL_Event event{};
  event.button.type = type;
  event.button.button = button;
  event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
  event.button.clicks = 1;
  event.button.x = x;
  event.button.y = y;
  Push(event);
}

void PushMotion(Uint32 buttons, int x, int y) {
  SDL_Event event{};
  event.motion.type = SDL_MOUSEMOTION;
  event.motion.state = buttons;
  event.motion.x = x;
  event.motion.y = y;
  Push(event);
}

void PushWindowEvent(Uint8 what) {
  SDL_Event event{};
  event.window.type = SDL_WINDOWEVENT;
  event.window.event = what;
  Push(event);
}

void PushQuit() {
  SDL_Event event{};
  event.type = SDL_QUIT;
  Push(event);
}

using Log = std::vector<std::string>;

class SdlWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SDL_VIDEODRIVER", "dummy", 1); }
};

TEST_F(SdlWindowTest, MouseEventsReachTheControlInItsCoordinatesUntilTheWindowCloses) {
  TApplication application;
  TRecordingForm& form = application.CreateForm<TRecordingForm>();
  form.Timer.SetEnabled(false);
  PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 17, 27);
  PushMotion(SDL_BUTTON_LMASK, -5, 600);  // captured: outside the window
  PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1, 500, 10);
  PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 500, 10);
  PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_X1, 500, 10);
  PushMotion(0, 3, 3);  // the margin
  PushMotion(0, 100, 100);
  PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 3, 3);  // the margin takes the capture
  PushMotion(SDL_BUTTON_RMASK, 100, 100);
  PushButton(SDL_MOUSEBUTTONUP, SDL_BUTTON_RIGHT, 100, 100);
  PushWindowEvent(SDL_WINDOWEVENT_EXPOSED);
  PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
  PushMotion(0, 50, 50);  // too late: the form is closed
  application.Run();
  EXPECT_EQ(form.log, (Log{"create", "down0 10 20 s8", "move -12 593 s8", "down3 493 3 s72",
                           "move 93 93 s0", "close"}));
  EXPECT_TRUE(form.Closed());
}

// On a clock of the test's own, so that only the test makes the loop late:
// every reading is one millisecond after the last, and nothing else moves it.
TEST_F(SdlWindowTest, ALateTickIsDeliveredOnceAfterThePendingEventsAndTheNextAWholeIntervalOn) {
  TApplication application;
  TMillis clock = 0;
  application.SetClock([&] { return ++clock; });
  TRecordingForm& form = application.CreateForm<TRecordingForm>();
  std::vector<TMillis> ticked_at;  // the reading each tick was delivered at
  form.Timer.OnTimer = [&] {
    form.log.push_back("tick");
    ticked_at.push_back(clock);
    if (ticked_at.size() == 1) {
      // Forty intervals' worth of work: the missed ticks must not pile up
      // ahead of the input that arrived meanwhile, nor after it.
      clock += 200;
      PushMotion(0, 17, 17);
      PushMotion(0, 18, 18);
    } else if (ticked_at.size() == 3) {
      PushQuit();
    }
  };
  application.Run();
  EXPECT_EQ(form.log,
            (Log{"create", "tick", "move 10 10 s0", "move 11 11 s0", "tick", "tick", "close"}));
  ASSERT_EQ(ticked_at.size(), 3u);
  EXPECT_GE(ticked_at[1] - ticked_at[0], 200u) << "the second tick is the late one";
  EXPECT_GE(ticked_at[2] - ticked_at[1], 5u)
      << "after a late tick the next one comes a whole interval later, not at once";
}

TEST_F(SdlWindowTest, TheDemoWindowAnimatesAndClosesCleanly) {
  TApplication application;
  TForm1& form = application.CreateForm<TForm1>();
  ASSERT_NE(form.Pondrel, nullptr);
  int ticks = 0;
  form.Timer1.OnTimer = [&] {
    form.Timer1Timer();
    if (++ticks == 3) PushQuit();
  };
  PushButton(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, 207, 257);
  application.Run();
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(form.Timer1.Enabled());
  EXPECT_EQ(form.Pondrel, nullptr);
  const TBitmap& frame = form.Image1.Picture.Bitmap;
  EXPECT_EQ(frame.Pixel(0, 0), 0u);
  EXPECT_EQ(frame.Pixel(434, 502), 0u);
  form.Image1.Refresh();  // the window is gone: nothing to repaint, nothing to crash
}

// Two controls on a coloured form: a 24-bit bitmap wider than its control and
// shorter, and a 32-bit one whose unused byte is not zero.
class TTwoImageForm : public TForm {
 public:
  TTwoImageForm() {
    Caption = "two images";
    ClientWidth = 40;
    ClientHeight = 30;
    Color = 0x123456;
    Wide.Left = 7;
    Wide.Top = 7;
    Wide.Width = 5;
    Wide.Height = 4;
    Wide.Picture.Bitmap = TBitmap(6, 3, pf24bit);
    Deep.Left = 20;
    Deep.Top = 2;
    Deep.Width = 10;
    Deep.Height = 10;
    Deep.Picture.Bitmap = TBitmap(2, 2, pf32bit);
    for (TImage* image : {&Wide, &Deep}) {
      TBitmap& b = image->Picture.Bitmap;
      for (std::int32_t y = 0; y < b.Height(); ++y)
        for (std::int32_t x = 0; x < b.Width(); ++x)
          b.SetPixel(x, y, 0xAB000000u | static_cast<std::uint32_t>(0x10203 * (1 + x + 8 * y)));
      InsertControl(*image);
    }
  }
  TImage Wide, Deep;
};

// The application's one window's surface, into which the dummy driver's
// renderer draws; null (with a failure) if there is none.
SDL_Surface* WindowSurface() {
  SDL_Window* window = nullptr;
  for (Uint32 id = 1; id < 100 && !window; ++id) window = SDL_GetWindowFromID(id);
  if (!window) {
    ADD_FAILURE() << "no window";
    return nullptr;
  }
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  if (!surface || surface->format->BytesPerPixel != 4) {
    ADD_FAILURE() << "no 32-bit window surface: " << SDL_GetError();
    return nullptr;
  }
  return surface;
}

// What the surface shows at (x, y), as 0xRRGGBB.
std::uint32_t Shown(const SDL_Surface* surface, int x, int y) {
  Uint32 pixel = 0;
  std::memcpy(&pixel, static_cast<const Uint8*>(surface->pixels) + y * surface->pitch + 4 * x, 4);
  Uint8 r = 0, g = 0, b = 0;
  SDL_GetRGB(pixel, surface->format, &r, &g, &b);
  return std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
}

TEST_F(SdlWindowTest, ARepaintShowsEachBitmapAtItsControlsTopLeftOnTheFormsColour) {
  TApplication application;
  TTwoImageForm& form = application.CreateForm<TTwoImageForm>();
  form.Wide.Refresh();
  SDL_Surface* surface = WindowSurface();
  ASSERT_NE(surface, nullptr);
  ASSERT_EQ(surface->w, 40);
  ASSERT_EQ(surface->h, 30);
  const auto shown = [&](int x, int y) { return Shown(surface, x, y); };
  int wrong = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      // Wide shows the 5 x 3 top-left of its 6 x 3 bitmap (cut to its 5-pixel
      // control) at (7, 7); Deep its whole 2 x 2 bitmap at (20, 2), without
      // the unused top byte; the rest is the form's colour.
      std::uint32_t expected = 0x123456;
      if (x >= 7 && x < 12 && y >= 7 && y < 10)
        expected = form.Wide.Picture.Bitmap.Pixel(x - 7, y - 7);
      if (x >= 20 && x < 22 && y >= 2 && y < 4)
        expected = form.Deep.Picture.Bitmap.Pixel(x - 20, y - 2) & 0xFFFFFF;
      if (shown(x, y) != expected) {
        ++wrong;
        ADD_FAILURE() << "(" << x << ", " << y << ") shows " << std::hex << shown(x, y) << " for "
                      << expected;
      }
      if (wrong > 10) return;
    }
  }
}

// A window the desktop shows, or uncovers, is painted again at once, whether
// or not a tick comes, so it never stays black.
TEST_F(SdlWindowTest, AShownOrUncoveredWindowIsPaintedAgain) {
  for (const Uint8 what : {SDL_WINDOWEVENT_SHOWN, SDL_WINDOWEVENT_EXPOSED}) {
    SCOPED_TRACE(what == SDL_WINDOWEVENT_SHOWN ? "shown" : "exposed");
    TApplication application;
    TTwoImageForm& form = application.CreateForm<TTwoImageForm>();
    SDL_Surface* surface = WindowSurface();
    ASSERT_NE(surface, nullptr);
    // The events of the window's own opening, which would repaint it anyway.
    SDL_PumpEvents();
    SDL_FlushEvent(SDL_WINDOWEVENT);
    ASSERT_EQ(Shown(surface, 0, 0), 0x123456u) << "painted as it opened";
    form.Color = 0x654321;
    form.Deep.Picture.Bitmap.SetPixel(1, 1, 0xC0FFEE);
    // Read as the window closes, while it still exists.
    std::uint32_t face = 0, pixel = 0;
    form.OnClose = [&] {
      face = Shown(surface, 0, 0);
      pixel = Shown(surface, 21, 3);
    };
    PushWindowEvent(what);
    PushQuit();
    application.Run();
    EXPECT_EQ(face, 0x654321u) << "the form's new colour";
    EXPECT_EQ(pixel, 0xC0FFEEu) << "the bitmap as it is now";
  }
}

TEST_F(SdlWindowTest, OneMainFormAndNoLoopWithoutIt) {
  TApplication application;
  EXPECT_THROW(application.Run(), std::logic_error);
  application.CreateForm<TRecordingForm>();
  EXPECT_THROW(application.CreateForm<TRecordingForm>(), std::logic_error);
}

// A storm of input: thousands of moves, presses and releases of every button,
// over the picture, the margins and outside the window, between every two
// ticks; then a close request in the middle of one storm. The loop must take
// it all, drop water only while the window is open and end cleanly.
TEST_F(SdlWindowTest, TheDemoWindowWeathersAStormOfInputAndACloseInItsMiddle) {
  TApplication application;
  TForm1& form = application.CreateForm<TForm1>();
  const TBitmap picture = form.Image1.Picture.Bitmap;
  std::mt19937 random(7);
  const auto uniform = [&](int lo, int hi) {
    return std::uniform_int_distribution(lo, hi)(random);
  };
  const Uint8 buttons[] = {SDL_BUTTON_LEFT, SDL_BUTTON_MIDDLE, SDL_BUTTON_RIGHT, SDL_BUTTON_X1,
                           SDL_BUTTON_X2};
  Uint32 held = 0;
  const auto storm = [&](int events) {
    for (int i = 0; i < events; ++i) {
      const int x = uniform(-60, 510), y = uniform(-60, 580);
      const Uint8 button = buttons[uniform(0, 4)];
      switch (uniform(0, 5)) {
        case 0:
          held |= SDL_BUTTON(button);
          PushButton(SDL_MOUSEBUTTONDOWN, button, x, y);
          break;
        case 1:
          held &= ~SDL_BUTTON(button);
          PushButton(SDL_MOUSEBUTTONUP, button, x, y);
          break;
        default:
          PushMotion(held, x, y);
      }
    }
  };

  long delivered = 0;
  const auto count_and_forward = [&](auto handler) {
    return [&, handler](auto... args) {
      ++delivered;
      EXPECT_FALSE(form.Closed()) << "input reached the window after its close";
      handler(args...);
    };
  };
  form.Image1.OnMouseDown = count_and_forward(form.Image1.OnMouseDown);
  form.Image1.OnMouseMove = count_and_forward(form.Image1.OnMouseMove);
  int ticks = 0;
  form.Timer1.OnTimer = [&] {
    if (ticks == 4) {
      ADD_FAILURE() << "a tick came after the close request: the close was lost";
      return PushQuit();  // end the test anyway
    }
    form.Timer1Timer();
    if (++ticks < 4) {
      storm(4000);
    } else {
      storm(2000);
      PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
      storm(2000);
    }
  };
  application.Run();

  EXPECT_EQ(ticks, 4);
  EXPECT_GT(delivered, 4000) << "the storm reached the picture";
  EXPECT_TRUE(form.Closed());
  EXPECT_FALSE(form.Timer1.Enabled());
  EXPECT_EQ(form.Pondrel, nullptr);
  const TBitmap& frame = form.Image1.Picture.Bitmap;
  long moved = 0;
  for (std::int32_t y = 1; y < frame.Height() - 1; ++y)
    for (std::int32_t x = 1; x < frame.Width() - 1; ++x)
      moved += frame.Pixel(x, y) != picture.Pixel(x, y);
  EXPECT_GT(moved, 1000) << "pixels the water bent";
}

}  // namespace
}  // namespace pondrel
