// Compact and full line records: every field by name.

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "records/compactline.h"
#include "records/fullline.h"
#include "records/littleendian.h"
#include "tools/dumpers.h"
#include "tools/dumpfields.h"
#include "tools/dumpoutput.h"

namespace tiodump {

namespace {

using namespace tio;

// Walks the records of one kind; `print` gets each selected record.
template <typename Print>
Dumped eachRecord(const MappedFile& file, const Request& request, Kind kind, Print print) {
  // Counts the frame before testing the range, and goes on after the last selected one, so the
  // count and the damage describe the whole file even when few records or none are printed.
  int64_t records = 0;
  const Damage damage = walkFrames(file, kind, [&](const Frame& frame) {
    records = frame.number;
    if (!request.quiet && request.range.contains(frame.number)) print(frame);
    return true;
  });
  return {damage, records};
}

// Whether CSV gives each element of `field` a column of its own.
bool spreadInCsv(const RecordField& field) { return field.type != FieldType::Bytes && field.count > 1; }

// Field names for CSV, arrays spread over NAME[1], NAME[2], ...
std::vector<std::string> csvNames(std::span<const RecordField> fields) {
  std::vector<std::string> names;
  for (const RecordField& field : fields) {
    if (spreadInCsv(field)) {
      // The names count from 1, while the index dumpFull passes to fieldText counts from 0:
      // NAME[1] is element 0.
      for (size_t i = 1; i <= field.count; ++i) names.push_back(std::string(field.name) + "[" + std::to_string(i) + "]");
    } else {
      names.emplace_back(field.name);
    }
  }
  return names;
}

}  // namespace

Dumped dumpCompact(const MappedFile& file, const Request& request) {
  const std::span<const RecordField> fields = COMPACT_LINE_FIELDS;
  std::vector<Column> columns = {{"REC", 9}, {"IGRID", 9}};
  // WL is present only with a known grid; the rows test the same condition, which keeps cells and
  // columns aligned.
  if (request.grid.known) columns.push_back({"WL", 12});
  // The first entry of the field table is left out here and in the rows alike, as REC and IGRID
  // are put in front by hand.
  for (const RecordField& field : fields.subspan(1)) columns.push_back({field.name, 14});
  Table table(columns, request.csv);
  if (!request.quiet) table.header();
  return eachRecord(file, request, Kind::Compact, [&](const Frame& frame) {
    const int32_t igrid = loadI32(frame.data + COMPACT_OFFSET_IGRID);
    table.cell(std::to_string(frame.number));
    table.cell(std::to_string(igrid));
    const double wl = request.grid.known ? request.grid.wavelength(igrid) : static_cast<double>(igrid);
    if (request.grid.known) table.cell(request.csv ? exactText(wl) : readableText(wl));
    for (const RecordField& field : fields.subspan(1)) table.cell(fieldText(field, frame.data, request.csv));
    table.endRow();
  });
}

Dumped dumpFull(const MappedFile& file, const Request& request) {
  const std::span<const RecordField> fields = FULL_LINE_FIELDS;
  // The header comes from csvNames and the rows from the loop below; both ask spreadInCsv, so they
  // split the same fields into the same number of columns.
  if (request.csv && !request.quiet) {
    std::string header = "REC";
    for (const std::string& name : csvNames(fields)) header += "," + name;
    out(header + "\n");
  }
  return eachRecord(file, request, Kind::Full, [&](const Frame& frame) {
    if (request.csv) {
      std::string row = std::to_string(frame.number);
      for (const RecordField& field : fields) {
        const bool spread = spreadInCsv(field);
        // A spread field of count 3 gives three cells, from indexes 0, 1 and 2. Any other field
        // goes round once with index -1, which makes fieldText return the whole field.
        for (size_t i = 0; i < (spread ? field.count : 1); ++i) {
          const std::string text = fieldText(field, frame.data, true, spread ? static_cast<int>(i) : -1);
          // Byte text is quoted so that a comma in it does not start a new cell.
          row += "," + (field.type == FieldType::Bytes ? "\"" + text + "\"" : text);
        }
      }
      out(row + "\n");
    } else {
      FieldList list(false);
      out("full line record " + std::to_string(frame.number) + " at " + offsetText(frame.offset) + "\n");
      for (const RecordField& field : fields) {
        if (field.type == FieldType::Bytes) {
          list.textField(field.name, fieldText(field, frame.data, false));
        } else {
          list.field(field.name, fieldText(field, frame.data, false));
        }
      }
      list.end(false);
    }
  });
}

PlotWalk plotWalk(const MappedFile& file, Kind kind, const Request& request) {
  // The returned walk holds `file` by reference, so the file must outlive it; `kind` and `request`
  // are copied.
  return [&file, kind, request](const PlotSink& sink) {
    walkFrames(file, kind, [&](const Frame& frame) {
      // Before the range the walk goes on, past it the walk stops: for 5..8, frames 1 to 4 return
      // true and frame 9 returns false.
      if (!request.range.contains(frame.number)) return frame.number < request.range.last;
      if (kind == Kind::Compact) {
        const int32_t igrid = loadI32(frame.data + COMPACT_OFFSET_IGRID);
        const float strength = loadF32(frame.data + COMPACT_OFFSET_STRENGTH);
        const double wl = request.grid.known ? request.grid.wavelength(igrid) : static_cast<double>(igrid);
        // A zero or negative strength has no finite logarithm, so such a record gives no point.
        if (strength > 0.0f) sink(wl, std::log10(static_cast<double>(strength)));
      } else {
        // Both floats are widened before the addition, so the sum is not rounded to float.
        const double strength = static_cast<double>(loadF32(frame.data + FULL_OFFSET_LOGGF)) +
                                static_cast<double>(loadF32(frame.data + FULL_OFFSET_X2ISO));
        sink(loadF64(frame.data + FULL_OFFSET_WLSYN), strength);
      }
      return true;
    });
  };
}

}  // namespace tiodump
