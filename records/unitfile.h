#pragma once
// Unit files: every data file is addressed by a unit number and connected
// with the attributes of the unit table (unitfile.cpp). Files are never
// created.
//
// Sequential records (units 12, 14, 48, 93) are framed as records/recordframe.h
// says. Direct-access records (unit 11): record k is bytes 16 * (k - 1) ..
// 16 * k - 1, no framing.
//
// Every failure stops the run by throwing UnitFailure (records/failure.h);
// only readDirectStatus reports a status instead.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "records/failure.h"
#include "records/recordframe.h"
#include "records/systemfiles.h"

namespace tio {

inline constexpr int UNIT_LINE_LIST = 11;
inline constexpr int UNIT_COMPACT_LINES = 12;
inline constexpr int UNIT_FULL_LINES = 14;
inline constexpr int UNIT_LEVEL_TABLES = 48;
inline constexpr int UNIT_CONTROL = 93;

inline constexpr size_t MAX_PATH_LENGTH = 4096;
inline constexpr size_t DIRECT_RECORD_LENGTH = 16;
// The largest record this system writes (the control record).
inline constexpr size_t MAX_WRITTEN_RECORD_LENGTH = 2848;

// One destination of a sequential read.
struct ReadItem {
  void* data;
  size_t length;
};
// One source of a sequential write.
struct WriteItem {
  const void* data;
  size_t length;
};

// Path of unit n: $FORTn when set (even empty), else "fort.n"; blanks around
// it dropped, a leading "~/" taken from $HOME, a relative name made absolute
// against the working directory.
std::string unitFilePath(int unit);

// Opens the unit's existing file with the attributes of the unit table.
void connectUnit(int unit);
// Reads the next record into items (connecting the unit first if needed).
void readRecord(int unit, std::span<const ReadItem> items);
// Writes one record made of items at the current position, in one write.
// Units 12 and 14 are written by their line writer (records/linewriter.h).
void writeRecord(int unit, std::span<const WriteItem> items);
// Positions at the start and arms the cut: the next record written ends the file.
void rewindUnit(int unit);
// Reads the first `length` bytes of direct-access record k into dest; the
// missing bytes of a short final record read as zero.
void readDirect(int unit, int64_t record, void* dest, size_t length);
// As readDirect, but reports: 0 when the record exists, 36 when no byte of it
// is in the file, the failure number for any other failure. Never stops.
int readDirectStatus(int unit, int64_t record, void* dest, size_t length);
// Reads up to `length` bytes of a direct-access unit from the start of
// record `first` on, as many as the file holds (short only where it ends),
// or the system's refusal.
SystemResult readDirectBytes(int unit, int64_t first, void* dest, size_t length);
void disconnectUnit(int unit);
// Closes every connected unit and ignores refusals: for a failure stop.
void closeAllUnitsAfterFailure();

bool unitIsConnected(int unit);

// An appended unit as the line writer takes it over: its descriptor, the
// offset it was positioned at (-1 when the file cannot be positioned) and
// whether it could only be connected for reading.
struct AppendTarget {
  int fd;
  int64_t position;
  bool readOnly;
};
AppendTarget appendTargetOf(int unit);

// Whether the unit could only be connected for reading.
bool unitIsReadOnly(int unit);
// Whether the unit's file can be positioned (not a pipe, socket or terminal).
bool unitCanBePositioned(int unit);

// What identifies a unit's file from one run to the next, and its length.
struct UnitFileState {
  bool regular;     // a regular file; devices and pipes have no length to keep
  uint64_t device;
  uint64_t inode;
  int64_t length;   // bytes in the file (0 when not regular)
};
// The state of a connected unit's file; a refused fstat stops with 39.
UnitFileState unitFileState(int unit);
// Cuts a connected unit's file back to `length` bytes and positions it at
// its new end. A refusal stops with 38; a unit connected for reading only
// stops with 47.
void cutUnitBack(int unit, int64_t length);
// Reads up to `length` bytes at `offset` of a connected unit into dest,
// without moving its position: the count read, short only at the end of the
// file. A refusal stops with 39.
size_t readUnitBytes(int unit, int64_t offset, void* dest, size_t length);

// How the file of unit 12 or 14 ends, judged by the unit's frame rule
// (records/recordframe.h, checkFrameTail): whether on whole records, where
// they end and what follows them, and how many whole records there are.
// For a sound file that costs an fstat and one read of its last record,
// never a walk; only a damaged file is walked. Nothing for a file that is
// not regular (devices and pipes are not checked). A refused read stops
// with 39.
std::optional<FrameTail> unitFrameTail(int unit);

}  // namespace tio
