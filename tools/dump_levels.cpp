// The level tables: one row per level, energy and label of every isotope.

#include "records/leveltables.h"
#include "records/linelist.h"
#include "records/littleendian.h"
#include "tools/dumpers.h"
#include "tools/dumpoutput.h"

namespace tiodump {

namespace {

using namespace tio;

// Mass number of an isotope slot (1..5 = 46..50).
int massOfSlot(int slot) { return slot + ISOSLOT_OFFSET - MASSNO_OFFSET; }

// "E46", "LABEL46", ...: appended, not "E" + text, which g++ 12 at -O3 takes
// for an overlapping copy (-Wrestrict).
std::string isotopeColumn(const char* prefix, int slot) {
  std::string name = prefix;
  name += std::to_string(massOfSlot(slot));
  return name;
}

void printLevel(Table& table, const unsigned char* tables, int level, bool csv) {
  const size_t l = static_cast<size_t>(level - 1);
  table.cell(std::to_string(level));
  table.cell(exactText(loadF32(tables + LEVEL_OFFSET_XJTIO + sizeof(float) * l)));
  for (int slot = 1; slot <= NISOSLOTS; ++slot) {
    const size_t element = static_cast<size_t>(slot - 1) * NLEVELS + l;
    const double energy = loadF64(tables + LEVEL_OFFSET_ETIO + sizeof(double) * element);
    table.cell(csv ? exactText(energy) : readableText(energy));
    table.textCell(bytesText(tables + LEVEL_OFFSET_STATETIO + LEVEL_LABEL_LENGTH * element, LEVEL_LABEL_LENGTH));
  }
  table.endRow();
}

}  // namespace

Dumped dumpLevels(const MappedFile& file, const Request& request) {
  std::vector<Column> columns = {{"LEVEL", 6}, {"J", 5}};
  for (int slot = 1; slot <= NISOSLOTS; ++slot) {
    columns.push_back({isotopeColumn("E", slot), 14});
    columns.push_back({isotopeColumn("LABEL", slot), 10});
  }
  Table table(columns, request.csv);
  int64_t levels = 0;
  const Damage damage = walkFrames(file, Kind::Levels, [&](const Frame& frame) {
    if (frame.number > 1) return false;  // only the first record is read
    levels = NLEVELS;
    table.header();
    const int64_t last = request.range.last < NLEVELS ? request.range.last : NLEVELS;
    for (int64_t level = request.range.first; level <= last; ++level) {
      printLevel(table, frame.data, static_cast<int>(level), request.csv);
    }
    return true;
  });
  return {damage, levels};
}

}  // namespace tiodump
