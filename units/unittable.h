#pragma once
// The unit table: everything the system knows of each unit it connects, in
// the order a run connects them. The unit files are opened, positioned and
// locked by it (units/unitopen.h), found by its names (units/unitpath.h),
// their records judged by its lengths (units/unitframes.h), and the
// outputs checked by it before the first append (recovery/outofstep.h,
// run/outputchecks.h).

#include <array>
#include <cstddef>

#include "records/compactline.h"
#include "records/controlrecord.h"
#include "records/fullline.h"
#include "records/leveltables.h"
#include "records/linelist.h"

namespace tio {

// The unit numbers: the names by which the files of a run are known.
inline constexpr int UNIT_LINE_LIST = 11;
inline constexpr int UNIT_COMPACT_LINES = 12;
inline constexpr int UNIT_FULL_LINES = 14;
inline constexpr int UNIT_LEVEL_TABLES = 48;
inline constexpr int UNIT_CONTROL = 93;

// The directions a unit's file is opened for. A unit written to falls back
// to reading when writing is refused; whether that matters is decided where
// it is written.
enum class UnitAccess { ReadOnly, ReadWrite };

// Where the file is positioned once open: nowhere (read by record number),
// at its end (appended to) or at its start (read, or rewritten, from there).
enum class UnitPlacement { None, End, Start };

// How its records lie in the file: direct (fixed-length records, no frame,
// read by record number) or sequential (each framed, records/recordframe.h).
enum class UnitFraming { Direct, Sequential };

// How a run locks it: a shared lock on one byte, which keeps out a writer
// that locks the file exclusively (the file must be positionable); the
// whole file, for this run's writing (a read lock when it could only be
// connected for reading; devices and pipes are not locked); or not at all.
enum class UnitLock { None, SharedByte, WholeFile };

// What is checked of a unit before the first record is appended, each
// check stopping the run with nothing changed; a row's checks that are
// `onlyWithFullRecords` apply only to a run that writes full records
// (LINOUT >= 0).
enum AppendCheck : unsigned {
  CHECK_NOTHING = 0,
  CHECK_WRITABLE = 1u << 0,       // connected for writing (47)
  CHECK_POSITIONABLE = 1u << 1,   // can be rewound (20)
  CHECK_WHOLE_RECORDS = 1u << 2,  // ends on whole records by its frame rule (71)
  CHECK_COUNTED = 1u << 3,        // holds as many records as NLINES counts (72)
  CHECK_NOT_AHEAD = 1u << 4,      // holds no more records than unit 12 (76)
};

struct UnitRow {
  int number;
  const char* variable;     // the environment variable that names its file
  const char* defaultFile;  // its file, in the working directory, when the variable is not set
  const char* contents;     // what the file holds, for the advice on a missing one
  UnitAccess access;
  UnitPlacement placement;
  UnitFraming framing;
  size_t recordLength;      // data bytes of each record: exactly, or at least
  bool exactLength;
  const char* recordName;   // a framed unit's: what a record of recordLength is, as damage texts name it
  UnitLock lock;
  unsigned appendChecks;    // AppendCheck flags
  bool onlyWithFullRecords; // written, and its checks applied, only by a run that writes full records
  const char* kindName;     // a line output's kind, as tiodump's --kind and the texts of its records name it
};

inline constexpr UnitRow UNIT_TABLE[] = {
    {UNIT_LINE_LIST, "FORT11", "fort.11", "the packed line list", UnitAccess::ReadOnly, UnitPlacement::None,
     UnitFraming::Direct, PACKED_LINE_LENGTH, true, nullptr, UnitLock::SharedByte,
     CHECK_NOTHING, false, nullptr},
    {UNIT_COMPACT_LINES, "FORT12", "fort.12", "compact line records", UnitAccess::ReadWrite, UnitPlacement::End,
     UnitFraming::Sequential, COMPACT_LINE_LENGTH, true, "a compact line record of unit 12", UnitLock::WholeFile,
     CHECK_WHOLE_RECORDS | CHECK_COUNTED, false, "compact"},
    {UNIT_FULL_LINES, "FORT14", "fort.14", "full line records", UnitAccess::ReadWrite, UnitPlacement::End,
     UnitFraming::Sequential, FULL_LINE_LENGTH, true, "a full line record of unit 14", UnitLock::WholeFile,
     CHECK_WRITABLE | CHECK_WHOLE_RECORDS | CHECK_NOT_AHEAD, true, "full"},
    {UNIT_CONTROL, "FORT93", "fort.93", "the control record", UnitAccess::ReadWrite, UnitPlacement::Start,
     UnitFraming::Sequential, CONTROL_RECORD_LENGTH, false, "a control record", UnitLock::WholeFile,
     CHECK_WRITABLE | CHECK_POSITIONABLE, false, nullptr},
    {UNIT_LEVEL_TABLES, "FORT48", "fort.48", "the level tables", UnitAccess::ReadOnly, UnitPlacement::Start,
     UnitFraming::Sequential, LEVEL_TABLES_LENGTH, false, "the level tables", UnitLock::None, CHECK_NOTHING,
     false, nullptr},
};

// The row of a unit; nullptr for a number that is no unit of the table.
constexpr const UnitRow* findUnitRow(int unit) {
  for (const UnitRow& row : UNIT_TABLE) {
    if (row.number == unit) return &row;
  }
  return nullptr;
}

// The units of the table whose row `keep` takes, in the table's order.
template <size_t Count, typename Keep>
constexpr std::array<int, Count> unitsWhere(Keep keep) {
  std::array<int, Count> units{};
  size_t found = 0;
  for (const UnitRow& row : UNIT_TABLE) {
    if (keep(row) && found < Count) units[found++] = row.number;
  }
  return units;
}
template <typename Keep>
constexpr size_t countUnitsWhere(Keep keep) {
  size_t count = 0;
  for (const UnitRow& row : UNIT_TABLE) count += keep(row) ? 1 : 0;
  return count;
}

// The line outputs: the units a run appends its records to, in the table's
// order. The rerun journal notes each, an undo cuts each back, and the first
// is the one NLINES counts.
inline constexpr auto IS_LINE_OUTPUT = [](const UnitRow& row) { return row.placement == UnitPlacement::End; };
inline constexpr int LINE_OUTPUT_COUNT = static_cast<int>(countUnitsWhere(IS_LINE_OUTPUT));
inline constexpr std::array<int, LINE_OUTPUT_COUNT> LINE_OUTPUTS = unitsWhere<LINE_OUTPUT_COUNT>(IS_LINE_OUTPUT);
// The inputs a finished run's commit notes, to know a repeat by: the units
// a run only reads, in the table's order.
inline constexpr auto IS_NOTED_INPUT = [](const UnitRow& row) { return row.access == UnitAccess::ReadOnly; };
inline constexpr int NOTED_INPUT_COUNT = static_cast<int>(countUnitsWhere(IS_NOTED_INPUT));
inline constexpr std::array<int, NOTED_INPUT_COUNT> NOTED_INPUTS = unitsWhere<NOTED_INPUT_COUNT>(IS_NOTED_INPUT);

// The row of a unit of the table; std::logic_error for any other number.
const UnitRow& unitRow(int unit);

// Whether the table checks `check` of the unit before the first append.
constexpr bool checkedBeforeAppend(int unit, AppendCheck check) {
  const UnitRow* row = findUnitRow(unit);
  return row != nullptr && (row->appendChecks & check) != 0;
}

static_assert(LINE_OUTPUT_COUNT > 0 && checkedBeforeAppend(LINE_OUTPUTS[0], CHECK_COUNTED),
              "the first line output is the one NLINES counts");

// The same for a run that writes full records or not.
constexpr bool checkedBeforeAppend(int unit, AppendCheck check, FullOutput fullOutput) {
  const UnitRow* row = findUnitRow(unit);
  return checkedBeforeAppend(unit, check) && (!row->onlyWithFullRecords || fullOutput == FullOutput::On);
}

}  // namespace tio
