// The worker pool's threads wake for every job and for the stop, however the
// jobs come: back to back, while the threads are still polling, or just as
// they fall asleep. A lost wake-up leaves Run, or the destructor's join,
// waiting for good: the time limit the test binaries run under turns that
// into a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/worker_pool.h"

namespace pondrel {
namespace {

class TCountingJob : public TWorkerPool::TJob {
 public:
  explicit TCountingJob(std::int32_t bands) : runs_(static_cast<std::size_t>(bands)) {}
  void RunBand(std::int32_t band) override {
    runs_[static_cast<std::size_t>(band)].fetch_add(1, std::memory_order_relaxed);
  }
  std::int32_t Runs(std::int32_t band) const {
    return runs_[static_cast<std::size_t>(band)].load(std::memory_order_relaxed);
  }

 private:
  std::vector<std::atomic<std::int32_t>> runs_;
};

// Keeps the calling thread busy for `gap`. Not a wait for any state: it
// spreads the moments the next job (or the stop) comes over the time when the
// threads stop polling and go to sleep, where a wake-up can be lost.
void StayBusyFor(std::chrono::microseconds gap) {
  const auto until = std::chrono::steady_clock::now() + gap;
  while (std::chrono::steady_clock::now() < until) {
  }
}

TEST(WorkerPoolTest, JobsAndTheStopWakeThreadsFallingAsleep) {
  constexpr std::int32_t kBands = 8, kPools = 40, kJobs = 50;
  std::mt19937 rng(27);
  // From back to back to well past the threads' polling time.
  std::uniform_int_distribution<int> gap_us(0, 150);
  for (std::int32_t pool_number = 0; pool_number < kPools; ++pool_number) {
    TCountingJob job(kBands);
    {
      TWorkerPool pool(kBands);
      ASSERT_EQ(pool.Bands(), kBands);
      for (std::int32_t n = 0; n < kJobs; ++n) {
        StayBusyFor(std::chrono::microseconds(gap_us(rng)));
        pool.Run(job);
      }
      StayBusyFor(std::chrono::microseconds(gap_us(rng)));
    }  // the stop, and the join
    for (std::int32_t band = 0; band < kBands; ++band)
      ASSERT_EQ(job.Runs(band), kJobs) << "band " << band << " of pool " << pool_number;
  }
}

}  // namespace
}  // namespace pondrel
