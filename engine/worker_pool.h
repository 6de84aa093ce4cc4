// A fixed team of threads that run the bands of one job together.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace pondrel {

class TWorkerPool {
 public:
  // Work split into bands, 0 to Bands() - 1, that may run at the same time.
  class TJob {
   public:
    virtual void RunBand(std::int32_t band) = 0;

   protected:
    ~TJob() = default;
  };

  // Starts bands - 1 threads; the thread that calls Run runs band 0 itself.
  // Throws std::system_error if a thread cannot be started (none is left).
  explicit TWorkerPool(std::int32_t bands);
  // Stops and joins every thread.
  ~TWorkerPool();
  TWorkerPool(const TWorkerPool&) = delete;
  TWorkerPool& operator=(const TWorkerPool&) = delete;

  std::int32_t Bands() const { return static_cast<std::int32_t>(threads_.size()) + 1; }

  // Runs every band of `job` once and returns when all have finished.
  // Allocates nothing. Once a job is done the threads wait a few
  // microseconds for the next one, then sleep until it comes.
  void Run(TJob& job);

 private:
  void Work(std::int32_t band);
  // Waits until round_ is no longer `seen` and returns it.
  std::uint32_t AwaitRound(std::uint32_t seen);
  // Moves round_ on and wakes the threads that sleep.
  void StartRound();
  void Stop();

  TJob* job_ = nullptr;  // written before round_ moves on, read after
  bool stop_ = false;    // likewise
  std::atomic<std::uint32_t> round_{0};  // counts the jobs handed out, wrapping
  std::atomic<std::int32_t> running_{0};  // bands of the current job still running
  // Sleeping threads wait for round_ to move on under mutex_, on wake_;
  // sleepers_ counts them, so that a job handed to threads still polling
  // takes no lock. (Not std::atomic::wait: where the standard library has no
  // futex, as mingw-w64's, it builds that on a condition variable whose
  // notify does not take the waiter's mutex, and loses wake-ups.)
  std::mutex mutex_;
  std::condition_variable wake_;
  std::atomic<std::int32_t> sleepers_{0};
  std::vector<std::thread> threads_;
};

}  // namespace pondrel
