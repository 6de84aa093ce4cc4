#include "platform/application.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pondrel {

namespace {

struct SdlDeleter {
  void operator()(SDL_Window* window) const { SDL_DestroyWindow(window); }
  void operator()(SDL_Renderer* renderer) const { SDL_DestroyRenderer(renderer); }
  void operator()(SDL_Texture* texture) const { SDL_DestroyTexture(texture); }
};
template <class T>
using SdlPtr = std::unique_ptr<T, SdlDeleter>;

// What went wrong, SDL's reason, and what to do about it, in one line.
std::runtime_error SdlError(const std::string& what, const char* remedy) {
  const std::string reason = SDL_GetError();
  return std::runtime_error(what + (reason.empty() ? "" : " (" + reason + ")") + ": " + remedy);
}

// Renderers that use the graphics card are the ones that fail on a machine
// whose graphics setup is broken; SDL's software renderer needs none.
constexpr const char* kTrySoftware =
    "check the desktop's graphics setup, or start it with SDL_RENDER_DRIVER=software";

bool IsSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// "NAME=value" for each display variable set.
std::string DisplaysNamed() {
  std::string named;
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    if (!IsSet(variable)) continue;
    if (!named.empty()) named += ", ";
    named += std::string(variable) + "=" + std::getenv(variable);
  }
  return named;
}

std::optional<TMouseButton> ToButton(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return mbLeft;
    case SDL_BUTTON_RIGHT:
      return mbRight;
    case SDL_BUTTON_MIDDLE:
      return mbMiddle;
    case SDL_BUTTON_X1:
      return mbX1;
    case SDL_BUTTON_X2:
      return mbX2;
    default:
      return std::nullopt;
  }
}

// SDL's mask bit of a button that ToButton knows.
Uint32 ButtonMask(Uint8 button) { return Uint32{1} << (button - 1); }

TShiftState ToShift(Uint32 buttons) {
  TShiftState shift = 0;
  const SDL_Keymod mods = SDL_GetModState();
  if (mods & KMOD_SHIFT) shift |= ssShift;
  if (mods & KMOD_ALT) shift |= ssAlt;
  if (mods & KMOD_CTRL) shift |= ssCtrl;
  if (buttons & SDL_BUTTON_LMASK) shift |= ssLeft;
  if (buttons & SDL_BUTTON_RMASK) shift |= ssRight;
  if (buttons & SDL_BUTTON_MMASK) shift |= ssMiddle;
  if (buttons & SDL_BUTTON_X1MASK) shift |= ssX1;
  if (buttons & SDL_BUTTON_X2MASK) shift |= ssX2;
  return shift;
}

// The most events handled between two looks at the timers: well under a
// tick's worth of work, even on a slow machine.
constexpr int kEventBatch = 256;

}  // namespace

// The SDL side of one form, its window binding: its window, renderer and one
// streaming texture per image control, made once and refilled from the
// control's bitmap on repaint.
class TApplication::TFormWindow final : public TWindowBinding {
 public:
  explicit TFormWindow(TForm& form);
  TFormWindow(const TFormWindow&) = delete;
  TFormWindow& operator=(const TFormWindow&) = delete;
  ~TFormWindow();

  void Repaint() override;
  void CaptureMouse(bool captured) override;

  void Show();
  void Handle(const SDL_Event& event);
  // Whether a quit or a close of the window has been asked for, seen as the
  // request was queued: before the input queued ahead of it is handled, and
  // even when the queue was full and dropped it.
  bool CloseRequested() const { return close_requested_.load(std::memory_order_relaxed); }

 private:
  struct TShownImage {
    TImage* image;
    SdlPtr<SDL_Texture> texture;
    std::int32_t width = 0, height = 0;
  };

  void MatchTexture(TShownImage& shown);
  static void Upload(const TBitmap& bitmap, SDL_Texture* texture);
  static int WatchForClose(void* close_requested, SDL_Event* event);

  TForm& form_;
  SdlPtr<SDL_Window> window_;
  SdlPtr<SDL_Renderer> renderer_;
  std::vector<TShownImage> images_;
  Uint32 buttons_ = 0;  // held, as SDL's button mask, per the events seen so far
  bool captured_ = false;
  std::atomic<bool> close_requested_ = false;  // set by WatchForClose, from any thread
};

TApplication::TFormWindow::TFormWindow(TForm& form) : form_(form) {
  window_.reset(SDL_CreateWindow(form.Caption.c_str(), SDL_WINDOWPOS_CENTERED,
                                 SDL_WINDOWPOS_CENTERED, form.ClientWidth, form.ClientHeight,
                                 SDL_WINDOW_HIDDEN));
  if (!window_)
    throw SdlError("cannot open the window",
                   "check that the desktop session is running and start it again");
  // No vsync: the timer sets the pace, and a present must not wait a refresh.
  renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
  if (!renderer_) throw SdlError("cannot draw in the window", kTrySoftware);
  images_.reserve(form.Images().size());
  for (TImage* image : form.Images()) images_.push_back({image, nullptr});
  form.Attach(this);
  SDL_AddEventWatch(WatchForClose, &close_requested_);
}

TApplication::TFormWindow::~TFormWindow() {
  SDL_DelEventWatch(WatchForClose, &close_requested_);
  form_.Attach(nullptr);
  if (captured_) SDL_CaptureMouse(SDL_FALSE);
}

void TApplication::TFormWindow::Show() {
  SDL_ShowWindow(window_.get());
  Repaint();
}

void TApplication::TFormWindow::MatchTexture(TShownImage& shown) {
  const TBitmap& bitmap = shown.image->Picture.Bitmap;
  if (shown.texture && bitmap.Width() == shown.width && bitmap.Height() == shown.height) return;
  shown.texture.reset();
  shown.width = bitmap.Width();
  shown.height = bitmap.Height();
  if (shown.width == 0 || shown.height == 0) return;
  // A format every renderer takes as it is: 0x00RRGGBB words, like pixel words.
  shown.texture.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_XRGB8888,
                                        SDL_TEXTUREACCESS_STREAMING, shown.width, shown.height));
  if (!shown.texture) {
    throw SdlError("cannot show a " + std::to_string(shown.width) + " x " +
                       std::to_string(shown.height) + " bitmap",
                   kTrySoftware);
  }
}

// Copies the bitmap into the texture, which has its size. Done here rather
// than by SDL_UpdateTexture, which converts a format the renderer lacks (such
// as 24 bits a pixel) through a temporary it allocates on every call.
void TApplication::TFormWindow::Upload(const TBitmap& bitmap, SDL_Texture* texture) {
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) != 0) return;
  // The texture's rows are pixel words, 0x00RRGGBB (the X byte is not shown).
  for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
    auto* row = static_cast<std::uint8_t*>(pixels) +
                static_cast<std::size_t>(y) * static_cast<std::size_t>(pitch);
    ReadPixelRow(bitmap, y, reinterpret_cast<std::uint32_t*>(row), bitmap.Width());
  }
  SDL_UnlockTexture(texture);
}

void TApplication::TFormWindow::Repaint() {
  SDL_Renderer* renderer = renderer_.get();
  SDL_SetRenderDrawColor(renderer, static_cast<Uint8>(form_.Color >> 16),
                         static_cast<Uint8>(form_.Color >> 8), static_cast<Uint8>(form_.Color),
                         SDL_ALPHA_OPAQUE);
  SDL_RenderClear(renderer);
  for (TShownImage& shown : images_) {
    MatchTexture(shown);
    if (!shown.texture) continue;
    const TImage& image = *shown.image;
    Upload(image.Picture.Bitmap, shown.texture.get());
    // At the control's top-left, unscaled, cut to the control.
    const SDL_Rect source{0, 0, std::clamp(image.Width, 0, shown.width),
                          std::clamp(image.Height, 0, shown.height)};
    const SDL_Rect target{image.Left, image.Top, source.w, source.h};
    SDL_RenderCopy(renderer, shown.texture.get(), &source, &target);
  }
  SDL_RenderPresent(renderer);
}

void TApplication::TFormWindow::CaptureMouse(bool captured) {
  captured_ = captured;
  // Best effort: where the platform cannot capture, moves outside the window
  // are simply not reported.
  SDL_CaptureMouse(captured ? SDL_TRUE : SDL_FALSE);
}

// SDL calls its event watches for every event as it is pushed, before the
// queue takes it or, full with 65,535 events, drops it. This one only notes
// the request: the form closes in the message loop, between two events.
int TApplication::TFormWindow::WatchForClose(void* close_requested, SDL_Event* event) {
  if (event->type == SDL_QUIT ||
      (event->type == SDL_WINDOWEVENT && event->window.event == SDL_WINDOWEVENT_CLOSE))
    static_cast<std::atomic<bool>*>(close_requested)->store(true, std::memory_order_relaxed);
  return 0;  // SDL ignores what a watch returns
}

void TApplication::TFormWindow::Handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_QUIT:
      form_.Close();
      break;
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) form_.Close();
      // Without this a window shown or uncovered stays black (or shows what
      // was there) until the next tick.
      if (event.window.event == SDL_WINDOWEVENT_SHOWN ||
          event.window.event == SDL_WINDOWEVENT_EXPOSED)
        Repaint();
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (const std::optional<TMouseButton> button = ToButton(event.button.button)) {
        buttons_ |= ButtonMask(event.button.button);
        form_.MouseDown(*button, ToShift(buttons_), event.button.x, event.button.y);
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (ToButton(event.button.button)) {
        buttons_ &= ~ButtonMask(event.button.button);
        form_.MouseUp(ToShift(buttons_));
      }
      break;
    case SDL_MOUSEMOTION:
      buttons_ = event.motion.state;
      form_.MouseMove(ToShift(buttons_), event.motion.x, event.motion.y);
      break;
    default:
      break;
  }
}

TApplication::TApplication() : clock_(SDL_GetTicks64) {
  // A desktop window, not a game: let the screensaver run and the compositor
  // compose.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // Left to itself, SDL falls back on an offscreen driver that shows nothing,
  // so only the displays the environment names are tried, in SDL's order.
  // SDL_VIDEODRIVER still picks any driver by name.
  if (!IsSet(SDL_HINT_VIDEODRIVER)) {
    std::string drivers;
    if (IsSet("DISPLAY")) drivers = "x11";
    if (IsSet("WAYLAND_DISPLAY")) drivers += drivers.empty() ? "wayland" : ",wayland";
    if (drivers.empty()) {
      throw std::runtime_error(
          "no display found: run it inside a desktop session, or set DISPLAY (X11) or "
          "WAYLAND_DISPLAY");
    }
    // Overriding, since an empty SDL_VIDEODRIVER would win over a plain hint.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, drivers.c_str(), SDL_HINT_OVERRIDE);
  }
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::string named = DisplaysNamed();
    if (!named.empty()) named = "; " + named;
    throw std::runtime_error("cannot open the display (" + std::string(SDL_GetError()) + named +
                             "): check that the desktop session is running, or set DISPLAY "
                             "(X11) or WAYLAND_DISPLAY to one that is");
  }
}

TApplication::~TApplication() {
  window_.reset();
  form_.reset();
  SDL_Quit();
}

void TApplication::Open(std::unique_ptr<TForm> form) {
  if (form_) throw std::logic_error("CreateForm: the application has its main form already");
  form_ = std::move(form);
  window_ = std::make_unique<TFormWindow>(*form_);
  form_->DoCreate();
  window_->Show();
}

TApplication::TArea TApplication::UsableArea() const {
  // Centred windows open on the first display.
  SDL_Rect area{};
  if (SDL_GetDisplayUsableBounds(0, &area) != 0)
    throw SdlError("cannot tell the screen's size", "check the display's settings");
  return {area.w, area.h};
}

void TApplication::Run() {
  if (!window_) throw std::logic_error("Run: no window to show; call CreateForm first");
  TForm& form = *form_;
  // A close request ends the form as soon as it is seen, ahead of the input
  // queued before it: a flood of pointer moves must not delay it.
  const auto closing = [&] {
    if (window_->CloseRequested()) form.Close();
    return form.Closed();
  };
  SDL_Event event;
  while (!closing()) {
    const TMillis now = clock_();
    const std::optional<TMillis> due = form.NextTick(now);
    int got = 0;
    if (!due) {
      got = SDL_WaitEvent(&event);
      if (!got) throw SdlError("the message loop failed", "start the program again");
    } else if (*due > now) {
      got = SDL_WaitEventTimeout(&event, static_cast<int>(std::min<TMillis>(*due - now, INT_MAX)));
    } else {
      got = SDL_PollEvent(&event);
    }
    // Every event is handled, in order, but at most a batch of them between
    // two looks at the timers, so that a flood of input cannot hold up the
    // ticks. Each poll may read more events from the display.
    for (int handled = 0; got && !closing();) {
      window_->Handle(event);
      got = ++handled < kEventBatch && SDL_PollEvent(&event);
    }
    form.FireDueTimers(clock_());
  }
  window_.reset();
}

}  // namespace pondrel
