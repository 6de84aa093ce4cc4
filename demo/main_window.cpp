/*
 * Lays a window out around a picture and runs the water over it. The constructor checks the size,
 * places the controls and wires the handlers, but starts nothing. FormCreate builds the engine
 * from the image's bitmap and then enables the timer; each tick lets one drop fall, draws into
 * that same bitmap and refreshes the control. The tick and mouse handlers dereference Pondrel
 * without a test, so they rely on running between FormCreate and FormClose.
 */
#include "demo/main_window.h"

#include <chrono>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "picture/builtin_picture.h"

namespace pondrel {

// Folds the high half of the tick count into the low half, so both halves affect the 32-bit seed.
std::uint32_t TForm1::ClockSeed() {
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticks) ^
                                    (static_cast<std::uint64_t>(ticks) >> 32));
}

TForm1::TForm1(std::uint32_t seed) : TForm1(BuiltinPicture(), seed) {}

TForm1::TForm1(TBitmap picture, std::uint32_t seed) : rain_(seed) {
  // Each tick drops on a point of the picture, so it needs one; and the
  // margins must fit in the window's sizes.
  constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max() - 15;
  // With this bound width + 15 cannot overflow: 2147483632 gives exactly 2147483647.
  if (picture.Width() < 1 || picture.Height() < 1 || picture.Width() > kLargest ||
      picture.Height() > kLargest) {
    throw std::invalid_argument("the window cannot show a " + std::to_string(picture.Width()) +
                                " x " + std::to_string(picture.Height()) + " picture");
  }
  // The built-in 435 x 503 picture gives the 450 x 518 client area and the
  // 436 x 504 control; other pictures get the same margins.
  Caption = "Use Pondrel by Quenwick";
  ClientWidth = picture.Width() + 15;
  ClientHeight = picture.Height() + 15;
  Color = clBtnFace;
  OnCreate = [this] { FormCreate(); };
  OnClose = [this] { FormClose(); };

  Image1.Left = 7;
  Image1.Top = 7;
  Image1.Width = picture.Width() + 1;
  Image1.Height = picture.Height() + 1;
  // Moved from after the sizes above have been read; from here on the pixels belong to Image1.
  Image1.Picture.Bitmap = std::move(picture);
  Image1.OnMouseDown = [this](TMouseButton Button, TShiftState Shift, int X, int Y) {
    Image1MouseDown(Button, Shift, X, Y);
  };
  Image1.OnMouseMove = [this](TShiftState Shift, int X, int Y) { Image1MouseMove(Shift, X, Y); };
  InsertControl(Image1);

  Timer1.SetInterval(10);
  // Stays off until FormCreate has made the engine that a tick needs.
  Timer1.SetEnabled(false);
  Timer1.OnTimer = [this] { Timer1Timer(); };
  InsertComponent(Timer1);
}

void TForm1::FormCreate() {
  DoubleBuffered = true;
  Pondrel = std::make_unique<TPondrel>(Image1.Picture.Bitmap);
  Pondrel->SetPuissance(kDemoPuissance);
  Timer1.SetEnabled(true);
}

void TForm1::FormClose() {
  // Ticks stop before the engine they use is destroyed.
  Timer1.SetEnabled(false);
  Pondrel.reset();
}

void TForm1::Timer1Timer() {
  rain_.Fall(*Pondrel);
  Pondrel->DrawImage(Image1.Picture.Bitmap);
  Image1.Refresh();
}

void TForm1::Image1MouseDown(TMouseButton, TShiftState, int X, int Y) { Pondrel->Drop(X, Y); }

void TForm1::Image1MouseMove(TShiftState, int X, int Y) { Pondrel->Drop(X, Y); }

}  // namespace pondrel
