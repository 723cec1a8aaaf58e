#include "records/hugepages.h"

#include <sys/mman.h>

#include <cstdint>

namespace tio {

namespace {

constexpr uintptr_t HUGE_PAGE = uintptr_t{1} << 21;

}  // namespace

void adviseHugePages(void* data, size_t length) {
  // Rounded out to whole huge pages: the storage around the tables is the
  // program's own static data, and pieces it leaves unmapped are skipped.
  const uintptr_t first = reinterpret_cast<uintptr_t>(data) & ~(HUGE_PAGE - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + length + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace tio
