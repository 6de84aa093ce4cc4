// The window binding's message loop on SDL's dummy video driver: real SDL
// events, no display.
#include "platform/application.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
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
  // A close request goes ahead of the input queued before it, so it comes
  // with the first tick, after the loop has handled the events below.
  form.Timer.OnTimer = [&] {
    form.log.push_back("tick");
    PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
    PushMotion(0, 50, 50);  // too late: the form is closed
  };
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
  application.Run();
  EXPECT_EQ(form.log, (Log{"create", "down0 10 20 s8", "move -12 593 s8", "down3 493 3 s72",
                           "move 93 93 s0", "tick", "close"}));
  EXPECT_TRUE(form.Closed());
}

// Every mouse button and modifier key, as SDL reports them, reaches the
// control as its own: each button pressed and moved with alone, then all
// five held, under each of the modifiers.
TEST_F(SdlWindowTest, EveryButtonAndModifierReachesTheControlAsItsOwn) {
  const struct {
    Uint8 sdl;
    TMouseButton button;
    TShiftState held;
  } buttons[] = {{SDL_BUTTON_LEFT, mbLeft, ssLeft},
                 {SDL_BUTTON_MIDDLE, mbMiddle, ssMiddle},
                 {SDL_BUTTON_RIGHT, mbRight, ssRight},
                 {SDL_BUTTON_X1, mbX1, ssX1},
                 {SDL_BUTTON_X2, mbX2, ssX2}};
  const struct {
    const char* name;
    int keys;  // SDL_Keymod bits
    TShiftState shift;
  } modifiers[] = {
      {"none", KMOD_NONE, 0},
      {"left Shift", KMOD_LSHIFT, ssShift},
      {"right Shift", KMOD_RSHIFT, ssShift},
      {"left Ctrl", KMOD_LCTRL, ssCtrl},
      {"right Ctrl", KMOD_RCTRL, ssCtrl},
      {"left Alt", KMOD_LALT, ssAlt},
      {"right Alt (AltGr)", KMOD_RALT, ssAlt},
      {"Shift, Ctrl and Alt", KMOD_LSHIFT | KMOD_RCTRL | KMOD_LALT, ssShift | ssCtrl | ssAlt},
      {"keys that are none of them", KMOD_LGUI | KMOD_NUM | KMOD_CAPS, 0},
  };
  using Event = std::pair<int, TShiftState>;  // the button pressed (-1: a move), the shift state
  for (const auto& m : modifiers) {
    SCOPED_TRACE(m.name);
    TApplication application;
    TRecordingForm& form = application.CreateForm<TRecordingForm>();
    std::vector<Event> got;
    form.Image.OnMouseDown = [&](TMouseButton button, TShiftState shift, int, int) {
      got.emplace_back(button, shift);
    };
    form.Image.OnMouseMove = [&](TShiftState shift, int, int) { got.emplace_back(-1, shift); };
    form.Timer.OnTimer = [] { PushQuit(); };
    std::vector<Event> want;
    Uint32 all = 0;
    for (const auto& b : buttons) {
      PushButton(SDL_MOUSEBUTTONDOWN, b.sdl, 100, 100);
      PushMotion(SDL_BUTTON(b.sdl), 101, 101);
      PushButton(SDL_MOUSEBUTTONUP, b.sdl, 101, 101);
      want.insert(want.end(), {{b.button, m.shift | b.held}, {-1, m.shift | b.held}});
      all |= SDL_BUTTON(b.sdl);
    }
    PushMotion(all, 102, 102);
    PushMotion(0, 103, 103);
    want.insert(want.end(), {{-1, m.shift | ssButtons}, {-1, m.shift}});
    SDL_SetModState(static_cast<SDL_Keymod>(m.keys));
    application.Run();
    EXPECT_EQ(got, want);
  }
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
    // The quit comes with a tick, after the loop has handled the event.
    TTimer quit;
    quit.SetInterval(1);
    quit.OnTimer = PushQuit;
    form.InsertComponent(quit);
    PushWindowEvent(what);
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
// over the picture, the margins and outside the window, each storm once the
// last has been taken in; then a close request in the middle of one storm.
// The loop must take it all, drop water only while the window is open and
// end cleanly.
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
  int storms = 0;
  form.Timer1.OnTimer = [&] {
    if (storms == 4) {
      ADD_FAILURE() << "a tick came after the close request: the close was lost";
      return PushQuit();  // end the test anyway
    }
    form.Timer1Timer();
    // Ticks come between batches of a storm: the next one waits for it.
    if (SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) return;
    if (++storms < 4) {
      storm(4000);
    } else {
      storm(2000);
      PushWindowEvent(SDL_WINDOWEVENT_CLOSE);
      storm(2000);
    }
  };
  application.Run();

  EXPECT_EQ(storms, 4);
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

// Pushes a pointer move to (x, y) with no button held; SDL's answer: 1 when
// queued, negative when the full queue refused it.
int TryPushMotion(int x, int y) {
  SDL_Event event{};
  event.motion.type = SDL_MOUSEMOTION;
  event.motion.x = x;
  event.motion.y = y;
  return SDL_PushEvent(&event);
}

// The place of the i-th move of a flood, on the picture of a TRecordingForm,
// as its control sees it.
std::pair<int, int> FloodPoint(int i) { return {10 + i % 400, 10 + i / 400 % 480}; }

// A flood of moves, more than a tick's worth: each one reaches the form, in
// order, and the ticks go on meanwhile instead of waiting for the flood to
// end. On a clock of the test's own, advanced by the loop's readings alone.
TEST_F(SdlWindowTest, EveryMoveOfAFloodReachesTheFormInOrderAndTheTicksGoOnMeanwhile) {
  constexpr int kMoves = 20'000;
  TApplication application;
  TMillis clock = 0;
  application.SetClock([&] { return ++clock; });
  TRecordingForm& form = application.CreateForm<TRecordingForm>();
  int moved = 0, out_of_order = 0;
  form.Image.OnMouseMove = [&](TShiftState, int x, int y) {
    out_of_order += std::pair{x, y} != FloodPoint(moved++);
  };
  std::vector<int> moved_at_tick;
  form.Timer.OnTimer = [&] {
    moved_at_tick.push_back(moved);
    if (moved_at_tick.size() == 1) {
      for (int i = 0; i < kMoves; ++i) {
        const auto [x, y] = FloodPoint(i);
        ASSERT_EQ(TryPushMotion(x + 7, y + 7), 1) << SDL_GetError();
      }
    } else if (moved == kMoves || moved_at_tick.size() == 1000) {
      PushQuit();
    }
  };
  application.Run();
  EXPECT_EQ(moved, kMoves) << "moves that reached the form";
  EXPECT_EQ(out_of_order, 0) << "moves that reached the form out of order";
  ASSERT_GE(moved_at_tick.size(), 2u);
  EXPECT_LT(moved_at_tick[1], kMoves) << "the second tick waited for the whole flood";
}

// A close request, or a quit, behind more moves than SDL's queue holds: the
// full queue drops the request, yet the form closes as soon as the loop is
// back, before any of the queued moves and before another tick.
TEST_F(SdlWindowTest, ACloseOrQuitBehindMoreMovesThanTheQueueHoldsClosesTheFormAtOnce) {
  SDL_Event close{}, quit{};
  close.window.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  quit.type = SDL_QUIT;
  const struct {
    const char* name;
    SDL_Event request;
  } cases[] = {{"close", close}, {"quit", quit}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TApplication application;
    TRecordingForm& form = application.CreateForm<TRecordingForm>();
    bool requested = false;
    int moves_after = 0, ticks_after = 0;
    form.Image.OnMouseMove = [&](TShiftState, int, int) { moves_after += requested; };
    form.Timer.OnTimer = [&] {
      if (!requested) {
        for (int i = 0; i < 70'000; ++i) TryPushMotion(100, 100);
        SDL_Event request = c.request;
        EXPECT_LT(SDL_PushEvent(&request), 0) << "the full queue takes the " << c.name;
        requested = true;
        for (int i = 0; i < 100; ++i) TryPushMotion(100, 100);
      } else if (++ticks_after == 3) {
        ADD_FAILURE() << "the form is still open three ticks after the " << c.name;
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);  // end the test anyway
        PushQuit();
      }
    };
    application.Run();
    EXPECT_TRUE(form.Closed());
    EXPECT_EQ(moves_after, 0) << "moves handled after the " << c.name;
    EXPECT_EQ(ticks_after, 0) << "ticks after the " << c.name;
  }
}

}  // namespace
}  // namespace pondrel
