// Desktop toolkit objects in plain C++: an image control, a timer and a form,
// with the properties and events a window layout sets. Nothing here knows a
// display. A window binding (window/window_binding.h, which lists what one
// delivers) shows a form and feeds it mouse input and clock readings through
// the calls marked "for the window binding"; tests make the same calls with
// no display at all.
//
// Coordinates are pixels. A form's are client coordinates, (0, 0) the top-left
// of its client area; a control's are relative to the control's top-left.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/bitmap_access.h"
#include "window/window_binding.h"

namespace pondrel {

// The face colour of buttons and dialogs, 0xRRGGBB.
inline constexpr std::uint32_t clBtnFace = 0xF0F0F0;

enum TMouseButton : std::uint8_t { mbLeft, mbRight, mbMiddle, mbX1, mbX2 };

// Modifier keys and mouse buttons held during a mouse event, as a set of bits.
using TShiftState = std::uint16_t;
inline constexpr TShiftState ssShift = 1u << 0, ssAlt = 1u << 1, ssCtrl = 1u << 2, ssLeft = 1u << 3,
                             ssRight = 1u << 4, ssMiddle = 1u << 5, ssX1 = 1u << 6, ssX2 = 1u << 7;
inline constexpr TShiftState ssButtons = ssLeft | ssRight | ssMiddle | ssX1 | ssX2;

// The bit of TShiftState that says `button` is held.
TShiftState ButtonShift(TMouseButton button);

// Milliseconds on a monotonic clock.
using TMillis = std::uint64_t;

struct TPicture {
  TBitmap Bitmap;
};

class TForm;

// Shows Picture.Bitmap at its top-left corner, not stretched; the rest of the
// control shows the form's colour. Reports presses and moves in its own
// coordinates.
class TImage {
 public:
  std::int32_t Left = 0, Top = 0, Width = 0, Height = 0;  // in the form's client area
  TPicture Picture;
  std::function<void(TMouseButton Button, TShiftState Shift, int X, int Y)> OnMouseDown;
  std::function<void(TShiftState Shift, int X, int Y)> OnMouseMove;

  // Repaints the control at once: the bitmap is on screen when this returns.
  // Does nothing before the control is in a form that a binding shows.
  void Refresh() const;

  // Whether client point (x, y) lies on the control.
  bool Contains(int x, int y) const;

 private:
  friend class TForm;
  const TForm* parent_ = nullptr;  // set by TForm::InsertControl
};

// A message-loop timer: OnTimer runs every Interval milliseconds while Enabled,
// between other events, never in the middle of one. A tick that cannot be
// delivered on time stays pending until it can; pending ticks do not pile up,
// so at most one is delivered however late the loop comes back.
class TTimer {
 public:
  std::uint32_t Interval() const { return interval_; }
  // Setting it restarts the current period. 0 stops the ticks.
  void SetInterval(std::uint32_t ms);
  bool Enabled() const { return enabled_; }
  // Enabling starts a fresh period; disabling drops a pending tick.
  void SetEnabled(bool enabled);
  std::function<void()> OnTimer;

  // For the form's NextTick and FireDueTimers. When the next tick is due
  // (maybe already past), or none while the timer is stopped. The first call
  // after a (re)start begins the period at `now`.
  std::optional<TMillis> NextTick(TMillis now);
  // Runs OnTimer once if a tick is due at `now`, and schedules the next one:
  // one interval after the due time, or one interval after `now` when the
  // loop came back a whole interval late or more.
  void FireIfDue(TMillis now);

 private:
  bool Running() const { return enabled_ && interval_ > 0; }

  std::uint32_t interval_ = 1000;
  bool enabled_ = true;
  std::optional<TMillis> due_;
};

// A window with a fixed single border, not resizable and with no maximise box,
// opened centred on the screen. Owns neither its controls nor its timers: a
// derived form holds them as members and inserts them in its constructor.
class TForm {
 public:
  TForm() = default;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;
  virtual ~TForm() = default;

  std::string Caption;
  std::int32_t ClientWidth = 0, ClientHeight = 0;
  std::uint32_t Color = clBtnFace;  // 0xRRGGBB, the background of the client area
  // Paint into a back buffer and show whole frames only. The SDL binding
  // always paints so; the flag keeps the form's request.
  bool DoubleBuffered = false;
  std::function<void()> OnCreate;
  std::function<void()> OnClose;

  void InsertControl(TImage& image) {
    image.parent_ = this;
    images_.push_back(&image);
  }
  void InsertComponent(TTimer& timer) { timers_.push_back(&timer); }
  const std::vector<TImage*>& Images() const { return images_; }

  // Closes the form: OnClose runs (once), then no mouse event or tick reaches
  // the form's handlers any more, and a message loop showing it ends.
  void Close();
  bool Closed() const { return closed_; }

  // For the window binding: the binding that shows the form, which the form
  // asks to repaint and to capture the mouse; null, the default, when none
  // does. The binding attaches itself before DoCreate and detaches before it
  // goes.
  void Attach(TWindowBinding* binding) { binding_ = binding; }

  // For the window binding: the window exists (OnCreate runs).
  void DoCreate();

  // For the window binding: mouse input in client coordinates; `Shift` holds
  // the buttons down after the event. A press captures the mouse for whatever
  // it hit (a control, or the form itself) until no button is held; while
  // captured, moves and presses go to the capturing control wherever they are,
  // in its coordinates, even negative. Without capture an event is a
  // control's only over it; over the margins it is nobody's.
  void MouseDown(TMouseButton Button, TShiftState Shift, int x, int y);
  void MouseUp(TShiftState Shift);
  void MouseMove(TShiftState Shift, int x, int y);
  // Whether a press holds the mouse. Each change is passed on to the
  // binding's CaptureMouse, so that moves outside the window arrive.
  bool MouseCaptured() const { return captured_; }

  // For the window binding's message loop: the earliest tick due among the
  // enabled timers, or none; and the delivery of each tick due at `now`.
  std::optional<TMillis> NextTick(TMillis now);
  void FireDueTimers(TMillis now);

 private:
  friend class TImage;  // its Refresh repaints through the binding
  TImage* ImageAt(int x, int y) const;
  void SetCaptured(bool captured);

  std::vector<TImage*> images_;
  std::vector<TTimer*> timers_;
  TWindowBinding* binding_ = nullptr;
  bool closed_ = false;
  bool captured_ = false;
  TImage* capture_image_ = nullptr;  // null while the form itself has the capture
};

}  // namespace pondrel
