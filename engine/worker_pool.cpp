#include "engine/worker_pool.h"

#include <chrono>

namespace pondrel {

namespace {

// How long a thread polls before it sleeps. Waking a sleeping thread takes
// tens of microseconds, as much as a small frame, and a caller drawing frames
// back to back hands out the next one within a few microseconds; a caller
// drawing at a display's pace leaves the threads asleep between frames, and
// then each costs only this much of a core a frame.
constexpr std::chrono::microseconds kPollFor{50};

// Waits until `value` is no longer `old` and returns what it became. Polling
// yields, so that with more threads than cores the ones with work still run.
template <class T>
T AwaitChange(const std::atomic<T>& value, T old) {
  const auto until = std::chrono::steady_clock::now() + kPollFor;
  do {
    const T now = value.load(std::memory_order_acquire);
    if (now != old) return now;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < until);
  for (;;) {
    value.wait(old, std::memory_order_acquire);
    const T now = value.load(std::memory_order_acquire);
    if (now != old) return now;
  }
}

}  // namespace

TWorkerPool::TWorkerPool(std::int32_t bands) {
  threads_.reserve(static_cast<std::size_t>(bands > 1 ? bands - 1 : 0));
  try {
    for (std::int32_t band = 1; band < bands; ++band)
      threads_.emplace_back(&TWorkerPool::Work, this, band);
  } catch (...) {
    Stop();
    throw;
  }
}

TWorkerPool::~TWorkerPool() { Stop(); }

void TWorkerPool::Stop() {
  stop_ = true;
  round_.fetch_add(1, std::memory_order_release);
  round_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void TWorkerPool::Run(TJob& job) {
  // Every thread has left the previous job (running_ reached 0), so none
  // reads job_ now.
  job_ = &job;
  running_.store(static_cast<std::int32_t>(threads_.size()), std::memory_order_relaxed);
  round_.fetch_add(1, std::memory_order_release);
  round_.notify_all();
  job.RunBand(0);
  for (std::int32_t left = running_.load(std::memory_order_acquire); left != 0;)
    left = AwaitChange(running_, left);
}

void TWorkerPool::Work(std::int32_t band) {
  std::uint32_t seen = 0;
  for (;;) {
    seen = AwaitChange(round_, seen);
    if (stop_) return;
    job_->RunBand(band);
    if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) running_.notify_one();
  }
}

}  // namespace pondrel
