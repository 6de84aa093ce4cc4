// Differential fuzzing of the ripple engine: the plain kernel and every other
// available kernel, each on one to three threads as the input says, run the
// same picture and the same calls; so does the AVX-512 kernel's lane logic
// over portable vectors, each frame from the plain engine's state, on any
// CPU. Any difference in a frame, a plane or the current-plane flag aborts, and so does a broken
// invariant of the reference engine (a negative height, a bitmap pixel written outside the frame's
// overlap, a lit border pixel, a refused LoadHeights that changed something). The output plane,
// which the fast kernels leave to be built when it is read, is read and compared at the points the
// script says: right after a frame, or after drops, a new picture, new heights or calm water.
//
// Input layout (FuzzedDataProvider): picture width and height (0..80), pixel
// format, a pixel seed and a magenta density; a thread count for each fast
// kernel and one for the portable 16-lane twin; then a script of operations (drops, strokes,
// strengths, drop radii, frames, heights, pictures, calm, the drop rule, output reads) until the
// input or the frame budget runs out.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "engine/ripple_engine.h"
#include "engine/testing/kernel_replay.h"
#include "engine/testing/test_pictures.h"

namespace {

using pondrel::TBitmap;
using pondrel::TKernel;
using pondrel::TKernelReplay;
using pondrel::TPlane;
using pondrel::TPondrel;
using pondrel::testing::Filled;

constexpr std::int32_t kMaxSide = 80;
// Frames per input: enough for rings to cross a picture and for heights to
// build up, few enough to keep the fuzzer at hundreds of inputs a second.
constexpr int kMaxFrames = 32;
constexpr std::uint32_t kMagenta = 0xFF00FF;
// What a bitmap holds before a frame is drawn into it, so a pixel written
// where it should not be shows.
constexpr std::uint32_t kUntouched = 0x00C0FFEE;

[[noreturn]] void Fail(const char* what, const TPondrel& engine) {
  std::fprintf(stderr, "ripple_fuzz: %s (kernel %s, picture %d x %d)\n", what,
               pondrel::KernelName(engine.Kernel()), engine.Width(), engine.Height());
  std::abort();
}

std::uint32_t Mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return static_cast<std::uint32_t>(z ^ (z >> 31));
}

// A picture of `w` x `h` pixels from the input's pixel seed.
TBitmap MakePicture(FuzzedDataProvider& in, std::int32_t w, std::int32_t h) {
  const auto format = in.ConsumeBool() ? pondrel::pf32bit : pondrel::pf24bit;
  const auto seed = in.ConsumeIntegral<std::uint32_t>();
  const auto magenta_share = in.ConsumeIntegral<std::uint8_t>();
  TBitmap picture(w, h, format);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x) {
      const std::uint32_t r =
          Mix((std::uint64_t{seed} << 32) | static_cast<std::uint32_t>(y * w + x));
      // Magenta sometimes carries a top byte: in a 32-bit picture that word
      // is no longer the transparency key.
      const bool magenta = (r & 0xFF) < magenta_share;
      picture.SetPixel(x, y, magenta ? (kMagenta | (r & 0x01000000u)) : r);
    }
  return picture;
}

TBitmap MakePicture(FuzzedDataProvider& in) {
  const auto w = in.ConsumeIntegralInRange<std::int32_t>(0, kMaxSide);
  const auto h = in.ConsumeIntegralInRange<std::int32_t>(0, kMaxSide);
  return MakePicture(in, w, h);
}

std::int32_t Coordinate(FuzzedDataProvider& in, std::int32_t side) {
  if (in.ConsumeBool()) return in.ConsumeIntegral<std::int32_t>();
  return in.ConsumeIntegralInRange<std::int32_t>(-2, side + 1);
}

// The reference engine's frame in `frame`: the overlap holds the output
// plane, with a black border; everything else is still kUntouched.
void CheckFrame(const TPondrel& engine, const TBitmap& frame) {
  const std::uint32_t mask = frame.PixelFormat() == pondrel::pf32bit ? 0xFFFFFFFFu : 0xFFFFFFu;
  const std::span<const std::int32_t> output = engine.Plane(pondrel::OutputPlane);
  for (std::int32_t y = 0; y < frame.Height(); ++y)
    for (std::int32_t x = 0; x < frame.Width(); ++x) {
      const std::uint32_t got = frame.Pixel(x, y);
      if (x >= engine.Width() || y >= engine.Height()) {
        if (got != (kUntouched & mask)) Fail("a pixel outside the frame was written", engine);
        continue;
      }
      const auto word = static_cast<std::uint32_t>(
          output[static_cast<std::size_t>(y) * static_cast<std::size_t>(engine.Width()) +
                 static_cast<std::size_t>(x)]);
      if (got != (word & mask)) Fail("the bitmap differs from the output plane", engine);
      const bool border = x == 0 || y == 0 || x == engine.Width() - 1 || y == engine.Height() - 1;
      if (border && got != 0) Fail("a border pixel is not black", engine);
    }
}

void CheckHeights(const TPondrel& engine) {
  for (TPlane plane : {pondrel::HeightPlaneA, pondrel::HeightPlaneB})
    for (std::int32_t v : engine.Plane(plane))
      if (v < 0) Fail("a height is negative", engine);
}

// The planes but the output plane, which is compared only where the script
// reads it.
void CheckSame(const TPondrel& reference, const TPondrel& other) {
  if (other.CurrentHeightPlane() != reference.CurrentHeightPlane())
    Fail("the current height plane differs from the plain kernel's", other);
  if (other.Puissance() != reference.Puissance()) Fail("the drop strength differs", other);
  if (other.DropsAlwaysShow() != reference.DropsAlwaysShow()) Fail("the drop rule differs", other);
  if (other.DropRadius() != reference.DropRadius()) Fail("the drop radius differs", other);
  for (TPlane plane : {pondrel::SourcePlane, pondrel::HeightPlaneA, pondrel::HeightPlaneB}) {
    const auto a = reference.Plane(plane);
    const auto b = other.Plane(plane);
    if (!std::equal(a.begin(), a.end(), b.begin(), b.end()))
      Fail("a plane differs from the plain kernel's", other);
  }
}

void CheckSameOutput(const TPondrel& reference, const TPondrel& other) {
  const auto a = reference.Plane(pondrel::OutputPlane);
  const auto b = other.Plane(pondrel::OutputPlane);
  if (!std::equal(a.begin(), a.end(), b.begin(), b.end()))
    Fail("the output plane differs from the plain kernel's", other);
}

void CheckSameBitmap(const TPondrel& other, const TBitmap& a, const TBitmap& b) {
  const std::size_t bytes = a.BytesPerRow() * static_cast<std::size_t>(a.Height());
  if (!std::equal(a.Bits(), a.Bits() + bytes, b.Bits()))
    Fail("the frame differs from the plain kernel's", other);
}

// The twin's frame, drawn from the reference's state before its frame, and the
// reference's state after it.
void CheckTwin(const TKernelReplay& twin, const TPondrel& reference) {
  if (twin.CurrentHeightPlane() != reference.CurrentHeightPlane())
    Fail("the 16-lane twin's current height plane differs", reference);
  const std::vector<std::int32_t>& planes = twin.Planes();
  auto at = planes.begin();
  for (TPlane plane : {pondrel::SourcePlane, pondrel::HeightPlaneA, pondrel::HeightPlaneB}) {
    const auto a = reference.Plane(plane);
    if (!std::equal(a.begin(), a.end(), at)) Fail("a plane of the 16-lane twin differs", reference);
    at += static_cast<std::ptrdiff_t>(a.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const TBitmap picture = MakePicture(in);
  const std::int32_t w = picture.Width();
  const std::int32_t h = picture.Height();

  // engines[0] runs the plain kernel, the reference for all others.
  std::vector<std::unique_ptr<TPondrel>> engines;
  engines.push_back(std::make_unique<TPondrel>(picture));
  engines.back()->SetKernel(TKernel::Plain);
  for (TKernel kernel : pondrel::AvailableKernels().subspan(1)) {
    engines.push_back(std::make_unique<TPondrel>(picture));
    engines.back()->SetKernel(kernel);
    engines.back()->SetThreadCount(in.ConsumeIntegralInRange<std::int32_t>(1, 3));
  }
  const TPondrel& reference = *engines.front();
  TKernelReplay twin(pondrel::kTwin16Kernel, in.ConsumeIntegralInRange<std::int32_t>(1, 3));
  const bool twin_fits = twin.Fits(reference);
  std::vector<std::int32_t> heights(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));

  int frames_left = kMaxFrames;
  while (in.remaining_bytes() > 0 && frames_left > 0) {
    bool drawn = false;
    switch (in.ConsumeIntegralInRange<int>(0, 10)) {
      case 0: {
        const std::int32_t x = Coordinate(in, w);
        const std::int32_t y = Coordinate(in, h);
        for (auto& e : engines) e->Drop(x, y);
        break;
      }
      case 1: {
        const std::int32_t value = in.ConsumeBool()
                                       ? in.ConsumeIntegral<std::int32_t>()
                                       : in.ConsumeIntegralInRange<std::int32_t>(150, 5050);
        for (auto& e : engines) e->SetPuissance(value);
        break;
      }
      case 2: {
        // A run of frames into a bitmap of the picture's size.
        const int frames = std::min(in.ConsumeIntegralInRange<int>(1, 4), frames_left);
        frames_left -= frames;
        TBitmap frame(w, h, picture.PixelFormat());
        for (int i = 0; i < frames; ++i) {
          TBitmap twin_frame = frame;
          if (twin_fits) twin.DrawFrom(reference, twin_frame);
          for (auto& e : engines) e->DrawImage(frame);
          if (twin_fits) {
            CheckTwin(twin, reference);
            CheckSameBitmap(reference, frame, twin_frame);
          }
        }
        drawn = true;
        break;
      }
      case 3: {
        // One frame into a bitmap of any size and format, checked in full.
        const auto bw = in.ConsumeIntegralInRange<std::int32_t>(0, kMaxSide + 4);
        const auto bh = in.ConsumeIntegralInRange<std::int32_t>(0, kMaxSide + 4);
        const auto format = in.ConsumeBool() ? pondrel::pf32bit : pondrel::pf24bit;
        const TBitmap blank = Filled(bw, bh, format, kUntouched);
        --frames_left;
        TBitmap reference_frame = blank;
        TBitmap twin_frame = blank;
        if (twin_fits) twin.DrawFrom(reference, twin_frame);
        engines.front()->DrawImage(reference_frame);
        CheckFrame(reference, reference_frame);
        if (twin_fits) {
          CheckTwin(twin, reference);
          CheckSameBitmap(reference, reference_frame, twin_frame);
        }
        for (std::size_t i = 1; i < engines.size(); ++i) {
          TBitmap frame = blank;
          engines[i]->DrawImage(frame);
          CheckSameBitmap(*engines[i], reference_frame, frame);
        }
        drawn = true;
        break;
      }
      case 4: {
        // A stroke: drops along a line, as a moving mouse leaves them. The
        // coordinates wrap as 32-bit values, like any caller's could.
        const auto x = static_cast<std::uint32_t>(Coordinate(in, w));
        const auto y = static_cast<std::uint32_t>(Coordinate(in, h));
        const auto dx = static_cast<std::uint32_t>(in.ConsumeIntegralInRange<int>(-2, 2));
        const auto dy = static_cast<std::uint32_t>(in.ConsumeIntegralInRange<int>(-2, 2));
        const auto count = in.ConsumeIntegralInRange<std::uint32_t>(1, 64);
        for (std::uint32_t i = 0; i < count; ++i)
          for (auto& e : engines)
            e->Drop(static_cast<std::int32_t>(x + i * dx), static_cast<std::int32_t>(y + i * dy));
        break;
      }
      case 5: {
        // Water from elsewhere: any heights up to INT32_MAX, so neighbour sums
        // wrap; now and then one negative height, which must be refused.
        const TPlane plane = in.ConsumeBool() ? pondrel::HeightPlaneB : pondrel::HeightPlaneA;
        const auto seed = in.ConsumeIntegral<std::uint32_t>();
        const int shift = in.ConsumeIntegralInRange<int>(0, 31);
        for (std::size_t i = 0; i < heights.size(); ++i)
          heights[i] =
              static_cast<std::int32_t>((Mix((std::uint64_t{seed} << 32) | i) >> 1) >> shift);
        const bool refused = !heights.empty() && in.ConsumeIntegral<std::uint8_t>() < 16;
        if (refused) heights[seed % heights.size()] = -1 - static_cast<std::int32_t>(seed >> 1);
        const std::vector<std::int32_t> before(reference.Plane(plane).begin(),
                                               reference.Plane(plane).end());
        for (auto& e : engines) {
          try {
            e->LoadHeights(plane, heights);
            if (refused) Fail("LoadHeights took a negative height", *e);
          } catch (const std::invalid_argument&) {
            if (!refused) Fail("LoadHeights refused heights of 0 or more", *e);
          }
        }
        if (refused && !std::equal(before.begin(), before.end(), reference.Plane(plane).begin()))
          Fail("a refused LoadHeights changed the plane", reference);
        break;
      }
      case 6:
        for (std::size_t i = 1; i < engines.size(); ++i) CheckSameOutput(reference, *engines[i]);
        break;
      case 7: {
        // The next frames of a video: a new picture under the same water.
        const TBitmap next = MakePicture(in, w, h);
        for (auto& e : engines) e->SetPicture(next);
        break;
      }
      case 8:
        for (auto& e : engines) e->Calm();
        break;
      case 9: {
        const bool on = in.ConsumeBool();
        for (auto& e : engines) e->SetDropsAlwaysShow(on);
        break;
      }
      case 10: {
        // A drop radius, now and then one just outside the range, which is
        // refused and changes nothing.
        const auto r = in.ConsumeIntegralInRange<std::int32_t>(-1, pondrel::kMaxDropRadius + 1);
        const bool refused = r < 0 || r > pondrel::kMaxDropRadius;
        const std::int32_t before = reference.DropRadius();
        for (auto& e : engines) {
          try {
            e->SetDropRadius(r);
            if (refused) Fail("SetDropRadius took a radius outside 0..64", *e);
          } catch (const std::invalid_argument&) {
            if (!refused) Fail("SetDropRadius refused a radius of 0..64", *e);
          }
        }
        if (reference.DropRadius() != (refused ? before : r))
          Fail("the drop radius is not the one set", reference);
        break;
      }
    }
    // Drops and LoadHeights only write heights of 0 or more; frames are checked.
    if (drawn) CheckHeights(reference);
    for (std::size_t i = 1; i < engines.size(); ++i) CheckSame(reference, *engines[i]);
  }
  return 0;
}
