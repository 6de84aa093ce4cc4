#include "demo/demo_rain.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pondrel {
namespace {

// Renders promise the same drops for a seed on every machine and in every
// release: these numbers may never change. (They agree with a separate
// MT19937 written from its published definition, with the same mapping.)
TEST(DemoRainTest, SeedGivesAFixedSequence) {
  TDemoRain random(1);
  std::vector<TDropPlace> places;
  for (int i = 0; i < 5; ++i) places.push_back(random.Next(435, 503));
  EXPECT_EQ(places,
            (std::vector<TDropPlace>{{119, 367}, {413, 216}, {88, 335}, {251, 410}, {297, 447}}));

  TDemoRain other(2);
  EXPECT_NE(other.Next(435, 503), (TDropPlace{119, 367}));
}

TEST(DemoRainTest, StaysInRangeAndReachesBothEnds) {
  TDemoRain random(7);
  EXPECT_EQ(random.Below(1), 0u);
  for (std::uint32_t n : {2u, 3u, 435u, 0x80000001u, 0xFFFFFFFFu}) {
    bool low = false, high = false;
    for (int i = 0; i < 20000 && !(low && high); ++i) {
      const std::uint32_t v = random.Below(n);
      ASSERT_LT(v, n);
      low = low || v < n / 4 + 1;
      high = high || v >= n - n / 4 - 1;
    }
    EXPECT_TRUE(low && high) << "n = " << n;
  }
}

// 2^32 is not a multiple of 3 * 2^30: plain `% n` would make the lowest
// third twice as likely as the others. Rejection keeps the thirds even.
TEST(DemoRainTest, UniformWhereModuloWouldBeBiased) {
  TDemoRain random(42);
  const std::uint32_t n = 3u << 30;
  int thirds[3] = {};
  const int draws = 30000;
  for (int i = 0; i < draws; ++i) ++thirds[random.Below(n) / (1u << 30)];
  for (int t : thirds) EXPECT_NEAR(t, draws / 3, draws / 30);  // 10 %, many sigmas
}

}  // namespace
}  // namespace pondrel
