// tioconv: converts the lines of a wavelength window of the packed TiO line
// list into the synthesis pipeline's line buffer. No arguments, no input;
// --help and --version answer without touching any file.

#include "os/systemdoor.h"
#include "run/run.h"

int main(int argc, char** argv) {
  tio::SystemDoor door;
  return tio::tioconvMain(door, argc, argv);
}
