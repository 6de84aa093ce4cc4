// Random drop places from a seed, the same on every machine and library:
// std::mt19937's sequence is fixed by the C++ standard, and the mapping onto
// a range is done here (std::uniform_int_distribution's differs between
// standard libraries).
#pragma once

#include <cstdint>
#include <random>

namespace pondrel {

struct TDropPlace {
  std::int32_t X, Y;
  friend bool operator==(const TDropPlace&, const TDropPlace&) = default;
};

class TDropRandom {
 public:
  explicit TDropRandom(std::uint32_t seed) : generator_(seed) {}

  // Uniform over 0 .. n-1 for n >= 1. Draws that would favour the low
  // numbers are thrown away, so every number is exactly as likely.
  std::uint32_t Below(std::uint32_t n);

  // A pixel of a width x height picture (both at least 1), drawn as the demo
  // draws its timer's drops: the row first, then the column.
  TDropPlace Next(std::int32_t width, std::int32_t height);

 private:
  std::mt19937 generator_;
};

}  // namespace pondrel
