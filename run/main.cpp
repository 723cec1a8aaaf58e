// tioconv: converts the lines of a wavelength window of the packed TiO line
// list into the synthesis pipeline's line buffer. No arguments, no input.

#include "run/run.h"

int main() { return tio::runProgram(); }
