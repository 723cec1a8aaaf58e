#pragma once
// The exhaustive checks' share of work: threads take chunks of wavelength
// codes in turn from one cursor, so that a slow stretch of codes does not
// leave the other threads idle.

#include <algorithm>
#include <mutex>

template <typename Code>
class CodeChunks {
 public:
  // Every code of [first, last], perChunk (at least 1) at a time.
  CodeChunks(Code first, Code last, Code perChunk) : last_(last), perChunk_(perChunk), next_(first), done_(first > last) {}

  // The next chunk [*begin, *end], or false once every code is taken. No sum
  // passes `last`, so a range may end at the largest value of its type.
  bool take(Code* begin, Code* end) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_) return false;
    *begin = next_;
    *end = next_ + std::min<Code>(perChunk_ - 1, last_ - next_);
    if (*end == last_) {
      done_ = true;
    } else {
      next_ = *end + 1;
    }
    return true;
  }

 private:
  const Code last_;
  const Code perChunk_;
  std::mutex mutex_;
  Code next_;
  bool done_;
};
