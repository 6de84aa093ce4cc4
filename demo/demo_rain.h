// The demo's rain: on every tick one drop at a random pixel of the picture,
// at the demo's drop strength. The demo window, pondrel-render, pondrel-soak
// and the frame benchmark all drop this same sequence, so one seed gives the
// same places in each of them.
//
// The places are the same on every machine and library: std::mt19937's
// sequence is fixed by the C++ standard, and the mapping onto a range is done
// here (std::uniform_int_distribution's differs between standard libraries).
#pragma once

#include <cstdint>
#include <random>

#include "engine/ripple_engine.h"

namespace pondrel {

// The demo's drop strength, for TPondrel::SetPuissance.
inline constexpr std::int32_t kDemoPuissance = 800;

struct TDropPlace {
  std::int32_t X, Y;
  friend bool operator==(const TDropPlace&, const TDropPlace&) = default;
};

class TDemoRain {
 public:
  explicit TDemoRain(std::uint32_t seed) : generator_(seed) {}

  // Uniform over 0 .. n-1 for n >= 1. Draws that would favour the low
  // numbers are thrown away, so every number is exactly as likely.
  std::uint32_t Below(std::uint32_t n);

  // The next drop's pixel on a width x height picture (both at least 1): the
  // row is drawn first, then the column.
  TDropPlace Next(std::int32_t width, std::int32_t height);

  // Drops the next drop on `water`, a picture of at least 1 x 1 pixels, and
  // says where. A place on the picture's border is drawn and ignored by the
  // engine like any other drop there.
  TDropPlace Fall(TPondrel& water);

 private:
  std::mt19937 generator_;
};

}  // namespace pondrel
