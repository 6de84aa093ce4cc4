#include "demo/demo_rain.h"

namespace pondrel {

std::uint32_t TDemoRain::Below(std::uint32_t n) {
  // The largest multiple of n that 32 random bits can reach; draws at or
  // above it are rejected (fewer than half, whatever n is).
  constexpr std::uint64_t kRange = std::uint64_t{1} << 32;
  const std::uint64_t accepted = kRange - kRange % n;
  for (;;) {
    const std::uint32_t draw = static_cast<std::uint32_t>(generator_());
    if (draw < accepted) return draw % n;
  }
}

TDropPlace TDemoRain::Next(std::int32_t width, std::int32_t height) {
  const auto y = static_cast<std::int32_t>(Below(static_cast<std::uint32_t>(height)));
  const auto x = static_cast<std::int32_t>(Below(static_cast<std::uint32_t>(width)));
  return {x, y};
}

TDropPlace TDemoRain::Fall(TPondrel& water) {
  const TDropPlace place = Next(water.Width(), water.Height());
  water.Drop(place.X, place.Y);
  return place;
}

}  // namespace pondrel
