/*
 * Carries mouse input and clock readings from a window binding to the handlers of a form, its
 * images and its timers. The form hit-tests a press, remembers the image hit and sends it later
 * moves until no button is held. Timers read no clock: the loop asks NextTick when to wake, then
 * passes the time to FireDueTimers. Closing the form stops both paths.
 */
#include "window/forms.h"

namespace pondrel {

TShiftState ButtonShift(TMouseButton button) {
  switch (button) {
    case mbLeft:
      return ssLeft;
    case mbRight:
      return ssRight;
    case mbMiddle:
      return ssMiddle;
    case mbX1:
      return ssX1;
    case mbX2:
      return ssX2;
  }
  return 0;
}

void TImage::Refresh() const {
  if (parent_ && parent_->binding_) parent_->binding_->Repaint();
}

bool TImage::Contains(int x, int y) const {
  // Widened so that a control near the end of int's range cannot overflow.
  const std::int64_t px = x, py = y;
  // Right and bottom edges are exclusive: Left 10 with Width 5 covers 10 to 14.
  return px >= Left && px < std::int64_t{Left} + Width && py >= Top &&
         py < std::int64_t{Top} + Height;
}

void TTimer::SetInterval(std::uint32_t ms) {
  interval_ = ms;
  due_.reset();
}

void TTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  due_.reset();
}

std::optional<TMillis> TTimer::NextTick(TMillis now) {
  if (!Running()) return std::nullopt;
  // Fixed on the first query after a reset, so asking again does not postpone the tick.
  if (!due_) due_ = now + interval_;
  return due_;
}

void TTimer::FireIfDue(TMillis now) {
  const std::optional<TMillis> due = NextTick(now);
  if (!due || *due > now) return;
  // Scheduled before the handler runs, so that a handler which stops or
  // restarts the timer has the last word.
  TMillis next = *due + interval_;
  // With interval 100 and due 1000, a call at 1030 keeps 1100; at 1250 that is already past, so
  // the next is 1350.
  if (next <= now) next = now + interval_;
  due_ = next;
  if (OnTimer) OnTimer();
}

void TForm::Close() {
  if (closed_) return;
  closed_ = true;
  SetCaptured(false);
  if (OnClose) OnClose();
}

void TForm::DoCreate() {
  if (OnCreate) OnCreate();
}

void TForm::SetCaptured(bool captured) {
  if (captured == captured_) return;
  captured_ = captured;
  if (binding_) binding_->CaptureMouse(captured);
}

TImage* TForm::ImageAt(int x, int y) const {
  // The last inserted is on top.
  for (auto it = images_.rbegin(); it != images_.rend(); ++it)
    if ((*it)->Contains(x, y)) return *it;
  return nullptr;
}

void TForm::MouseDown(TMouseButton Button, TShiftState Shift, int x, int y) {
  if (closed_) return;
  // A second button pressed during a drag keeps the first press's target.
  if (!captured_) {
    capture_image_ = ImageAt(x, y);
    SetCaptured(true);
  }
  if (capture_image_ && capture_image_->OnMouseDown)
    capture_image_->OnMouseDown(Button, Shift, x - capture_image_->Left, y - capture_image_->Top);
}

void TForm::MouseUp(TShiftState Shift) {
  if ((Shift & ssButtons) == 0) SetCaptured(false);
}

void TForm::MouseMove(TShiftState Shift, int x, int y) {
  if (closed_) return;
  // A move with no button held ends a capture whose release went missing.
  if ((Shift & ssButtons) == 0) SetCaptured(false);
  // While captured, a null capture_image_ means the press hit no image, so images passed over get
  // nothing.
  TImage* target = captured_ ? capture_image_ : ImageAt(x, y);
  if (target && target->OnMouseMove) target->OnMouseMove(Shift, x - target->Left, y - target->Top);
}

std::optional<TMillis> TForm::NextTick(TMillis now) {
  std::optional<TMillis> earliest;
  if (closed_) return earliest;
  for (TTimer* timer : timers_) {
    const std::optional<TMillis> due = timer->NextTick(now);
    if (due && (!earliest || *due < *earliest)) earliest = due;
  }
  return earliest;
}

void TForm::FireDueTimers(TMillis now) {
  for (TTimer* timer : timers_) {
    // Checked on each pass because an earlier timer's handler may have closed the form.
    if (closed_) return;
    timer->FireIfDue(now);
  }
}

}  // namespace pondrel
