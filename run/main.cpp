// tioconv: converts the lines of a wavelength window of the packed TiO line
// list into the synthesis pipeline's line buffer. No arguments, no input;
// --help and --version answer without touching any file.

#include "run/arguments.h"
#include "run/console.h"
#include "run/run.h"
#include "run/standardstreams.h"
#include "run/unitvariables.h"

int main(int argc, char** argv) {
  const tio::CommandLine commandLine = tio::parseCommandLine(argc, argv);
  if (commandLine.invocation != tio::Invocation::Run) return tio::answerCommandLine(commandLine);
  tio::holdStandardDescriptors();
  {
    tio::Console console;
    tio::warnAboutUnitVariables(console);
  }
  return tio::runProgram();
}
