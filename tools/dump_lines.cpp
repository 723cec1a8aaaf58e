// The packed line list, one decoded record per row.

#include "records/leveltables.h"
#include "records/linelist.h"
#include "tables/tablog.h"
#include "tools/dumpers.h"
#include "tools/dumpoutput.h"

namespace tiodump {

namespace {

using namespace tio;

// The code is tested before TABLOG is called, because an invalid one would index outside the
// table. Its cell is then empty in CSV and "-" in the readable table, so the number column never
// holds a made-up value.
std::string powerValue(int code, bool csv) {
  if (!isValidPowerCode(code)) return csv ? "" : "-";
  return exactText(TABLOG(code));
}

// The fields whose codes index outside the tables, space-separated.
std::string badFields(const PackedLine& line) {
  std::string bad;
  const auto mark = [&](bool ok, const char* name) {
    // The first name goes in bare and later ones after a space: LOGCODE1 and ILEV2 both bad give
    // "LOGCODE1 ILEV2". A record with no bad code leaves the BAD cell empty.
    if (!ok) bad += bad.empty() ? name : std::string(" ") + name;
  };
  mark(isValidIsotopeCode(line.ISOCODE), "ISOCODE");
  mark(isValidPowerCode(line.LOGCODE1), "LOGCODE1");
  mark(isValidPowerCode(line.LOGCODE2), "LOGCODE2");
  mark(isValidPowerCode(line.LOGCODE3), "LOGCODE3");
  // Both level indexes are unpacked from the same two codes, so the test is on the unpacked index,
  // not on LEVCODE1 or LEVCODE2 alone.
  mark(isValidLevelIndex(ILEV1(line.LEVCODE1, line.LEVCODE2)), "ILEV1");
  mark(isValidLevelIndex(ILEV2(line.LEVCODE1, line.LEVCODE2)), "ILEV2");
  return bad;
}

// The cells must follow the order of the columns in dumpLineList, one for each, including those of
// bad codes: a skipped cell would shift the rest of the row.
void printLine(Table& table, int64_t number, const PackedLine& line, bool csv) {
  table.cell(std::to_string(number));
  table.cell(std::to_string(line.IWL));
  table.cell(csv ? exactText(WLVAC(line.IWL)) : readableText(WLVAC(line.IWL)));
  table.cell(std::to_string(line.ISOCODE));
  table.cell(isValidIsotopeCode(line.ISOCODE) ? std::to_string(MASSNO(line.ISOCODE)) : (csv ? "" : "-"));
  table.cell(std::to_string(line.LOGCODE1));
  table.cell(powerValue(line.LOGCODE1, csv));
  table.cell(std::to_string(line.LOGCODE2));
  table.cell(powerValue(line.LOGCODE2, csv));
  table.cell(std::to_string(line.LOGCODE3));
  table.cell(powerValue(line.LOGCODE3, csv));
  table.cell(std::to_string(ILEV1(line.LEVCODE1, line.LEVCODE2)));
  table.cell(std::to_string(ILEV2(line.LEVCODE1, line.LEVCODE2)));
  table.cell(badFields(line));
  table.endRow();
}

}  // namespace

Dumped dumpLineList(const MappedFile& file, const Request& request) {
  Table table({{"REC", 9},
               {"IWL", 10},
               {"WLVAC", 12},
               {"ISOCODE", 7},
               {"MASSNO", 6},
               {"LOGCODE1", 8},
               {"TABLOG1", 13},
               {"LOGCODE2", 8},
               {"TABLOG2", 13},
               {"LOGCODE3", 8},
               {"TABLOG3", 13},
               {"ILEV1", 6},
               {"ILEV2", 6},
               {"BAD", 3}},
              request.csv);
  table.header();
  // The division drops an incomplete tail, so the loop never decodes past the end of the file.
  const int64_t whole = static_cast<int64_t>(file.size() / PACKED_LINE_LENGTH);
  const int64_t last = request.range.last < whole ? request.range.last : whole;
  for (int64_t number = request.range.first; number <= last; ++number) {
    // Records count from 1 and have no framing: record 3 starts after 2 * PACKED_LINE_LENGTH
    // bytes.
    const unsigned char* bytes = file.data() + static_cast<uint64_t>(number - 1) * PACKED_LINE_LENGTH;
    printLine(table, number, decodePackedLine(bytes), request.csv);
  }
  // The tail is checked whatever range was printed.
  const uint64_t partial = file.size() % PACKED_LINE_LENGTH;
  if (partial == 0) return {{}, whole};
  const Damage shortRecord = {true, file.size() - partial,
                              "short final record " + std::to_string(whole + 1) + ": " + std::to_string(partial) +
                                  " of " + std::to_string(PACKED_LINE_LENGTH) + " bytes"};
  return {shortRecord, whole};
}

}  // namespace tiodump
