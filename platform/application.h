// The window binding (window/window_binding.h): shows a TForm
// (window/forms.h) in a window of the desktop and runs the message loop that
// feeds it mouse input and timer ticks, one event at a time on the calling
// thread. Two bindings implement it: platform/sdl_window.cpp (SDL2, on Linux)
// and platform/win32_window.cpp (Win32, on Windows, with no library); a
// build links one.
//
//   TApplication Application;              // the video subsystem, or an error
//   Application.CreateForm<TForm1>();       // the form, its window; OnCreate runs
//   Application.Run();                      // until the form closes
//
// A form's window is centred on the screen with a fixed single border and no
// maximise box. Every repaint draws into a back buffer and presents the whole
// client area (the form's colour, then each image control's bitmap at the
// control's top-left), so a frame never shows half drawn.
//
// Errors are std::runtime_error with a one-line message saying what went wrong
// and what to do.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "window/forms.h"

namespace pondrel {

class TApplication {
 public:
  // Connects to the desktop. With SDL: its video subsystem on the display
  // that DISPLAY (X11) or WAYLAND_DISPLAY names; with neither, or one that
  // cannot be reached, it throws rather than fall back on a driver that shows
  // nothing; any driver, offscreen ones too, runs when SDL_VIDEODRIVER names
  // it. On Windows the desktop is always there.
  TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;
  ~TApplication();

  // Makes the main form from `args` and opens its window: creates the window
  // hidden, runs OnCreate, then shows it. One main form per application; it
  // lives as long as the application, its window until Run ends.
  template <class Form, class... Args>
  Form& CreateForm(Args&&... args) {
    auto form = std::make_unique<Form>(std::forward<Args>(args)...);
    Form& made = *form;
    Open(std::move(form));
    return made;
  }

  // The size of the desktop's usable area (without panels and docks) on the
  // display the form's window opens on, in pixels.
  struct TArea {
    std::int32_t Width = 0, Height = 0;
  };
  TArea UsableArea() const;

  // The message loop: waits for events and for the next timer tick, hands the
  // pending events to the form in order, then delivers the ticks that are due.
  // Under a flood of input the ticks still come: at most a few hundred events
  // are handled between two looks at the timers. Every event SDL queues
  // reaches the form (SDL itself drops what comes when its queue holds 65,535),
  // except what is still queued when a close is asked for.
  //
  // Closing the window (its close button or the desktop's close request) or a
  // quit (SIGINT or SIGTERM, which SDL turns into one; WM_QUIT on Windows)
  // closes the form as soon as the loop reads the request, before the input
  // queued ahead of it, and even
  // when the full queue dropped it; the loop then ends and the window goes
  // away. Whenever the window is shown or uncovered it is painted again,
  // background and bitmaps.
  void Run();

  // The clock the loop reads to deliver ticks; by default the platform's
  // milliseconds (SDL's since start, GetTickCount64 on Windows). Tests set
  // one of their own to decide when ticks are due.
  void SetClock(std::function<TMillis()> clock) { clock_ = std::move(clock); }

 private:
  class TFormWindow;
  void Open(std::unique_ptr<TForm> form);

  std::function<TMillis()> clock_;
  std::unique_ptr<TForm> form_;
  std::unique_ptr<TFormWindow> window_;  // goes before the form it shows
};

}  // namespace pondrel
