#pragma once
// The command line. A run converts with no arguments at all. --help (or -h)
// and --version answer on standard output and exit 0 (1 when the answer
// cannot be written: a full disk, a closed pipe); any other argument is
// refused with one usage line on standard error and exit status 2. Neither
// answer nor refusal opens any file: the command line is read before
// anything else the program does.

#include <string>

#include "os/systemdoor.h"

namespace tio {

// Exit status of a refused command line; no failure of the table has it.
inline constexpr int EXIT_BAD_ARGUMENT = 2;
// Exit status of --help or --version whose answer standard output refused.
inline constexpr int EXIT_ANSWER_NOT_WRITTEN = 1;

enum class Invocation { Run, Help, Version, BadArgument };

struct CommandLine {
  Invocation invocation = Invocation::Run;
  std::string refused;  // the first argument refused, for BadArgument
};

CommandLine parseCommandLine(int argc, const char* const* argv);

// Answers a command line other than Run (help, version or refusal) and
// returns the exit status.
int answerCommandLine(SystemDoor& door, const CommandLine& commandLine);

}  // namespace tio
