// A form laid out as the demo's that records what reaches it: one 436 x 504
// image control at (7, 7), holding a 435 x 503 bitmap, in a 450 x 518 client
// area, and one 5 ms timer that its creation starts and its close stops.
#pragma once

#include <string>
#include <vector>

#include "window/forms.h"

namespace pondrel::testing {

class TRecordingForm : public TForm {
 public:
  TRecordingForm() {
    Caption = "recording";
    ClientWidth = 450;
    ClientHeight = 518;
    Image.Left = 7;
    Image.Top = 7;
    Image.Width = 436;
    Image.Height = 504;
    Image.Picture.Bitmap = TBitmap(435, 503);
    Image.OnMouseDown = [this](TMouseButton button, TShiftState shift, int x, int y) {
      Log("down" + std::to_string(button), shift, x, y);
    };
    Image.OnMouseMove = [this](TShiftState shift, int x, int y) { Log("move", shift, x, y); };
    InsertControl(Image);
    Timer.SetEnabled(false);
    Timer.SetInterval(5);
    Timer.OnTimer = [this] { log.push_back("tick"); };
    InsertComponent(Timer);
    OnCreate = [this] {
      log.push_back("create");
      Timer.SetEnabled(true);
    };
    OnClose = [this] {
      log.push_back("close");
      Timer.SetEnabled(false);
    };
  }

  // "down0 10 20 s8": the event, the control's coordinates and the buttons held.
  void Log(const std::string& what, TShiftState shift, int x, int y) {
    log.push_back(what + " " + std::to_string(x) + " " + std::to_string(y) + " s" +
                  std::to_string(shift & ssButtons));
  }

  TImage Image;
  TTimer Timer;
  std::vector<std::string> log;
};

}  // namespace pondrel::testing
