#pragma once
// A few worker threads that sleep until they are woken, and the accounting
// that keeps waking them rare (a wake-up costs the waker about 50 us on a
// loaded machine). The work itself, and what "work is waiting" means, belong
// to the owner: each worker runs the owner's loop with the pool's mutex held,
// and the loop sleeps through the pool when it finds nothing to take.
//
// Invariant, under mutex(): idle_ counts the workers inside sleep(); waking_
// counts those of them that were woken and have not yet returned from it
// (0 <= waking_ <= idle_). So sleepers() = idle_ - waking_ are asleep with
// no wake-up on its way to them, and a waker that finds sleepers() == 0 need
// not wake anyone. The workers start holding every signal but the ones
// the owner names.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "os/systemdoor.h"
#include "os/systemthread.h"

namespace tio {

class WorkerPool {
 public:
  // The owner's loop, run by each worker with the mutex held through `lock`;
  // it returns once stopping() is true.
  using WorkerLoop = std::function<void(std::unique_lock<std::mutex>& lock)>;

  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Stops the workers and joins them.
  ~WorkerPool();

  // Starts up to `threads` - 1 workers (the calling thread is the other),
  // fewer when the system gives fewer, each holding every signal but those
  // of `taken`; false when it gives none.
  bool start(unsigned threads, const SignalSet& taken, WorkerLoop loop);
  bool running() const { return !workers_.empty(); }
  int size() const { return static_cast<int>(workers_.size()); }

  std::mutex& mutex() { return mutex_; }

  // With the mutex held.
  bool stopping() const { return stopping_; }
  int sleepers() const { return idle_ - waking_; }
  // Counts one wake-up on its way; notifyOne() sends it once the mutex is
  // released.
  void markWaking() { ++waking_; }
  void notifyOne() { work_.notify_one(); }
  // A worker with nothing to take: sleeps until woken or stopping.
  void sleep(std::unique_lock<std::mutex>& lock);

  // The owner's thread waits for a worker to finish something; a worker that
  // finishes what it waits for calls notifyOwner().
  void waitForWorker(std::unique_lock<std::mutex>& lock);
  bool ownerWaiting() const { return ownerWaiting_; }
  void notifyOwner() { done_.notify_one(); }

 private:
  int idle_ = 0;
  int waking_ = 0;
  bool ownerWaiting_ = false;
  bool stopping_ = false;
  std::vector<SystemThread> workers_;
  std::mutex mutex_;
  std::condition_variable work_;  // woken, or stopping
  std::condition_variable done_;  // what the owner waits for is done
};

}  // namespace tio
