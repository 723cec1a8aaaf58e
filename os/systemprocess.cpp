// The door's view of the process: its environment, its clock and the
// processors it may run on (os/systemdoor.h).

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "os/systemdoor.h"

namespace tio {

const char* SystemDoor::environmentValue(const char* name) const { return std::getenv(name); }

const char* const* SystemDoor::environmentEntries() const { return environ; }

double SystemDoor::monotonicSeconds() const {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

unsigned SystemDoor::usableProcessors() const {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned online = std::thread::hardware_concurrency();
  return online == 0 ? 1u : online;
}

}  // namespace tio
