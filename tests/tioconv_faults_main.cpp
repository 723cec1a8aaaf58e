// tioconv-faults: tioconv through the fault door (os/faultdoor.h), armed
// from TIOCONV_FAULT and TIOCONV_FAULT_COUNTS. Never installed; run by the
// fault-injection tests only.

#include <cstdio>

#include "os/faultdoor.h"
#include "run/run.h"

int main(int argc, char** argv) {
  tio::FaultDoor door;
  if (!door.armFromEnvironment()) {
    std::fprintf(stderr, "tioconv-faults: TIOCONV_FAULT=\"%s\" is not CALL:CHANNEL:WHICH:KIND\n",
                 door.environmentValue("TIOCONV_FAULT"));
    return 125;
  }
  return tio::tioconvMain(door, argc, argv);
}
