// The door's view of the process: its environment, its clock, the
// processors it may run on and the programs it runs (os/systemdoor.h).

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "os/systemdoor.h"

namespace tio {

const char* SystemDoor::environmentValue(const char* name) const { return std::getenv(name); }

const char* const* SystemDoor::environmentEntries() const { return environ; }

// Seconds from an arbitrary starting point that setting the wall clock does not move: only the
// difference of two readings means anything.
double SystemDoor::monotonicSeconds() const {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

unsigned SystemDoor::usableProcessors() const {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // The affinity mask can be smaller than the machine, as under taskset. When the call is refused,
  // the count falls back to the hardware's, and to 1 when that is unknown, so the result is never
  // 0.
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    const int count = CPU_COUNT(&allowed);
    if (count > 0) return static_cast<unsigned>(count);
  }
  const unsigned online = std::thread::hardware_concurrency();
  return online == 0 ? 1u : online;
}

SystemResult SystemDoor::runProgram(const std::vector<std::string>& argv) const {
  if (argv.empty()) return {0, EINVAL};
  std::vector<char*> arguments;
  // The pointers borrow argv's strings, which outlive the spawn; the closing null ends the list.
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return {0, ENOMEM};
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns its error number and does not set errno.
  if (spawned != 0) return {0, spawned};
  int status = 0;
  // A signal can interrupt the wait; giving up on EINTR would leave the child unreaped.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return {0, errno};
  }
  // A child ended by SIGKILL (9) answers 137, the shell's convention; error stays 0 because the
  // program did start.
  if (WIFSIGNALED(status)) return {128 + WTERMSIG(status), 0};
  return {WEXITSTATUS(status), 0};
}

}  // namespace tio
