#include "engine/worker_pool.h"

#include <chrono>
#include <system_error>

namespace pondrel {

namespace {

// How long a thread polls for the next job once a job has finished, before
// it sleeps. Waking a sleeping thread takes tens of microseconds, as much as
// a small frame, while a caller drawing frames back to back hands out the
// next one within a few microseconds; a caller drawing at a display's pace
// finds the threads asleep, and each has spent only this much of a core.
constexpr std::chrono::microseconds kPollAfterJob{50};

}  // namespace

TWorkerPool::TWorkerPool(std::int32_t bands) {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
  // A WebAssembly build without threads cannot start any.
  if (bands > 1)
    throw std::system_error(std::make_error_code(std::errc::not_supported),
                            "this build of the engine has no threads: keep the thread count at 1");
#endif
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
  StartRound();
  for (std::thread& t : threads_) t.join();
}

void TWorkerPool::StartRound() {
  // A sleeper counts itself in sleepers_ and then reads round_; this moves
  // round_ on and then reads sleepers_, all four sequentially consistent:
  // either the sleeper sees the new round, or this sees the sleeper. The
  // sleeper holds the mutex from its count until it waits, so once this has
  // taken the mutex the notify reaches it.
  round_.fetch_add(1, std::memory_order_seq_cst);
  if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
  { const std::lock_guard lock(mutex_); }
  wake_.notify_all();
}

void TWorkerPool::Run(TJob& job) {
  // Every thread has left the previous job (running_ reached 0), so none
  // reads job_ now. The calling thread's band counts in running_ too: the
  // threads that finish first poll until it is done.
  job_ = &job;
  running_.store(Bands(), std::memory_order_relaxed);
  StartRound();
  job.RunBand(0);
  running_.fetch_sub(1, std::memory_order_acq_rel);
  // The other bands are running or about to: poll until they are done.
  // Polling yields, so that with more threads than cores theirs still run.
  while (running_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

std::uint32_t TWorkerPool::AwaitRound(std::uint32_t seen) {
  // While other bands of the job still run the next job cannot come, so the
  // time to poll counts from the end of the job.
  auto until = std::chrono::steady_clock::now() + kPollAfterJob;
  for (;;) {
    const std::uint32_t round = round_.load(std::memory_order_acquire);
    if (round != seen) return round;
    const auto now = std::chrono::steady_clock::now();
    if (running_.load(std::memory_order_relaxed) != 0) {
      until = now + kPollAfterJob;
    } else if (now >= until) {
      break;
    }
    std::this_thread::yield();
  }
  std::unique_lock lock(mutex_);
  sleepers_.fetch_add(1, std::memory_order_seq_cst);
  std::uint32_t round;
  while ((round = round_.load(std::memory_order_seq_cst)) == seen) wake_.wait(lock);
  sleepers_.fetch_sub(1, std::memory_order_relaxed);
  return round;
}

void TWorkerPool::Work(std::int32_t band) {
  std::uint32_t seen = 0;
  for (;;) {
    seen = AwaitRound(seen);
    if (stop_) return;
    job_->RunBand(band);
    running_.fetch_sub(1, std::memory_order_release);
  }
}

}  // namespace pondrel
