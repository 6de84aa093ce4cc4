// A window binding with no window, for tests that call a form's handlers:
// it counts the repaints the form asks for, runs `on_repaint` at each (to
// look at the bitmap as it would be shown), and records every capture
// change. Attached to the form for its own lifetime.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "window/forms.h"

namespace pondrel::testing {

class TRecordingBinding final : public TWindowBinding {
 public:
  explicit TRecordingBinding(TForm& form, std::function<void()> on_repaint = {})
      : form_(form), on_repaint_(std::move(on_repaint)) {
    form_.Attach(this);
  }
  TRecordingBinding(const TRecordingBinding&) = delete;
  TRecordingBinding& operator=(const TRecordingBinding&) = delete;
  ~TRecordingBinding() { form_.Attach(nullptr); }

  void Repaint() override {
    ++repaints;
    if (on_repaint_) on_repaint_();
  }
  void CaptureMouse(bool captured) override { captures.push_back(captured); }

  int repaints = 0;
  std::vector<bool> captures;  // each CaptureMouse, in order

 private:
  TForm& form_;
  std::function<void()> on_repaint_;
};

}  // namespace pondrel::testing
