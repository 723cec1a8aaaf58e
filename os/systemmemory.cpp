// The door's memory (os/systemdoor.h): files mapped for the tools, and the
// huge pages of the level tables, 22.6 MB read at
// random, a few entries per line. With 4 KiB pages nearly every lookup also
// misses the address translation cache; 2 MiB pages there (where the system
// grants them) remove those misses and most of the start-up page faults. The
// pages are only advised: nothing read or written depends on whether they
// are granted.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "os/systemdoor.h"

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
void* SystemDoor::allocateHugePageMemory(size_t length) {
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

void SystemDoor::releaseHugePageMemory(void* data, size_t length) {
  if (data != nullptr) munmap(data, roundUp(length));
}

const unsigned char* SystemDoor::mapForReading(int fd, size_t length) {
  void* mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  return mapped == MAP_FAILED ? nullptr : static_cast<const unsigned char*>(mapped);
}

void SystemDoor::unmap(const unsigned char* data, size_t length) {
  if (data != nullptr) munmap(const_cast<unsigned char*>(data), length);
}

void SystemDoor::releaseMappedBelow(const unsigned char* data, size_t offset) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t whole = offset / page * page;
  if (whole > 0) madvise(const_cast<unsigned char*>(data), whole, MADV_DONTNEED);
}

}  // namespace tio
