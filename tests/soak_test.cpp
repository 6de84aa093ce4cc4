// pondrel-soak's figures against a replay of its load on a model of the
// water written here from the rules of Drop and the step, apart from the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/test_files.h"
#include "tools/soak_load.h"

namespace pondrel {
namespace {

constexpr int kW = TSoakLoad::kWidth, kH = TSoakLoad::kHeight;

// The heights alone: a drop stamps a plus into plane A; a step writes, into
// the previous plane, a quarter of the eight neighbours' sum in the current
// one less the cell's previous height, never below zero.
struct TWaterModel {
  // Row-major: cell (x, y) is at y * kW + x. Both planes start at zero; b is initialised from a,
  // so a must stay declared first.
  std::vector<std::int32_t> a = std::vector<std::int32_t>(std::size_t{kW} * kH);
  std::vector<std::int32_t> b = a;
  bool a_current = true;

  // Stamps into a whichever plane is current. When b is current, the stamp is what the next step
  // subtracts, so it lowers the new heights instead of raising them. Points on the edge or outside
  // are ignored, which keeps the plus's arms inside the grid.
  void Drop(int x, int y) {
    if (x < 1 || y < 1 || x > kW - 2 || y > kH - 2) return;
    const std::int32_t p = TSoakLoad::kStrength;
    // The stamp replaces the old heights and adds nothing to them, so a second drop on the same
    // cell before a step changes nothing.
    a[y * kW + x] = p;
    a[y * kW + x + 1] = a[y * kW + x - 1] = a[(y + 1) * kW + x] = a[(y - 1) * kW + x] = p >> 1;
  }
  const std::vector<std::int32_t>& Current() const { return a_current ? a : b; }
  // Neighbours come from one plane and results go to the other, so the scan order doesn't matter.
  // Edge cells are never rewritten: the arm that a drop at x = 1 leaves in column 0 of a stays
  // there for later steps to read.
  void Step() {
    const std::vector<std::int32_t>& cur = Current();
    std::vector<std::int32_t>& prev = a_current ? b : a;
    for (int y = 1; y < kH - 1; ++y) {
      for (int x = 1; x < kW - 1; ++x) {
        const auto at = [&](int dx, int dy) {
          return static_cast<std::uint32_t>(cur[(y + dy) * kW + x + dx]);
        };
        const std::uint32_t sum = at(-1, -1) + at(0, -1) + at(1, -1) + at(-1, 0) + at(1, 0) +
                                  at(-1, 1) + at(0, 1) + at(1, 1);
        // The sum is unsigned, so it wraps rather than overflows and shifts in zeros. The
        // subtraction is 64-bit so that it can go negative before the clamp: a sum of 10 gives 2,
        // and less a previous height of 5 that is -3, stored as 0.
        const std::int64_t v = std::int64_t{sum >> 2} - prev[y * kW + x];
        prev[y * kW + x] = static_cast<std::int32_t>(std::max<std::int64_t>(v, 0));
      }
    }
    a_current = !a_current;
  }
};

// The figures of a stretch of frames, as pondrel-soak prints them.
struct TStretch {
  std::int64_t max_height = 0, max_sum = 0;
  double mean_sum = 0, max_mean = 0;
  int frames = 0;

  // Needs at least one frame, as it divides by the count. The widths and decimals are part of what
  // is compared, since the test looks for this exact text in the program's output.
  std::string Line(const std::string& label) const {
    char line[200];
    std::snprintf(line, sizeof line, "%-22s max height %6lld  max 8-sum %7lld  mean height %8.3f\n",
                  label.c_str(), static_cast<long long>(max_height),
                  static_cast<long long>(max_sum), mean_sum / frames);
    return line;
  }
};

TEST(SoakTest, FiguresAreThoseOfAnIndependentReplay) {
  constexpr int kFrames = 300, kTenth = kFrames / 10;
  constexpr std::uint32_t kSeed = 5;
  TWaterModel water;
  TSoakLoad load(kSeed);
  TStretch all;
  std::vector<TStretch> tenths(10);
  for (int frame = 0; frame < kFrames; ++frame) {
    // The same seed gives the replay its drops. They land before the heights are measured, and the
    // step comes last.
    load.BeforeFrame([&](int x, int y) { water.Drop(x, y); });
    // What the frame's step reads, as the soak measures it.
    const std::vector<std::int32_t>& h = water.Current();
    std::int64_t total = 0, max_height = 0, max_sum = 0;
    for (int i = 0; i < kW * kH; ++i) {
      total += h[i];
      max_height = std::max<std::int64_t>(max_height, h[i]);
    }
    for (int y = 1; y < kH - 1; ++y) {
      for (int x = 1; x < kW - 1; ++x) {
        // Starting from minus the centre cancels it in the 3 x 3 loop below, leaving the eight
        // neighbours.
        std::int64_t sum = -std::int64_t{h[y * kW + x]};
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) sum += h[(y + dy) * kW + x + dx];
        max_sum = std::max(max_sum, sum);
      }
    }
    const double mean = static_cast<double>(total) / (double{kW} * kH);
    // Each frame counts twice, in the whole run and in its tenth: with 30 frames a tenth, frame 29
    // goes to tenth 0 and frame 30 to tenth 1.
    for (TStretch* s : {&all, &tenths[frame / kTenth]}) {
      s->max_height = std::max(s->max_height, max_height);
      s->max_sum = std::max(s->max_sum, max_sum);
      s->mean_sum += mean;
      s->max_mean = std::max(s->max_mean, mean);
      ++s->frames;
    }
    water.Step();
  }
  ASSERT_GT(all.max_height, TSoakLoad::kStrength) << "drops piled on drops";
  // Were the tenths alike, figures printed under the wrong tenth would go unnoticed.
  ASSERT_NE(tenths[0].Line("x"), tenths[9].Line("x")) << "the tenths differ";

  const testing::TTempDir dir;
  const testing::TRun run =
      testing::Run(PONDREL_SOAK, {std::to_string(kFrames), std::to_string(kSeed)}, dir);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Each tenth's line holds that tenth's figures alone.
  std::string want;
  // Labels count frames from 1, so the first is "frames 1-30:" and the last "frames 271-300:".
  for (int t = 0; t < 10; ++t) {
    want += tenths[t].Line("frames " + std::to_string(t * kTenth + 1) + "-" +
                           std::to_string((t + 1) * kTenth) + ":");
  }
  char largest[64];
  std::snprintf(largest, sizeof largest, "largest mean height of a frame: %.3f\n", all.max_mean);
  want += all.Line("all frames:") + largest;
  // Other output may surround these lines, but they must appear together and in this order.
  EXPECT_NE(run.out.find(want), std::string::npos) << "want:\n" << want << "got:\n" << run.out;
}

TEST(SoakTest, BadCommandLinesExit2WithOneLine) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "give a number of frames and, if you like, a seed"},
      {{"5", "1", "2"}, "give a number of frames and, if you like, a seed"},
      {{"0"}, "the frame count must be a whole number from 1 to 18446744073709551615, not '0'"},
      {{"1e3"}, "not '1e3'"},
      // Past 2^64 - 1, the largest count, not taken as it.
      {{"18446744073709551616"}, "from 1 to 18446744073709551615, not '18446744073709551616'"},
      {{"99999999999999999999"}, "not '99999999999999999999'"},
      {{"50", "4294967296"}, "the seed must be a whole number from 0 to 4294967295"},
      {{"50", "4294967297"},
       "the seed must be a whole number from 0 to 4294967295, not '4294967297'"},
      {{"50", "0x10"}, "not '0x10'"},
      {{"--frames", "5"}, "unknown option '--frames'"},
  };
  const testing::TTempDir dir;
  for (const auto& c : cases) {
    // A count taken when it should be refused would run for ages: stopped
    // long before that, it fails with no exit code.
    const testing::TRun run =
        testing::Run(PONDREL_SOAK, c.args, dir, {.timeout = std::chrono::seconds(20)});
    SCOPED_TRACE(c.message);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err.rfind("pondrel-soak: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
}

// A report that cannot be written is an error, and a soak that would run for
// ages stops at its first line.
TEST(SoakTest, AReportThatCannotBeWrittenIsAnError) {
  const testing::TTempDir dir;
  for (const char* frames : {"20", "100000000000000"}) {
    const testing::TRun run = testing::Run(
        PONDREL_SOAK, {frames}, dir, {.timeout = std::chrono::seconds(20), .out = "/dev/full"});
    EXPECT_EQ(run.exit_code, 1) << frames;
    EXPECT_EQ(run.err, "pondrel-soak: cannot write standard output: No space left on device\n");
  }
}

}  // namespace
}  // namespace pondrel
