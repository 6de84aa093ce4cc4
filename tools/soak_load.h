// The load pondrel-soak puts on an engine: the demo window's, drawn from a
// seed, so that a test can replay it on a model of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>

#include "demo/demo_rain.h"
#include "picture/builtin_picture.h"

namespace pondrel {

// Before every frame: now and then a burst of mouse-like strokes (a pointer
// wandering in small steps, a drop at every move, several moves between two
// frames), then the demo's rain drop.
class TSoakLoad {
 public:
  static constexpr int kWidth = kBuiltinPictureWidth, kHeight = kBuiltinPictureHeight;
  static constexpr int kStrength = kDemoPuissance;

  explicit TSoakLoad(std::uint32_t seed) : rain_(seed), stroke_random_(seed) {}

  // Calls drop(x, y) for every drop before the next frame, in order.
  template <typename DropAt>
  void BeforeFrame(DropAt drop) {
    Strokes(drop);
    const TDropPlace place = rain_.Next(kWidth, kHeight);
    drop(place.X, place.Y);
  }

 private:
  template <typename DropAt>
  void Strokes(DropAt& drop) {
    if (moves_left_ == 0) {
      if (Uniform(0, 99) != 0) return;  // about one burst every hundred frames
      moves_left_ = Uniform(50, 2000);
      x_ = Uniform(-20, kWidth + 20);
      y_ = Uniform(-20, kHeight + 20);
    }
    for (int n = std::min(moves_left_, Uniform(1, 40)); n > 0; --n, --moves_left_) {
      x_ = std::clamp(x_ + Uniform(-4, 4), -20, kWidth + 20);
      y_ = std::clamp(y_ + Uniform(-4, 4), -20, kHeight + 20);
      drop(x_, y_);
    }
  }

  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(stroke_random_); }

  TDemoRain rain_;
  std::mt19937 stroke_random_;
  int moves_left_ = 0;
  int x_ = 0, y_ = 0;
};

}  // namespace pondrel
