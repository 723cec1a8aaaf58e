#pragma once
// The level tables are 22.6 MB of static storage read at random, a few
// entries per line: with 4 KiB pages nearly every lookup also misses the
// address translation cache. Asking the system for 2 MiB pages there (where
// it grants them) removes those misses and most of the start-up page faults.
// Only advice: nothing read or written depends on it.

#include <cstddef>

namespace tio {

// Advises 2 MiB pages for the whole 2 MiB pieces of memory that
// [data, data + length) touches; ignores a refusal.
void adviseHugePages(void* data, size_t length);

}  // namespace tio
