// The demo's main window: a picture under water. Every timer tick drops water
// at a random point of the picture and draws the next frame; every mouse press
// and every mouse move over the picture drops water under the pointer, which
// shows in the next frame.
#pragma once

#include <cstdint>
#include <memory>

#include "demo/demo_rain.h"
#include "engine/ripple_engine.h"
#include "window/forms.h"

namespace pondrel {

class TForm1 : public TForm {
 public:
  // Loads the layout with the built-in picture. `seed` starts the demo's
  // rain (demo/demo_rain.h); by default it comes from a clock, so that every
  // run drops differently.
  explicit TForm1(std::uint32_t seed = ClockSeed());
  // The same layout around `picture`, of any size: the image control at
  // (7, 7), one pixel wider and taller than the picture, and the client area
  // 15 pixels wider and taller than the picture.
  explicit TForm1(TBitmap picture, std::uint32_t seed = ClockSeed());

  TImage Image1;
  TTimer Timer1;
  std::unique_ptr<TPondrel> Pondrel;  // from FormCreate to FormClose

  void FormCreate();
  void FormClose();
  void Timer1Timer();
  void Image1MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
  void Image1MouseMove(TShiftState Shift, int X, int Y);

  static std::uint32_t ClockSeed();

 private:
  TDemoRain rain_;
};

}  // namespace pondrel
