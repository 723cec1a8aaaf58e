#include "os/hugepages.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace tio {

namespace {

constexpr uintptr_t HUGE_PAGE = uintptr_t{1} << 21;

uintptr_t roundDown(uintptr_t address) { return address & ~(HUGE_PAGE - 1); }
uintptr_t roundUp(uintptr_t address) { return roundDown(address + HUGE_PAGE - 1); }

}  // namespace

// An anonymous mapping is zeroed and mapped page by page as touched. Asked
// for one huge page more than needed, it holds a 2 MiB-aligned piece of the
// rounded length; the slack on both sides is given back at once, so
// releasing needs only the rounded length.
void* allocateHugePageMemory(size_t length) {
  const uintptr_t rounded = roundUp(length);
  void* mapped = mmap(nullptr, rounded + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = roundUp(start);
  if (aligned > start) munmap(mapped, aligned - start);
  const uintptr_t slackAfter = start + rounded + HUGE_PAGE - (aligned + rounded);
  if (slackAfter > 0) munmap(reinterpret_cast<void*>(aligned + rounded), slackAfter);
  // Only advice: a refusal leaves 4 KiB pages.
  madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void releaseHugePageMemory(void* data, size_t length) {
  if (data != nullptr) munmap(data, roundUp(length));
}

}  // namespace tio
