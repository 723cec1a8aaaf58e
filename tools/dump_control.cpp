// The control record, field by field; and the synthesis grid it defines.

#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

#include "records/controlrecord.h"
#include "records/littleendian.h"
#include "records/synthesisgrid.h"
#include "tools/dumpers.h"
#include "tools/dumpfields.h"
#include "tools/dumpoutput.h"

namespace tiodump {

namespace {

using namespace tio;

// Reads the fields at their fixed offsets in a record's data bytes. A caller must test `known`
// before using IGRIDBEG: printControl prints "-" without it, and readGrid throws.
Grid gridOf(const unsigned char* r) {
  Grid grid;
  const double wlbeg = loadF64(r + OFFSET_WLBEG);
  grid.ratiolg = loadF64(r + OFFSET_RATIOLG);
  grid.IFVAC = loadI32(r + OFFSET_IFVAC);
  grid.WLBEG = wlbeg;
  grid.WLEND = loadF64(r + OFFSET_WLEND);
  // Has to come before firstGridIndex, so that an index is computed only from a WLBEG and RATIOLG
  // that pass the check.
  if (!gridIndexFits(wlbeg, grid.ratiolg)) return grid;
  grid.known = true;
  grid.IGRIDBEG = firstGridIndex(wlbeg, grid.ratiolg);
  return grid;
}

// DECKJ in one line: how many values, how many nonzero, the extremes, the first few.
std::string deckSummary(const unsigned char* deck, bool exact) {
  constexpr size_t SHOWN = 3;
  // Both extremes start from the first value, not from zero: a deck of 2, 5, 3 has minimum 2.
  float low = loadF32(deck);
  float high = low;
  size_t nonzero = 0;
  for (size_t i = 0; i < DECKJ_COUNT; ++i) {
    const float v = loadF32(deck + 4 * i);
    if (v != 0.0f) ++nonzero;
    if (v < low) low = v;
    if (v > high) high = v;
  }
  // printDeck cuts this form apart at its commas, so the order of the three parts must match the
  // columns there.
  if (exact) return std::to_string(nonzero) + "," + exactText(low) + "," + exactText(high);
  std::string text = std::to_string(DECKJ_COUNT) + " values, " + std::to_string(nonzero) + " nonzero, min " +
                     exactText(low) + ", max " + exactText(high) + ", first";
  // Appended, not " " + text: g++ 12 at -O3 warns falsely on that (-Wrestrict).
  for (size_t i = 0; i < SHOWN; ++i) text.append(" ").append(exactText(loadF32(deck + 4 * i)));
  return text;
}

// What a field's value says, beside it in the aligned view.
std::string_view noteOf(const RecordField& field, const unsigned char* r) {
  // Chosen by offset, not by name. Any IFVAC other than 1 reads as air, and a LINOUT of 0 still
  // counts as on; other fields get an empty note.
  switch (field.offset) {
    case OFFSET_NLINES: return "compact records counted in unit 12";
    case OFFSET_IFVAC: return loadI32(r + OFFSET_IFVAC) == 1 ? "vacuum wavelengths" : "air wavelengths";
    case OFFSET_LINOUT: return loadI32(r + OFFSET_LINOUT) >= 0 ? "full line records on" : "full line records off";
    default: return {};
  }
}

// DECKJ as its summary: one field in the aligned view; in CSV three
// columns, nonzero count, minimum, maximum.
void printDeck(FieldList& f, const RecordField& field, const unsigned char* r, bool csv) {
  const unsigned char* deck = r + field.offset;
  if (!csv) {
    f.field(field.name, deckSummary(deck, false));
    return;
  }
  const std::string summary = deckSummary(deck, true);
  // For "12,0,3.5", a is 2 and b is 4, which gives "12", "0" and "3.5".
  const size_t a = summary.find(',');
  const size_t b = summary.find(',', a + 1);
  f.field("DECKJ_NONZERO", summary.substr(0, a));
  f.field("DECKJ_MIN", summary.substr(a + 1, b - a - 1));
  f.field("DECKJ_MAX", summary.substr(b + 1));
}

void printControl(const unsigned char* r, bool csv) {
  FieldList f(csv);
  for (const RecordField& field : CONTROL_RECORD_FIELDS) {
    if (field.offset == OFFSET_DECKJ) {
      printDeck(f, field, r, csv);
    } else {
      f.field(field.name, fieldText(field, r, csv), noteOf(field, r));
    }
  }
  // IGRIDBEG is not stored in the record but derived from it, so it follows the record's own
  // fields.
  const Grid grid = gridOf(r);
  f.field("IGRIDBEG", grid.known ? std::to_string(grid.IGRIDBEG) : "-", "first grid point at or above WLBEG");
  f.end(true);
}

}  // namespace

// Meaningful only on a grid whose `known` is set, as IGRIDBEG is the origin it counts from.
double Grid::wavelength(int32_t igrid) const {
  return gridWavelength(igrid, IGRIDBEG, ratiolg);
}

Grid readGrid(tio::SystemDoor& door, const std::string& controlPath) {
  const MappedFile file(door, controlPath);
  Grid grid;
  bool whole = false;
  walkFrames(file, Kind::Control, [&](const Frame& frame) {
    whole = true;
    grid = gridOf(frame.data);
    // Ends the walk at the first record, the only one tioconv reads; damage further on does not
    // matter here.
    return false;
  });
  // Tested before `known`, since a grid never filled in would otherwise be blamed on WLBEG or
  // RATIOLG.
  if (!whole) throw std::runtime_error(controlPath + " holds no whole control record");
  if (!grid.known) throw std::runtime_error(controlPath + ": WLBEG or RATIOLG cannot place a grid");
  return grid;
}

Dumped dumpControl(const MappedFile& file, const Request& request) {
  int64_t records = 0;
  const Damage damage = walkFrames(file, Kind::Control, [&](const Frame& frame) {
    // Set before the range test, so the count also takes in records that are not printed.
    records = frame.number;
    // Skips the printing but goes on walking, so damage beyond the requested range is still found.
    if (!request.range.contains(frame.number)) return true;
    if (!request.csv) {
      out("control record " + std::to_string(frame.number) + " at " + offsetText(frame.offset) + ", " +
          std::to_string(frame.length) + " data bytes" +
          (frame.number > 1 ? " (tioconv reads only the first)" : "") + "\n");
    }
    printControl(frame.data, request.csv);
    return true;
  });
  // Damage is handed back, not thrown, after the records ahead of it have been printed.
  return {damage, records};
}

}  // namespace tiodump
