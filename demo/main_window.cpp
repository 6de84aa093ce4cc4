#include "demo/main_window.h"

#include <chrono>

#include "demo/builtin_picture.h"

namespace pondrel {

std::uint32_t TForm1::ClockSeed() {
  const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ticks) ^
                                    (static_cast<std::uint64_t>(ticks) >> 32));
}

TForm1::TForm1(std::uint32_t seed) : random_(seed) {
  Caption = "Use Pondrel by Quenwick";
  ClientWidth = 450;
  ClientHeight = 518;
  Color = clBtnFace;
  OnCreate = [this] { FormCreate(); };
  OnClose = [this] { FormClose(); };

  Image1.Left = 7;
  Image1.Top = 7;
  Image1.Width = 436;
  Image1.Height = 504;
  Image1.Picture.Bitmap = BuiltinPicture();
  Image1.OnMouseDown = [this](TMouseButton Button, TShiftState Shift, int X, int Y) {
    Image1MouseDown(Button, Shift, X, Y);
  };
  Image1.OnMouseMove = [this](TShiftState Shift, int X, int Y) { Image1MouseMove(Shift, X, Y); };
  InsertControl(Image1);

  Timer1.SetInterval(10);
  Timer1.SetEnabled(false);
  Timer1.OnTimer = [this] { Timer1Timer(); };
  InsertComponent(Timer1);
}

void TForm1::FormCreate() {
  DoubleBuffered = true;
  Pondrel = std::make_unique<TPondrel>(Image1.Picture.Bitmap);
  Pondrel->SetPuissance(800);
  Timer1.SetEnabled(true);
}

void TForm1::FormClose() {
  Timer1.SetEnabled(false);
  Pondrel.reset();
}

void TForm1::Timer1Timer() {
  const TBitmap& bitmap = Image1.Picture.Bitmap;
  const std::int32_t y =
      std::uniform_int_distribution<std::int32_t>(0, bitmap.Height() - 1)(random_);
  const std::int32_t x =
      std::uniform_int_distribution<std::int32_t>(0, bitmap.Width() - 1)(random_);
  Pondrel->Drop(x, y);
  Pondrel->DrawImage(Image1.Picture.Bitmap);
  Image1.Refresh();
}

void TForm1::Image1MouseDown(TMouseButton, TShiftState, int X, int Y) { Pondrel->Drop(X, Y); }

void TForm1::Image1MouseMove(TShiftState, int X, int Y) { Pondrel->Drop(X, Y); }

}  // namespace pondrel
