// tioconv: converts the lines of a wavelength window of the packed TiO line
// list into the synthesis pipeline's line buffer. No arguments, no input.

#include "run/run.h"
#include "run/standardstreams.h"

int main() {
  tio::holdStandardDescriptors();
  return tio::runProgram();
}
