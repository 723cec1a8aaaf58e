/*
 * Parks workers on one condition variable and the owner on another, both under one mutex.
 */
#include "run/workerpool.h"

#include <system_error>

namespace tio {

WorkerPool::~WorkerPool() {
  {
    // Without the lock, a worker about to wait could miss the notification and never be joined.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (SystemThread& worker : workers_) worker.join();
}

bool WorkerPool::start(unsigned threads, const SignalSet& taken, WorkerLoop loop) {
  try {
    for (unsigned i = 1; i < threads; ++i) {
      workers_.emplace_back(taken, [this, loop] {
        std::unique_lock<std::mutex> lock(mutex_);
        loop(lock);
      });
    }
  } catch (const std::system_error&) {
    // Fewer workers, or none: the calling thread does the rest.
  }
  return !workers_.empty();
}

void WorkerPool::sleep(std::unique_lock<std::mutex>& lock) {
  ++idle_;
  work_.wait(lock);
  --idle_;
  // Spurious wake-ups and the destructor's broadcast come unmarked; the test keeps the count from
  // going negative.
  if (waking_ > 0) --waking_;
}

void WorkerPool::waitForWorker(std::unique_lock<std::mutex>& lock) {
  ownerWaiting_ = true;
  done_.wait(lock);
  ownerWaiting_ = false;
}

}  // namespace tio
