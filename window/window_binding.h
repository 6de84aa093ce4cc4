// A window binding: the code that shows a TForm (window/forms.h) in one
// platform's windows and runs its message loop. The form's behaviour lives in
// window/; a binding only carries events in and pixels out. Bindings:
//   - SDL2, platform/sdl_window.cpp, on X11 and Wayland;
//   - Win32, platform/win32_window.cpp, on Windows, with no library;
// both implement TApplication (platform/application.h), and a build links
// one of them.
//
// What a binding delivers for the form it shows:
//   - caption: the window's title is the form's Caption;
//   - client size: a client area of ClientWidth x ClientHeight pixels, the
//     size of the window without its frame;
//   - border: a fixed single border, not resizable, with a close and a
//     minimise box but no maximise box; the window opens centred on the
//     screen;
//   - creation: once the window exists, hidden, it calls the form's
//     DoCreate (OnCreate runs), then shows the window;
//   - painting: Repaint below, and again whenever the window is shown or
//     uncovered;
//   - timer: one message loop on one thread, which hands the form one event
//     at a time and, between events, calls FireDueTimers(now), `now` read
//     from a monotonic clock in milliseconds; while no event comes it waits
//     until NextTick(now), or for the next event when that is none. A flood
//     of events must not hold up the ticks;
//   - mouse with capture: every press, release and move, in client
//     coordinates, as MouseDown, MouseUp and MouseMove, with the shift state
//     (TShiftState) of the modifier keys and of the buttons held after the
//     event; a press of a button it has no TMouseButton for is not passed
//     on. CaptureMouse below, so that a drag that leaves the window goes on
//     reaching the form;
//   - close: the window's close box, the desktop's close request and a quit
//     (SIGINT, SIGTERM) call the form's Close, ahead of the input queued
//     before them; once the form is Closed() the loop ends and the window
//     goes away.
//
// The form calls the binding that Attach gave it through this interface.
#pragma once

namespace pondrel {

class TWindowBinding {
 public:
  // Paints the whole client area now: the form's Color, then each image
  // control's bitmap at the control's top-left, unscaled and cut to the
  // control, drawn into a back buffer and shown whole, so that a frame never
  // shows half drawn. The pixels are on screen when this returns.
  virtual void Repaint() = 0;

  // Turns the platform's pointer capture on (a press began a drag) or off
  // (every button is up, or the form closed): while on, moves and releases
  // outside the window still arrive. Best effort where the platform cannot.
  virtual void CaptureMouse(bool captured) = 0;

 protected:
  // Not owned through this interface: the binding detaches itself with
  // TForm::Attach(nullptr) before it goes.
  ~TWindowBinding() = default;
};

}  // namespace pondrel
