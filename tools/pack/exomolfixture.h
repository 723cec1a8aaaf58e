#pragma once
// Small, physically consistent data sets in the ExoMol format, made here
// (no file is downloaded): for each isotopologue asked for, the states of a
// few electronic states of titanium monoxide from simple diatomic term
// values, and the transitions between them with Delta J = 0, +-1 and
// plausible Einstein coefficients.
//
// Term value of a level (cm-1), with the reduced mass mu of the isotopologue
// scaling the constants of 48Ti16O (omega ~ mu^-1/2, omega x, B ~ mu^-1):
//   E = T_e + omega (v + 1/2) - omega x (v + 1/2)^2
//       + A_so Lambda Sigma + B_v (J (J + 1) - Omega^2) + Lambda-doubling,
//   B_v = B_e - alpha (v + 1/2), less the lowest level's, so that it is 0.
// The constants are shaped like the molecule's, not taken from a fit.

#include <cstdint>
#include <string>
#include <vector>

#include "os/systemdoor.h"

namespace tiopack {

struct FixtureOptions {
  std::string dir;                   // made as needed
  std::vector<int> slots{1, 2, 3, 4, 5};  // isotopologues 46..50
  int jMax = 12;                     // highest J of any level
  int vMax = 2;                      // highest v of any electronic state
  double energyMax = 30000.0;        // cm-1: no level above
  int64_t linesMax = INT64_MAX;      // lines of one isotopologue at most
  bool bzip2 = false;                // write .states.bz2 and .trans.bz2 (needs libbz2)
  std::string dataSet = "Fixture";
};

struct FixtureFiles {
  int slot = 0;
  std::string definition, states, trans;  // the paths written
  int64_t stateCount = 0;
  int64_t lineCount = 0;
};

// Writes ISO__DATASET.def, .states and .trans for each slot; throws
// std::runtime_error naming a file refused.
std::vector<FixtureFiles> writeExomolFixture(tio::SystemDoor& door, const FixtureOptions& options);

// The isotopologue's name as ExoMol writes it: "48Ti-16O".
std::string isotopologueName(int slot);

}  // namespace tiopack
