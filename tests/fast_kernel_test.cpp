// The fast kernels and worker threads against the plain kernel: same calls,
// same frames, planes and current plane after every frame. Each fast kernel
// built is an instance of its own, and so is the 16-lane twin of the AVX-512
// kernel, which every CPU runs. Also the kernels this CPU gets, held against
// the CPU's own account of its features.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cpu_features.h"
#include "engine/kernel_calibration.h"
#include "engine/ripple_engine.h"
#include "engine/ripple_kernels.h"
#include "engine/testing/kernel_replay.h"
#include "engine/testing/test_pictures.h"
#include "tests/kernel_instances.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace pondrel {

namespace {

using testing::Filled;
using testing::TKernelTest;
using testing::TScopedCpuMask;

constexpr std::uint32_t kMarker = 0x123456;
constexpr std::uint32_t kMagenta = 0xFF00FF;

// A fast kernel held against the plain one: one of the engine's, run by an
// engine at 1 to 4 threads, or (`replayed` set) one the engine does not
// offer, replayed from the plain engine's state before every frame.
struct TFastCase {
  const char* name;
  TKernel kernel;
  const TFastKernel* replayed;
};

void PrintTo(const TFastCase& c, std::ostream* os) { *os << c.name; }

std::vector<TFastCase> FastCases() {
  std::vector<TFastCase> cases;
  for (TKernel kernel : testing::BuiltKernels())
    if (kernel != TKernel::Plain) cases.push_back({KernelName(kernel), kernel, nullptr});
  cases.push_back({"twin16", TKernel::Plain, &kTwin16Kernel});
  return cases;
}

constexpr std::int32_t kMaxThreads = 4;

// A picture of random words, some of them the sprite transparency key; a
// 32-bit picture keeps random top bytes too.
TBitmap RandomPicture(std::int32_t w, std::int32_t h, TPixelFormat format, std::mt19937& rng) {
  TBitmap picture(w, h, format);
  for (std::int32_t y = 0; y < h; ++y)
    for (std::int32_t x = 0; x < w; ++x)
      picture.SetPixel(x, y, rng() % 16 == 0 ? kMagenta : static_cast<std::uint32_t>(rng()));
  return picture;
}

// What a script does before a frame: drops, a strength, new heights, a new
// picture (of random words from the seed in x), calm water, the drop rule
// (on in x), a drop radius, or a read of the output plane, which is recorded.
struct TCall {
  enum { kDrop, kStrength, kHeights, kPicture, kCalm, kAlwaysShow, kRadius, kReadOutput } what;
  std::int32_t x = 0, y = 0;  // the drop; the strength, seed, rule or radius in x
  TPlane plane = HeightPlaneA;
  std::vector<std::int32_t> heights{};
};
using TScript = std::vector<std::vector<TCall>>;  // the calls before each frame

// Everything a frame leaves behind that a kernel could get wrong: its
// current plane, the source and height planes after it, the output plane
// as each read before it found it, and the bitmap.
struct TState {
  std::uint8_t cpt;
  std::vector<std::int32_t> planes;
  std::vector<std::int32_t> outputs;
  std::vector<std::uint8_t> bitmap;
  bool operator==(const TState&) const = default;
};

TState StateOf(const TPondrel& p, const TBitmap& bitmap, std::vector<std::int32_t> outputs) {
  TState s{p.CurrentHeightPlane(), {}, std::move(outputs), {}};
  for (TPlane plane : {SourcePlane, HeightPlaneA, HeightPlaneB})
    s.planes.insert(s.planes.end(), p.Plane(plane).begin(), p.Plane(plane).end());
  s.bitmap.assign(bitmap.Bits(),
                  bitmap.Bits() + static_cast<std::size_t>(bitmap.Height()) * bitmap.BytesPerRow());
  return s;
}

// Plays the calls, appending what each read of the output plane finds to
// `outputs`.
void Apply(TPondrel& p, const std::vector<TCall>& calls, std::vector<std::int32_t>& outputs) {
  for (const TCall& c : calls) {
    switch (c.what) {
      case TCall::kDrop:
        p.Drop(c.x, c.y);
        break;
      case TCall::kStrength:
        p.SetPuissance(c.x);
        break;
      case TCall::kHeights:
        p.LoadHeights(c.plane, c.heights);
        break;
      case TCall::kPicture: {
        std::mt19937 rng(static_cast<std::uint32_t>(c.x));
        p.SetPicture(RandomPicture(p.Width(), p.Height(), rng() % 2 ? pf24bit : pf32bit, rng));
        break;
      }
      case TCall::kCalm:
        p.Calm();
        break;
      case TCall::kAlwaysShow:
        p.SetDropsAlwaysShow(c.x != 0);
        break;
      case TCall::kRadius:
        p.SetDropRadius(c.x);
        break;
      case TCall::kReadOutput: {
        const auto output = p.Plane(OutputPlane);
        outputs.insert(outputs.end(), output.begin(), output.end());
        break;
      }
    }
  }
}

// Plays `script` on an engine running `kernel` on `threads`, drawing into a
// copy of `target`, and records the state after every frame.
std::vector<TState> Play(TKernel kernel, std::int32_t threads, const TBitmap& picture,
                         const TBitmap& target, const TScript& script) {
  TPondrel p(picture);
  p.SetKernel(kernel);
  p.SetThreadCount(threads);
  TBitmap bitmap = target;
  std::vector<TState> states;
  for (const std::vector<TCall>& calls : script) {
    std::vector<std::int32_t> outputs;
    Apply(p, calls, outputs);
    p.DrawImage(bitmap);
    states.push_back(StateOf(p, bitmap, std::move(outputs)));
  }
  // The last frame's output plane, as it was drawn.
  states.push_back(StateOf(p, bitmap, {p.Plane(OutputPlane).begin(), p.Plane(OutputPlane).end()}));
  return states;
}

const char* WhatDiffers(const TState& got, const TState& expected) {
  return got.cpt != expected.cpt           ? "cpt"
         : got.planes != expected.planes   ? "the planes"
         : got.outputs != expected.outputs ? "the output plane read"
                                           : "the bitmap";
}

// A replayed kernel at 1 to 4 threads: each frame drawn from the plain
// engine's state must leave the state the plain frame leaves. (The output
// plane is the engine's to build, held by the engines' kernels.)
::testing::AssertionResult ReplayMatchesPlain(const TFastKernel& kernel, const TBitmap& picture,
                                              const TBitmap& target, const TScript& script) {
  for (std::int32_t threads = 1; threads <= kMaxThreads; ++threads) {
    TKernelReplay replay(kernel, threads);
    TPondrel p(picture);
    p.SetKernel(TKernel::Plain);
    TBitmap bitmap = target;
    for (std::size_t frame = 0; frame < script.size(); ++frame) {
      std::vector<std::int32_t> outputs;
      Apply(p, script[frame], outputs);
      if (!replay.Fits(p)) {
        p.DrawImage(bitmap);
        continue;
      }
      TBitmap replay_bitmap = bitmap;
      replay.DrawFrom(p, replay_bitmap);
      p.DrawImage(bitmap);
      const TState expected = StateOf(p, bitmap, {});
      const TState got{
          replay.CurrentHeightPlane(), replay.Planes(), {}, StateOf(p, replay_bitmap, {}).bitmap};
      if (got == expected) continue;
      return ::testing::AssertionFailure()
             << "on " << threads << " threads it differs from plain in "
             << WhatDiffers(got, expected) << " after frame " << frame;
    }
  }
  return ::testing::AssertionSuccess();
}

// An engine kernel at 1 to 4 threads, against the plain kernel: the same
// state after every frame.
::testing::AssertionResult EngineMatchesPlain(TKernel kernel, const TBitmap& picture,
                                              const TBitmap& target, const TScript& script) {
  const std::vector<TState> expected = Play(TKernel::Plain, 1, picture, target, script);
  for (std::int32_t threads = 1; threads <= kMaxThreads; ++threads) {
    const std::vector<TState> got = Play(kernel, threads, picture, target, script);
    for (std::size_t frame = 0; frame < got.size(); ++frame) {
      if (got[frame] == expected[frame]) continue;
      return ::testing::AssertionFailure()
             << "on " << threads << " threads it differs from plain in "
             << WhatDiffers(got[frame], expected[frame]) << " after frame " << frame;
    }
  }
  return ::testing::AssertionSuccess();
}

class FastKernelTest : public ::testing::TestWithParam<TFastCase> {
 protected:
  void SetUp() override {
    if (GetParam().replayed == nullptr) testing::SkipUnlessRuns(GetParam().kernel);
  }

  ::testing::AssertionResult MatchesPlain(const TBitmap& picture, const TBitmap& target,
                                          const TScript& script) const {
    const TFastCase& c = GetParam();
    return c.replayed != nullptr ? ReplayMatchesPlain(*c.replayed, picture, target, script)
                                 : EngineMatchesPlain(c.kernel, picture, target, script);
  }
};

// A coordinate that is often at or just beyond an edge.
std::int32_t NearEdges(std::int32_t size, std::mt19937& rng) {
  const std::int32_t edges[] = {-1, 0, 1, size - 2, size - 1, size};
  if (rng() % 2 == 0) return edges[rng() % 6];
  return static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(size + 2)) - 1;
}

// Random drops (edges included, so on either current plane, by either drop
// rule), and strength changes within and outside the accepted range; now
// and then new heights for a plane, a new picture or calm water; and reads
// of the output plane, right after a frame and between the other calls.
TScript RandomScript(std::int32_t w, std::int32_t h, std::int32_t frames, std::mt19937& rng) {
  TScript script(static_cast<std::size_t>(frames));
  const auto read_sometimes = [&](std::vector<TCall>& calls) {
    if (rng() % 3 == 0) calls.push_back({TCall::kReadOutput});
  };
  for (std::vector<TCall>& calls : script) {
    read_sometimes(calls);
    if (rng() % 8 == 0) calls.push_back({TCall::kAlwaysShow, static_cast<std::int32_t>(rng() % 2)});
    if (rng() % 8 == 0)
      calls.push_back({TCall::kStrength, 100 + static_cast<std::int32_t>(rng() % 5000)});
    for (std::uint32_t drops = rng() % 4; drops > 0; --drops) {
      calls.push_back({TCall::kDrop, NearEdges(w, rng), NearEdges(h, rng)});
      read_sometimes(calls);
    }
    switch (rng() % 16) {
      case 0:
        calls.push_back({TCall::kPicture, static_cast<std::int32_t>(rng() >> 1)});
        break;
      case 1:
        calls.push_back({TCall::kCalm});
        break;
      case 2: {
        std::vector<std::int32_t> heights(static_cast<std::size_t>(w) *
                                          static_cast<std::size_t>(h));
        for (std::int32_t& v : heights)
          v = rng() % 4 == 0 ? static_cast<std::int32_t>(rng() % 3000) : 0;
        calls.push_back(
            {TCall::kHeights, 0, 0, rng() % 2 ? HeightPlaneA : HeightPlaneB, std::move(heights)});
        break;
      }
    }
    read_sometimes(calls);
  }
  return script;
}

// The script with drop radii set now and then, from the smallest round drop
// to the largest, and back to the plus.
TScript WithRadii(TScript script, std::mt19937& rng) {
  constexpr std::int32_t kRadii[] = {0, 1, 2, 3, 5, 8, 13, 20, 40, kMaxDropRadius};
  for (std::vector<TCall>& calls : script) {
    if (rng() % 3 != 0) continue;
    const auto at = static_cast<std::ptrdiff_t>(rng() % (calls.size() + 1));
    calls.insert(calls.begin() + at, {TCall::kRadius, kRadii[rng() % std::size(kRadii)]});
  }
  return script;
}

TEST_P(FastKernelTest, MatchesPlainForEverySmallSize) {
  std::mt19937 rng(1);
  for (std::int32_t h = 1; h <= 10; ++h)
    for (std::int32_t w = 1; w <= 70; ++w) {
      const TPixelFormat format = rng() % 4 == 0 ? pf32bit : pf24bit;
      const TBitmap picture = RandomPicture(w, h, format, rng);
      ASSERT_TRUE(MatchesPlain(picture, Filled(w, h, format, kMarker), RandomScript(w, h, 24, rng)))
          << w << " x " << h;
    }
}

TEST_P(FastKernelTest, MatchesPlainForLargePictures) {
  std::mt19937 rng(2);
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{435, 503}, {1003, 37}, {61, 700}};
  for (auto [w, h] : sizes) {
    const TBitmap picture = RandomPicture(w, h, pf24bit, rng);
    TScript script = RandomScript(w, h, 40, rng);
    // Many strong drops first, so the water moves much and far.
    std::vector<TCall>& first = script.front();
    first.insert(first.begin(), {TCall::kStrength, 4999});
    for (std::int32_t i = 0; i < 200; ++i)
      first.push_back({TCall::kDrop, 1 + static_cast<std::int32_t>(rng() % (w - 2)),
                       1 + static_cast<std::int32_t>(rng() % (h - 2))});
    ASSERT_TRUE(MatchesPlain(picture, TBitmap(w, h), script)) << w << " x " << h;
  }
}

// Counts, while it lives, how often the fast kernels stream each bitmap row.
class TStreamedRows {
 public:
  explicit TStreamedRows(std::int32_t rows) : counts_(static_cast<std::size_t>(rows)) {
    counting_ = this;
    streamed_row_observer = &Count;
  }
  TStreamedRows(const TStreamedRows&) = delete;
  TStreamedRows& operator=(const TStreamedRows&) = delete;
  ~TStreamedRows() {
    streamed_row_observer = nullptr;
    counting_ = nullptr;
  }

  // Whether every inner row was streamed `times` times, and no other row.
  ::testing::AssertionResult InnerRowsStreamed(std::int32_t times) const {
    const auto rows = static_cast<std::int32_t>(counts_.size());
    for (std::int32_t y = 0; y < rows; ++y) {
      const std::int32_t expected = y == 0 || y == rows - 1 ? 0 : times;
      const std::int32_t got = counts_[static_cast<std::size_t>(y)].load();
      if (got != expected)
        return ::testing::AssertionFailure()
               << "row " << y << " streamed " << got << " times, not " << expected;
    }
    return ::testing::AssertionSuccess();
  }

 private:
  static void Count(std::int32_t y) {
    counting_->counts_[static_cast<std::size_t>(y)].fetch_add(1, std::memory_order_relaxed);
  }

  static inline TStreamedRows* counting_ = nullptr;
  std::vector<std::atomic<std::int32_t>> counts_;
};

// Round drops of every size, on pictures from a few cells to some hundreds:
// wide smooth water, and drops larger than the picture.
TEST_P(FastKernelTest, MatchesPlainWithRoundDrops) {
  std::mt19937 rng(8);
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{7, 5},  {19, 4},   {23, 11},  {40, 40},
                                                         {70, 9}, {131, 67}, {300, 150}};
  for (auto [w, h] : sizes) {
    const TBitmap picture = RandomPicture(w, h, rng() % 2 ? pf32bit : pf24bit, rng);
    TScript script = WithRadii(RandomScript(w, h, 30, rng), rng);
    script.front().insert(script.front().begin(), {TCall::kRadius, 6});
    ASSERT_TRUE(MatchesPlain(picture, TBitmap(w, h), script)) << w << " x " << h;
  }
}

// Frames of more than 32 MiB (24 bytes a pixel), whose 32-bit bitmap rows the
// AVX2 and AVX-512 kernels stream, every inner row in every frame, rows
// starting at 4-byte and at 64-byte steps; and a 24-bit bitmap of the same
// size, which they store as usual. The bitmap starts as a marker, so that a
// pixel the frame leaves out (a border column of a streamed row, a border
// row) shows.
TEST_P(FastKernelTest, MatchesPlainOnFramesThatStreamTheBitmap) {
  if (GetParam().replayed != nullptr) GTEST_SKIP() << "a replayed kernel streams nothing";
  const TKernel kernel = GetParam().kernel;
  const bool streams = kernel == TKernel::Avx2 || kernel == TKernel::Avx512;
  std::mt19937 rng(6);
  for (auto [w, format] : {std::pair{1501, pf32bit}, {1504, pf32bit}, {1501, pf24bit}}) {
    const std::int32_t h = 1000;
    const TBitmap picture = RandomPicture(w, h, format, rng);
    TScript script = RandomScript(w, h, 3, rng);
    std::vector<TCall>& first = script.front();
    first.insert(first.begin(), {TCall::kStrength, 4999});
    for (std::int32_t i = 0; i < 2000; ++i)
      first.push_back({TCall::kDrop, 1 + static_cast<std::int32_t>(rng() % (w - 2)),
                       1 + static_cast<std::int32_t>(rng() % (h - 2))});
    const TStreamedRows streamed(h);
    ASSERT_TRUE(MatchesPlain(picture, Filled(w, h, format, kMarker), script)) << w << " x " << h;
    // Every frame of the kernel, at 1 to kMaxThreads threads.
    const auto frames = static_cast<std::int32_t>(kMaxThreads * script.size());
    EXPECT_TRUE(streamed.InnerRowsStreamed(streams && format == pf32bit ? frames : 0))
        << w << " x " << h << (format == pf32bit ? ", 32-bit" : ", 24-bit");
  }
}

TEST_P(FastKernelTest, WritesOnlyTheOverlapOfAMismatchedBitmap) {
  std::mt19937 rng(3);
  for (TPixelFormat format : {pf24bit, pf32bit})
    for (std::int32_t dw : {-13, -5, -1, 0, 1, 7})
      for (std::int32_t dh : {-4, -1, 0, 3}) {
        const TBitmap picture = RandomPicture(40, 20, format, rng);
        ASSERT_TRUE(MatchesPlain(picture, Filled(40 + dw, 20 + dh, format, kMarker),
                                 RandomScript(40, 20, 12, rng)))
            << "bitmap " << 40 + dw << " x " << 20 + dh;
      }
}

// Heights near the top of the 32-bit range: the eight-neighbour sum wraps and
// height differences reach both ends of the range.
TEST_P(FastKernelTest, MatchesPlainWithHeightsNearTheWrap) {
  std::mt19937 rng(4);
  const std::pair<std::int32_t, std::int32_t> sizes[] = {{10, 3}, {37, 9}, {70, 10}, {300, 41}};
  for (auto [w, h] : sizes) {
    const TBitmap picture = RandomPicture(w, h, pf24bit, rng);
    TScript script = RandomScript(w, h, 30, rng);
    for (TPlane plane : {HeightPlaneA, HeightPlaneB}) {
      std::vector<std::int32_t> heights(static_cast<std::size_t>(w) * h);
      for (std::int32_t& v : heights) {
        switch (rng() % 4) {
          case 0:
            v = INT32_MAX;
            break;
          case 1:
            v = INT32_MAX - static_cast<std::int32_t>(rng() % 1000);
            break;
          case 2:
            v = static_cast<std::int32_t>(rng() % 8);
            break;
          default:
            v = static_cast<std::int32_t>(rng() & 0x7FFFFFFFu);
        }
      }
      script.front().push_back({TCall::kHeights, 0, 0, plane, std::move(heights)});
      script[1].push_back({TCall::kReadOutput});
    }
    ASSERT_TRUE(MatchesPlain(picture, TBitmap(w, h), script)) << w << " x " << h;
  }
}

// More drops between a frame and a read of its output plane than the
// engine keeps a record of, by either drop rule: the plane read is still
// the frame as it was drawn.
TEST_P(FastKernelTest, OutputPlaneReadAfterManyDropsIsTheFrameDrawn) {
  std::mt19937 rng(7);
  const std::int32_t w = 90, h = 60;
  const TBitmap picture = RandomPicture(w, h, pf32bit, rng);
  TScript script(6);
  for (std::size_t frame = 0; frame < script.size(); ++frame) {
    std::vector<TCall>& calls = script[frame];
    calls.push_back({TCall::kAlwaysShow, frame >= 3});
    for (std::int32_t i = 0; i < 700; ++i) {
      calls.push_back({TCall::kDrop, 1 + static_cast<std::int32_t>(rng() % (w - 2)),
                       1 + static_cast<std::int32_t>(rng() % (h - 2))});
      if (i == 299 || i == 599) calls.push_back({TCall::kReadOutput});
    }
  }
  ASSERT_TRUE(MatchesPlain(picture, TBitmap(w, h), script));
}

// Round drops between a frame and a read of its output plane, by either
// drop rule: small ones the engine keeps a record of, then so many that the
// record is full; a drop of radius 20 or 64 (more cells than the record
// holds) as the first drop after a frame or after small ones. The plane read
// is still the frame as it was drawn.
TEST_P(FastKernelTest, OutputPlaneReadAfterRoundDropsIsTheFrameDrawn) {
  std::mt19937 rng(9);
  const std::int32_t w = 90, h = 60;
  const TBitmap picture = RandomPicture(w, h, pf32bit, rng);
  const auto drops = [&](std::vector<TCall>& calls, std::int32_t radius, std::int32_t count) {
    calls.push_back({TCall::kRadius, radius});
    for (std::int32_t i = 0; i < count; ++i)
      calls.push_back({TCall::kDrop, 1 + static_cast<std::int32_t>(rng() % (w - 2)),
                       1 + static_cast<std::int32_t>(rng() % (h - 2))});
  };
  TScript script(12);
  for (std::size_t frame = 0; frame < script.size(); ++frame) {
    std::vector<TCall>& calls = script[frame];
    calls.push_back({TCall::kAlwaysShow, frame >= 6});
    const std::int32_t large = frame % 2 == 0 ? 20 : kMaxDropRadius;
    switch (frame % 3) {
      case 0:
        drops(calls, 3, 10);  // up to 21 cells each
        calls.push_back({TCall::kReadOutput});
        drops(calls, 3, 60);
        break;
      case 1:
        drops(calls, large, 1);
        drops(calls, 2, 5);
        break;
      case 2:
        drops(calls, 2, 10);
        drops(calls, large, 1);
        break;
    }
    calls.push_back({TCall::kReadOutput});
    drops(calls, 0, 2);
  }
  ASSERT_TRUE(MatchesPlain(picture, TBitmap(w, h), script));
}

INSTANTIATE_TEST_SUITE_P(, FastKernelTest, ::testing::ValuesIn(FastCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class HeightWrapTest : public TKernelTest {};

TEST_P(HeightWrapTest, FullHeightsWrapInTheSum) {
  // Eight neighbours of INT32_MAX add up to 2^34 - 8, which wraps to
  // 2^32 - 8; shifted as unsigned that gives 2^30 - 2 on every kernel.
  constexpr std::int32_t kW = 22, kH = 5;  // wide enough for every kernel
  TPondrel p(TBitmap(kW, kH));
  p.SetKernel(GetParam());
  p.LoadHeights(HeightPlaneA, std::vector<std::int32_t>(kW * kH, INT32_MAX));
  TBitmap frame(kW, kH);
  p.DrawImage(frame);
  const auto b = p.Plane(HeightPlaneB);
  for (std::int32_t y = 1; y < kH - 1; ++y)
    for (std::int32_t x = 1; x < kW - 1; ++x)
      ASSERT_EQ(b[y * kW + x], (1 << 30) - 2) << x << "," << y;
}

PONDREL_PER_KERNEL(HeightWrapTest);

TEST(LoadHeightsTest, RefusesOtherPlanesWrongSizesAndNegativeHeights) {
  TPondrel p(TBitmap(4, 3));
  const std::vector<std::int32_t> good(12, 7);
  std::vector<std::int32_t> negative(12, 7);
  negative[11] = -1;
  EXPECT_THROW(p.LoadHeights(SourcePlane, good), std::invalid_argument);
  EXPECT_THROW(p.LoadHeights(OutputPlane, good), std::invalid_argument);
  EXPECT_THROW(p.LoadHeights(HeightPlaneA, std::vector<std::int32_t>(11, 7)),
               std::invalid_argument);
  EXPECT_THROW(p.LoadHeights(HeightPlaneB, std::vector<std::int32_t>(13, 7)),
               std::invalid_argument);
  EXPECT_THROW(p.LoadHeights(HeightPlaneA, negative), std::invalid_argument);
  for (std::int32_t v : p.Plane(HeightPlaneA)) ASSERT_EQ(v, 0) << "nothing changes on refusal";
  p.LoadHeights(HeightPlaneB, good);
  EXPECT_TRUE(std::equal(good.begin(), good.end(), p.Plane(HeightPlaneB).begin()));
  for (std::int32_t v : p.Plane(HeightPlaneA)) ASSERT_EQ(v, 0);
}

TEST(ThreadCountTest, DefaultsToOneAndRefusesCountsOutsideOneToTheBound) {
  TPondrel p(TBitmap(20, 20));
  EXPECT_EQ(p.ThreadCount(), 1);
  p.SetThreadCount(3);
  EXPECT_EQ(p.ThreadCount(), 3);
  // The count just past the bound comes first: were it taken, the next ones
  // would try to start billions of threads.
  for (std::int32_t bad : {kMaxThreadCount + 1, 0, -1, INT32_MIN, INT32_MAX}) {
    ASSERT_THROW(p.SetThreadCount(bad), std::invalid_argument) << bad;
    EXPECT_EQ(p.ThreadCount(), 3) << "a refused count keeps the threads";
  }
  p.SetThreadCount(kMaxThreadCount);
  EXPECT_EQ(p.ThreadCount(), kMaxThreadCount);
  p.SetThreadCount(1);
  EXPECT_EQ(p.ThreadCount(), 1);
}

TEST(ThreadCountTest, MoreThreadsThanRowsStillMatchPlain) {
  std::mt19937 rng(5);
  TBitmap picture = RandomPicture(50, 5, pf24bit, rng);
  TPondrel plain(picture), fast(picture);
  plain.SetKernel(TKernel::Plain);
  fast.SetThreadCount(9);  // three inner rows
  TBitmap a(50, 5), b(50, 5);
  for (std::int32_t frame = 0; frame < 10; ++frame) {
    for (TPondrel* p : {&plain, &fast}) {
      p->SetPuissance(3000);
      p->Drop(1 + frame * 4, 1 + frame % 3);
    }
    plain.DrawImage(a);
    fast.DrawImage(b);
    ASSERT_TRUE(std::equal(a.Bits(), a.Bits() + 150 * 5, b.Bits())) << frame;
  }
}

// Which kernels a CPU gets, for every CPU the engine tells apart.
TEST(DispatchTest, EachCpuGetsItsKernelsFastestLast) {
  struct TCase {
    const char* cpu;
    std::uint32_t features;
    std::vector<TKernel> kernels;
  };
#if defined(__x86_64__)
  const TCase cases[] = {
      {"baseline x86-64", 0, {TKernel::Plain, TKernel::Vector}},
      {"AVX2", kCpuAvx2, {TKernel::Plain, TKernel::Vector, TKernel::Avx2}},
      {"AVX-512",
       kCpuAvx2 | kCpuAvx512,
       {TKernel::Plain, TKernel::Vector, TKernel::Avx2, TKernel::Avx512}},
  };
#else
  const TCase cases[] = {{"any", kCpuAvx2 | kCpuAvx512, {TKernel::Plain, TKernel::Vector}}};
#endif
  for (const TCase& c : cases) {
    const TKernelList list = KernelsFor(c.features);
    EXPECT_EQ(std::vector<TKernel>(list.kernels.begin(), list.kernels.begin() + list.count),
              c.kernels)
        << c.cpu;
  }
}

TEST(DispatchTest, TheCpuMaskCapsTheFeatures) {
  const struct {
    const char* mask;
    std::uint32_t allowed;
  } cases[] = {
      {nullptr, kCpuAvx2 | kCpuAvx512},
      {"", kCpuAvx2 | kCpuAvx512},
      {"avx512", kCpuAvx2 | kCpuAvx512},
      {"avx2", kCpuAvx2},
      {"baseline", 0},
      {"AVX2", 0},  // not understood: the safe side
      {"avx2,avx512", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CpuFeaturesAllowed(c.mask), c.allowed) << (c.mask ? c.mask : "unset");
}

// A kernel's times for the choice below, in microseconds: `us` in every
// round but the first `other_rounds`, which take `other_us`.
TKernelRounds Timed(TKernel kernel, double us, std::size_t other_rounds = 0,
                    double other_us = 0) {
  TKernelRounds timed{kernel, {}};
  for (std::size_t round = 0; round < kCalibrationRounds; ++round)
    timed.seconds[round] = 1e-6 * (round < other_rounds ? other_us : us);
  return timed;
}

// The default kernel from a calibration's times: a wider kernel is taken
// only when it takes at most 85% of the chosen one's time in most of the 15
// rounds, each round against itself.
TEST(KernelChoiceTest, AWiderKernelIsTakenOnlyWhenClearlyFasterInMostRounds) {
  using enum TKernel;
  const struct {
    const char* what;
    std::vector<TKernelRounds> fast;
    TKernel chosen;
  } cases[] = {
      {"an AMD Zen 4 as measured: AVX2 a third of Vector, AVX-512 0.94 of AVX2",
       {Timed(Vector, 92), Timed(Avx2, 30.8), Timed(Avx512, 29.0)},
       Avx2},
      {"each wider kernel clearly faster",
       {Timed(Vector, 90), Timed(Avx2, 40), Timed(Avx512, 25)},
       Avx512},
      {"the widest the slowest", {Timed(Vector, 50), Timed(Avx2, 30), Timed(Avx512, 60)}, Avx2},
      {"every wider kernel slower", {Timed(Vector, 30), Timed(Avx2, 40), Timed(Avx512, 50)}, Vector},
      {"AVX2 not clearly faster, AVX-512 clearly",
       {Timed(Vector, 100), Timed(Avx2, 90), Timed(Avx512, 70)},
       Avx512},
      {"held against the kernel chosen, not the one before it",
       {Timed(Vector, 100), Timed(Avx2, 120), Timed(Avx512, 95)},
       Vector},
      {"84% of the time", {Timed(Vector, 100), Timed(Avx2, 84)}, Avx2},
      {"86% of the time", {Timed(Vector, 100), Timed(Avx2, 86)}, Vector},
      {"AVX2 slowed by other work in 7 rounds of 15",
       {Timed(Avx2, 30, 7, 60), Timed(Avx512, 29)},
       Avx2},
      {"AVX2 slowed by other work in 8 rounds of 15",
       {Timed(Avx2, 30, 8, 60), Timed(Avx512, 29)},
       Avx512},
      {"one lucky round of AVX-512", {Timed(Avx2, 30), Timed(Avx512, 29, 1, 10)}, Avx2},
      {"one fast kernel", {Timed(Avx2, 30)}, Avx2},
      {"none", {}, Plain},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseKernel(c.fast), c.chosen) << c.what;
}

// The features the engine counts as the operating system lists them, where
// it does: on Linux the first "flags" line of /proc/cpuinfo, on Windows
// IsProcessorFeaturePresent. (Wine shows its programs Linux's /proc/cpuinfo
// too; real Windows has none.) Windows names AVX-512 F alone of the three the
// engine needs, F, BW and VL: every AVX-512 CPU but the Xeon Phi has all
// three. Wine 8 never sets AVX-512 F, whatever the CPU: under Wine AVX-512 is
// not listed either way.
struct TListedFeatures {
  bool avx2;
  std::optional<bool> avx512;
};

std::optional<TListedFeatures> ListedFeatures() {
#if defined(_WIN32)
  const bool wine = GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
  TListedFeatures listed{IsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE) != 0, {}};
  if (!wine) listed.avx512 = IsProcessorFeaturePresent(PF_AVX512F_INSTRUCTIONS_AVAILABLE) != 0;
  return listed;
#else
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string, std::less<>> flags;
    for (std::string word; words >> word;) flags.insert(word);
    const auto has = [&](std::string_view flag) { return flags.contains(flag); };
    return TListedFeatures{has("avx2"), has("avx512f") && has("avx512bw") && has("avx512vl")};
  }
  return std::nullopt;
#endif
}

// The raw detection, before any mask, against the operating system's list,
// both ways: what is listed there is reported, and what is not is not.
TEST(CpuDetectionTest, ReportsWhatTheOperatingSystemLists) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "no x86-64 CPU: the engine detects nothing here";
#endif
  const std::optional<TListedFeatures> listed = ListedFeatures();
  if (!listed) GTEST_SKIP() << "no flags line in /proc/cpuinfo to check against";
  const std::uint32_t features = CpuFeatures();
  EXPECT_EQ((features & kCpuAvx2) != 0, listed->avx2)
      << "AVX2: the operating system " << (listed->avx2 ? "lists" : "does not list") << " it";
  if (listed->avx512) {
    EXPECT_EQ((features & kCpuAvx512) != 0, *listed->avx512)
        << "AVX-512: the operating system " << (*listed->avx512 ? "lists" : "does not list")
        << " it";
  }
  EXPECT_EQ(features & ~std::uint32_t{kCpuAllFeatures}, 0u)
      << "no feature the engine does not know";
}

std::vector<TKernel> Listed(std::span<const TKernel> kernels) {
  return {kernels.begin(), kernels.end()};
}

// This process's kernels are those of its CPU as detected (the test above
// holds the detection to the operating system's list), under
// PONDREL_CPU_MASK (the test script runs this suite once more as on a
// baseline CPU); a new engine takes the default, one of the fast kernels
// listed, and a kernel not among them is refused.
TEST(DispatchTest, ThisProcessRunsTheKernelsOfItsMaskedCpu) {
  std::vector<TKernel> expected = {TKernel::Plain, TKernel::Vector};
#if defined(__x86_64__)
  const std::uint32_t features = CpuFeatures();
  const char* env = std::getenv("PONDREL_CPU_MASK");
  const std::string_view mask = env == nullptr ? "" : env;
  const bool avx512_allowed = mask.empty() || mask == "avx512";
  const bool avx2_allowed = avx512_allowed || mask == "avx2";
  if ((features & kCpuAvx2) && avx2_allowed) expected.push_back(TKernel::Avx2);
  if ((features & kCpuAvx512) && avx512_allowed) expected.push_back(TKernel::Avx512);
#endif
  const auto kernels = AvailableKernels();
  ASSERT_EQ(Listed(kernels), expected);
  const TKernel chosen = DefaultKernel();
  EXPECT_NE(std::find(kernels.begin() + 1, kernels.end(), chosen), kernels.end())
      << KernelName(chosen);
  if (kernels.size() == 2) {
    EXPECT_EQ(chosen, kernels.back()) << "the only fast kernel";
  }
  EXPECT_EQ(TPondrel(TBitmap(3, 3)).Kernel(), chosen) << "a new engine runs the default";

  TPondrel p(TBitmap(16, 16));
  for (TKernel kernel : {TKernel::Plain, TKernel::Vector, TKernel::Avx2, TKernel::Avx512,
                         static_cast<TKernel>(200)}) {
    if (std::find(kernels.begin(), kernels.end(), kernel) != kernels.end()) {
      p.SetKernel(kernel);
      EXPECT_EQ(p.Kernel(), kernel);
    } else {
      const TKernel before = p.Kernel();
      EXPECT_THROW(p.SetKernel(kernel), std::invalid_argument) << KernelName(kernel);
      EXPECT_EQ(p.Kernel(), before);
    }
  }
}

// The tests' own mask takes one process down to what a CPU with less would
// run, and back: the kernels listed, the one a new engine takes, and the ones
// SetKernel refuses follow at once; an engine made before keeps its kernel.
TEST(CpuMaskTest, OneRunTakesThePathsOfACpuWithLess) {
  const std::vector<TKernel> unmasked = Listed(AvailableKernels());
  TPondrel before(TBitmap(40, 8));
  const TKernel kept = before.Kernel();
  const struct {
    const char* cpu;
    std::uint32_t allowed;
  } cases[] = {{"baseline", 0}, {"avx2", kCpuAvx2}, {"avx512 alone", kCpuAvx512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cpu);
    std::vector<TKernel> expected;
    for (TKernel kernel : unmasked) {
      const bool masked = (kernel == TKernel::Avx2 && !(c.allowed & kCpuAvx2)) ||
                          (kernel == TKernel::Avx512 && !(c.allowed & kCpuAvx512));
      if (!masked) expected.push_back(kernel);
    }
    TScopedCpuMask mask(c.allowed);
    ASSERT_EQ(Listed(AvailableKernels()), expected);
    TPondrel p(TBitmap(40, 8));
    EXPECT_EQ(p.Kernel(), DefaultKernel());
    EXPECT_NE(std::find(expected.begin() + 1, expected.end(), p.Kernel()), expected.end())
        << "the default is a fast kernel the mask leaves: " << KernelName(p.Kernel());
    for (TKernel kernel : unmasked) {
      if (std::find(expected.begin(), expected.end(), kernel) == expected.end()) {
        EXPECT_THROW(p.SetKernel(kernel), std::invalid_argument) << KernelName(kernel);
      }
    }
    EXPECT_EQ(before.Kernel(), kept);
    TBitmap frame(40, 8);
    before.Drop(20, 4);
    before.DrawImage(frame);
  }
  EXPECT_EQ(Listed(AvailableKernels()), unmasked) << "the mask is lifted";
  EXPECT_EQ(TPondrel(TBitmap(3, 3)).Kernel(), DefaultKernel());
  EXPECT_NE(std::find(unmasked.begin() + 1, unmasked.end(), DefaultKernel()), unmasked.end());
}

}  // namespace
}  // namespace pondrel
