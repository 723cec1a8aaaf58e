#pragma once
// tiogen --physical: a complete set of unit files whose lines and levels
// agree (the wavelength of every line is that of its two levels' energies,
// its gf that of an Einstein coefficient): the ExoMol-format fixture of
// exomolfixture.h written into DIR/exomol/, packed by tiopack's own code
// into fort.11 and fort.48, with tiogen's control record and empty outputs.

#include "os/systemdoor.h"
#include "tools/pack/packer.h"
#include "tools/tiogen.h"

namespace tiopack {

// The options physical data sets take besides DIR and --force.
bool goesWithPhysical(std::string_view option);

// Writes the set; options.lines caps the lines of each of the five
// isotopologues at a fifth of it. Throws as packExomol does, and
// std::runtime_error before anything is changed when a unit file in DIR is
// not empty and options.force is not set.
PackReport writePhysicalDataSet(tio::SystemDoor& door, const tiogen::Options& options);

}  // namespace tiopack
