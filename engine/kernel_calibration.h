// How DefaultKernel() chooses among the fast kernels: it times them on a
// small pond, taking turns, and chooses from those times by a rule that
// depends on nothing else. Internal to the engine and its tests, not
// installed: split out so that the tests can hold the rule to times of
// their own.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "engine/ripple_engine.h"

namespace pondrel {

// Rounds of a calibration: in each, every fast kernel draws the same two
// frames in turn. An odd count, so most rounds is a clear majority.
constexpr std::size_t kCalibrationRounds = 15;

// A wider kernel replaces a narrower one only when it takes at most this
// share of the narrower one's time. The calibration runs in cache, where a
// wider kernel gains the most; frames that miss the caches may gain less or
// lose: an AMD Zen 4 draws the calibration's frames with AVX-512 in 0.94 of
// the time of AVX2, and 1920 x 1080 frames on two threads in 0.84 to 1.71
// times it from one process to the next.
constexpr double kWiderKernelMargin = 0.85;

// One kernel's time of each round, in seconds.
struct TKernelRounds {
  TKernel kernel;
  std::array<double, kCalibrationRounds> seconds;
};

// The kernel to run, from the times of the fast kernels, narrowest first
// (as AvailableKernels() lists them): the narrowest, replaced by each wider
// one in turn that takes at most kWiderKernelMargin of the time of the one
// chosen so far in most rounds, the two times of a round against each
// other. So a few rounds slowed by other work, or one lucky round, decide
// nothing. Plain for an empty list.
TKernel ChooseKernel(std::span<const TKernelRounds> fast);

// The times of a calibration, one entry per kernel timed.
struct TCalibration {
  std::array<TKernelRounds, 3> kernels{};
  std::size_t count = 0;

  std::span<const TKernelRounds> Timed() const { return {kernels.data(), count}; }
};

// Times the fast kernels given (at most three; those past it are left out)
// on a 400 x 60 pond: about 2.5 ms on a CPU with AVX-512.
TCalibration TimeKernels(std::span<const TKernel> fast);

}  // namespace pondrel
