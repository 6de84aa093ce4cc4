#include "engine/worker_pool.h"

#include <system_error>

namespace pondrel {

namespace {

// Waking a sleeping thread costs tens of microseconds, as much as a small
// frame, so both sides poll for a while before they sleep. Polling yields, so
// that with more threads than cores the ones with work still get to run.
template <class Ready>
bool PollFor(Ready ready) {
  for (int i = 0; i < 1024; ++i) {
    if (ready()) return true;
    std::this_thread::yield();
  }
  return false;
}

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
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void TWorkerPool::Run(TJob& job) {
  {
    const std::lock_guard lock(mutex_);
    job_ = &job;
    running_.store(static_cast<std::int32_t>(threads_.size()), std::memory_order_relaxed);
    round_.fetch_add(1, std::memory_order_release);
  }
  start_.notify_all();
  job.RunBand(0);
  const auto done = [this] { return running_.load(std::memory_order_acquire) == 0; };
  if (!PollFor(done)) {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, done);
  }
}

void TWorkerPool::Work(std::int32_t band) {
  std::uint64_t seen = 0;
  for (;;) {
    const auto handed_out = [&] { return round_.load(std::memory_order_acquire) != seen; };
    TJob* job;
    {
      if (!PollFor(handed_out)) {
        std::unique_lock lock(mutex_);
        start_.wait(lock, [&] { return stop_ || handed_out(); });
      }
      const std::lock_guard lock(mutex_);
      if (stop_) return;
      seen = round_.load(std::memory_order_relaxed);
      job = job_;
    }
    job->RunBand(band);
    if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // Taking the lock orders this against a Run that is about to sleep.
      { const std::lock_guard lock(mutex_); }
      finished_.notify_one();
    }
  }
}

}  // namespace pondrel
