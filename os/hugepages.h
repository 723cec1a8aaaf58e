#pragma once
// Memory for the level tables: 22.6 MB read at random, a few entries per
// line. With 4 KiB pages nearly every lookup also misses the address
// translation cache; 2 MiB pages there (where the system grants them) remove
// those misses and most of the start-up page faults. The pages are only
// advised: nothing read or written depends on whether they are granted.

#include <cstddef>

namespace tio {

// Zeroed memory of at least `length` bytes that starts on a 2 MiB boundary,
// advised 2 MiB pages. Like static storage, its pages are mapped only when
// first touched, so a part never read or written costs no memory. Throws
// std::bad_alloc when the system gives none.
void* allocateHugePageMemory(size_t length);
// Gives back memory of allocateHugePageMemory(length); nothing for nullptr.
void releaseHugePageMemory(void* data, size_t length);

}  // namespace tio
