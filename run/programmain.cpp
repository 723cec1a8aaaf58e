// The program behind main (run/main.cpp), on the door main made: the
// command line answered, or the standard descriptors held and a run made.

#include "console/arguments.h"
#include "console/console.h"
#include "console/standardstreams.h"
#include "run/run.h"
#include "run/unitvariables.h"

namespace tio {

int tioconvMain(SystemDoor& door, int argc, char** argv) {
  const CommandLine commandLine = parseCommandLine(argc, argv);
  if (commandLine.invocation != Invocation::Run) return answerCommandLine(door, commandLine);
  holdStandardDescriptors(door);
  {
    Console console(door);
    warnAboutUnitVariables(door, console);
  }
  return runProgram(door);
}

}  // namespace tio
