#include "tools/pack/physicalset.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "tools/pack/exomolfixture.h"
#include "tools/tiogen_hold.h"
#include "tools/tiogen_parts.h"
#include "units/unittable.h"

namespace tiopack {

namespace {

constexpr std::string_view PHYSICAL_OPTIONS[] = {"--lines", "--window", "--ifvac", "--linout", "--force"};
// Levels up to J 60 and v 6 of each electronic state: about 330,000 lines
// over the five isotopologues, from the visible to the far infrared.
constexpr int J_MAX = 60;
constexpr int V_MAX = 6;

}  // namespace

bool goesWithPhysical(std::string_view option) {
  return std::find(std::begin(PHYSICAL_OPTIONS), std::end(PHYSICAL_OPTIONS), option) != std::end(PHYSICAL_OPTIONS);
}

PackReport writePhysicalDataSet(tio::SystemDoor& door, const tiogen::Options& options) {
  const std::string problem = tiogen::checkOptions(options);
  if (!problem.empty()) throw std::invalid_argument(problem);
  if (!options.force) {
    for (int unit : {tio::UNIT_LINE_LIST, tio::UNIT_COMPACT_LINES, tio::UNIT_FULL_LINES, tio::UNIT_LEVEL_TABLES,
                     tio::UNIT_CONTROL}) {
      const std::string path = tiogen::unitFileIn(options.dir, unit);
      const tio::FileIdentity identity = door.pathIdentity(path, true);
      if (identity.error == 0 && identity.length > 0) {
        throw std::runtime_error(path + " is not empty; nothing was changed (--force writes over it)");
      }
    }
  }
  FixtureOptions fixture;
  fixture.dir = options.dir + "/exomol";
  fixture.jMax = J_MAX;
  fixture.vMax = V_MAX;
  fixture.linesMax = std::max<int64_t>(1, options.lines / 5);
  PackOptions pack;
  for (const FixtureFiles& f : writeExomolFixture(door, fixture)) pack.inputs.insert(pack.inputs.end(), {f.states, f.trans});
  pack.dir = options.dir;
  pack.force = true;  // checked above, with the other units
  // Held until every file is written: no run starts on a half-written folder.
  tiogen::HeldFolder held = tiogen::holdFolder(door, options.dir, tiogen::DATA_SET_HELD_UNITS);
  const PackReport report = packExomol(door, pack);
  tiogen::writeControlFile(options, held.control);
  const auto levels = std::make_unique<tiogen::GeneratedLevels>();  // unused: no records are prefilled
  tiogen::writeOutputFiles(options, held.compactLines, held.fullLines, *levels);
  held.close();
  return report;
}

}  // namespace tiopack
