// Fuzz target: the window search and the conversion loop on arbitrary line
// lists, sorted or not.
//
// Input: IWLBEG and IWLEND (int32 each, little-endian), one flag byte (bit 0:
// LINOUT 0, else -1; bit 1: IFVAC 1; bit 2: the reader's and writer's
// blocks of FORTBUFFERED), then the whole line list. The list is
// unit 11's file, units 12 and 14 are scratch files. Whatever the bytes, the
// search must end, count every record (a short final one too), start inside
// the list, and the loop must leave unit 12 holding exactly NLINES whole
// compact records (unit 14 NFULL whole full records, NFULL = NCONV with
// LINOUT 0, else 0). Only an empty list may stop the run (36), and a list
// out of order (74): then too the records written are whole and counted.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "fuzzfiles.h"
#include "records/littleendian.h"
#include "records/recordframe.h"
#include "records/records.h"
#include "run/conversionloop.h"
#include "run/rununits.h"
#include "run/windowsearch.h"
#include "tables/tables.h"
#include "units/failure.h"
#include "units/leveltablememory.h"
#include "units/linewriter.h"
#include "units/unitframes.h"
#include "units/unitopen.h"

namespace {

constexpr size_t HEADER_LENGTH = 9;

struct Paths {
  std::string list = fuzz::scratchFile("fort.11");
  std::string compact = fuzz::scratchFile("fort.12");
  std::string full = fuzz::scratchFile("fort.14");
};

const Paths& setUpOnce() {
  static const Paths paths;
  return paths;
}

// The whole records of an output, by the unit's frame rule; -1 when it is
// damaged anywhere.
int64_t wholeRecords(const fuzz::Bytes& file, int unit) {
  const tio::FrameWalk walk = tio::walkFrames(file.data(), file.size(), tio::frameRuleOf(unit));
  return walk.damaged ? -1 : walk.records;
}

// A record's code as the reader gives it: the missing bytes of a short
// final record read as zero.
int32_t codeAt(const uint8_t* list, size_t length, size_t at) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < 4 && at + i < length; ++i) bytes[i] = list[at + i];
  return tio::loadI32(bytes);
}

// Whether some record's code is lower than the one before it.
bool outOfOrder(const uint8_t* list, size_t length) {
  for (size_t at = tio::PACKED_LINE_LENGTH; at < length; at += tio::PACKED_LINE_LENGTH) {
    if (codeAt(list, length, at) < codeAt(list, length, at - tio::PACKED_LINE_LENGTH)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  using namespace tio;
  if (size < HEADER_LENGTH) return 0;
  const Paths& paths = setUpOnce();
  const size_t listLength = size - HEADER_LENGTH;
  const int64_t records = static_cast<int64_t>((listLength + PACKED_LINE_LENGTH - 1) / PACKED_LINE_LENGTH);
  fuzz::replaceFile(paths.list, input + HEADER_LENGTH, listLength);
  fuzz::replaceFile(paths.compact, nullptr, 0);
  fuzz::replaceFile(paths.full, nullptr, 0);

  const double ratiolg = std::log(1.0 + 1.0 / 500000.0);
  const Window window{loadI32(input), loadI32(input + 4), firstGridIndex(499.0, ratiolg)};
  const FullOutput fullOutput = (input[8] & 1) != 0 ? FullOutput::On : FullOutput::Off;
  static const OwnedLevelTables levels = newLevelTables(fuzz::systemDoor());  // all zero
  const LineSettings settings{(input[8] & 2) != 0 ? 1 : 0, fullOutput, ratiolg, window.IGRIDBEG, window.IWLEND,
                              levels.get()};
  // Both block sizes of the reader and the writer, by the last flag bit.
  const TransferBlocks blocks = transferBlocksFor((input[8] & 4) != 0);
  RunCounts counts{0};

  RunUnits units;
  std::unique_ptr<LineWriter> writer;
  Console console(fuzz::systemDoor());
  try {
    units.lineList = openUnitAt(fuzz::systemDoor(), UNIT_LINE_LIST, paths.list, units.held());
    units.compactLines = openUnitAt(fuzz::systemDoor(), UNIT_COMPACT_LINES, paths.compact, units.held());
    units.fullLines = openUnitAt(fuzz::systemDoor(), UNIT_FULL_LINES, paths.full, units.held());
    writer = std::make_unique<LineWriter>(units.compactLines, units.fullLines, blocks.outputLength);
    const WindowSearch search = searchWindow(units.lineList, window, console);
    if (search.convert) {
      if (search.NREC != records) fuzz::invariantBroken("the search miscounted the records");
      if (search.ISTART < 1 || search.ISTART > search.NREC) fuzz::invariantBroken("the window starts outside the list");
      // No journal: the fuzzer's files are thrown away after each input.
      const std::function<void()> noJournal = [] {};
      convertLines(settings, window, search.ISTART, search.NREC, blocks, {fuzz::systemDoor(), units.lineList, *writer, noJournal},
                   console, counts);
      writer->handOverPendingLines();
      if (counts.NCONV > search.NREC - search.ISTART + 1) {
        fuzz::invariantBroken("more lines converted than the loop can read");
      }
    }
    writer->close();
  } catch (const UnitFailure& stop) {
    const bool emptyList = records == 0 && stop.number == FAIL_NO_SUCH_RECORD;
    const bool unsortedList = stop.number == FAIL_LIST_NOT_SORTED && outOfOrder(input + HEADER_LENGTH, listLength);
    if (!emptyList && !unsortedList) {
      // Which failure, in the run's own words, with the system's reason.
      std::string said = "a list stopped the run:";
      for (const std::string& line : failureLines(stop)) said += " " + line;
      said += " (errno " + std::to_string(stop.systemError) + ")";
      fuzz::invariantBroken(said.c_str());
    }
    // As the failure's diagnostic would: what is pending goes out first.
    if (writer != nullptr) {
      writer->handOverPendingLines();
      writer->abandon();
    }
  }
  units = RunUnits{};  // closed before the files are read
  const int32_t NLINES = counts.NLINES;
  const int32_t NCONV = counts.NCONV;
  const int32_t NFULL = counts.NFULL;

  const fuzz::Bytes compact = fuzz::readWholeFile(paths.compact);
  const fuzz::Bytes full = fuzz::readWholeFile(paths.full);
  const int64_t compactRecords = wholeRecords(compact, tio::UNIT_COMPACT_LINES);
  const int64_t fullRecords = wholeRecords(full, tio::UNIT_FULL_LINES);
  if (compactRecords < 0 || fullRecords < 0) fuzz::invariantBroken("an output holds a broken record");
  if (compactRecords != NLINES || NCONV != NLINES) fuzz::invariantBroken("NLINES does not count unit 12");
  if (fullRecords != NFULL || NFULL != (fullOutput == FullOutput::On ? NCONV : 0)) {
    fuzz::invariantBroken("NFULL does not count unit 14");
  }
  return 0;
}
