// Damaged outputs, every shape once through tioconv and tiodump together: a
// run refuses the output with 71 and changes nothing, naming where the last
// whole record ends and what is wrong there; tiodump shows the same damage at
// the same offset; the command after "mend with: ", run as printed, cuts the
// file to exactly that offset; and the next run appends.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "testkit.h"

using namespace testkit;

namespace {

constexpr int WHOLE_RECORDS = 10;
const std::string MEND_MARKER = "mend with: ";

// A whole record of unit 12 or 14, numbered so that no two are alike.
Bytes lineRecord(size_t length, int number) { return framed(Bytes(length, static_cast<unsigned char>(number))); }

Bytes wholeRecords(size_t length) {
  Bytes file;
  for (int i = 1; i <= WHOLE_RECORDS; ++i) {
    const Bytes record = lineRecord(length, i);
    file.insert(file.end(), record.begin(), record.end());
  }
  return file;
}

Bytes join(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string toolsOnPath() {
  const std::string tiodump = TIODUMP_BINARY;
  const char* path = std::getenv("PATH");
  return tiodump.substr(0, tiodump.find_last_of('/')) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
}

// A shell command as a user would paste it, run in `cwd`.
RunResult runShell(const std::string& command, const std::string& cwd) {
  return runProgram({"/bin/sh", "-c", command}, cwd, {{"PATH", toolsOnPath()}});
}

// One damaged shape: what follows the whole records of a unit whose records
// hold `length` data bytes, starting at `offset`, and how it is named.
struct Shape {
  const char* what;
  Bytes (*tail)(size_t length);
  std::string (*damage)(size_t length, size_t offset);
};

const Shape SHAPES[] = {
    {"a zero tail of 8 bytes", [](size_t) { return Bytes(8, 0); },
     [](size_t, size_t) { return std::string("a record of 0 data bytes"); }},
    {"a zero tail of 4096 bytes", [](size_t) { return Bytes(4096, 0); },
     [](size_t, size_t) { return std::string("a record of 0 data bytes"); }},
    // 4640 bytes: 116 records of unit 12, 20 of unit 14; the size alone looks sound.
    {"a zero tail a whole number of records long", [](size_t) { return Bytes(4640, 0); },
     [](size_t, size_t) { return std::string("a record of 0 data bytes"); }},
    {"a record of the wrong length", [](size_t) { return framed(Bytes(100, 0x77)); },
     [](size_t length, size_t) {
       return "a record of 100 data bytes, unit " + std::string(length == 32 ? "12 holds 32" : "14 holds 224");
     }},
    {"a record of the other unit", [](size_t length) { return framed(Bytes(length == 32 ? 224 : 32, 0x66)); },
     [](size_t length, size_t) {
       return std::string(length == 32 ? "a record of 224 data bytes (a full line record of unit 14), unit 12 holds 32"
                                       : "a record of 32 data bytes (a compact line record of unit 12), unit 14 holds 224");
     }},
    {"a truncated record",
     [](size_t length) {
       Bytes cut = framed(Bytes(length, 0x55));
       cut.resize(4 + length / 2);
       return cut;
     },
     [](size_t length, size_t) {
       return "short final record: count " + std::to_string(length) + " needs " + std::to_string(length + 8) +
              " bytes, the file has " + std::to_string(4 + length / 2) + " from here";
     }},
    {"a trailing count that differs",
     [](size_t length) {
       return ByteWriter().i32(static_cast<int32_t>(length)).raw(Bytes(length, 0x44)).i32(static_cast<int32_t>(length) + 1).bytes;
     },
     [](size_t length, size_t offset) {
       return "broken frame: trailing count " + std::to_string(length + 1) + " at offset " +
              std::to_string(offset + 4 + length) + " differs from the leading count " + std::to_string(length);
     }},
    {"a negative count",
     [](size_t length) {
       const auto count = -static_cast<int32_t>(length);
       return ByteWriter().i32(count).raw(Bytes(length, 0x33)).i32(count).bytes;
     },
     [](size_t length, size_t) { return "broken frame: record count -" + std::to_string(length) + " (a record in pieces)"; }},
    {"an end-of-file mark", [](size_t) { return framed({0x1A}); },
     [](size_t, size_t) { return std::string("an end-of-file mark (a record of one data byte, 0x1A)"); }},
    {"three stray bytes", [](size_t) { return Bytes{1, 2, 3}; },
     [](size_t, size_t) { return std::string("short final record: 3 bytes where a record count belongs"); }},
};

// Where the damaged file is and how the run is pointed at it.
struct Placement {
  const char* name;        // relative to the run directory
  const char* variable;    // FORT12 or FORT14 naming it, or nullptr for fort.NN
  bool wholeRecordsFirst;  // the whole records before the damage, or none
  const char* kindOption;  // what the command must add to be cut by the unit's rule
  const char* quotedName;  // the name as the command quotes it, or nullptr when it needs no quotes
};

// The outputs of a run with one unit's file damaged by `tail`.
struct DamagedRun {
  std::map<std::string, std::string> env;
  std::string path;
  Bytes damaged;
  size_t offset;
};

DamagedRun prepare(const TempDir& dir, int unit, const Placement& place, const Bytes& tail) {
  const Bytes before = place.wholeRecordsFirst ? wholeRecords(unit == 12 ? 32 : 224) : Bytes{};
  ControlFields control;
  control.NLINES = unit == 12 && !place.wholeRecordsFirst ? 0 : WHOLE_RECORDS;
  control.LINOUT = 0;
  writeUnitFiles(dir, packedLine({}), control);
  writeFile(dir.file("fort.12"), wholeRecords(32));
  // Unit 14 never ahead of unit 12's whole records, which would be 76.
  writeFile(dir.file("fort.14"), unit == 12 && !place.wholeRecordsFirst ? Bytes{} : wholeRecords(224));
  DamagedRun run;
  run.path = dir.file(place.name);
  std::filesystem::create_directories(std::filesystem::path(run.path).parent_path());
  if (place.variable != nullptr) run.env[place.variable] = place.name;
  run.damaged = join(before, tail);
  run.offset = before.size();
  writeFile(run.path, run.damaged);
  return run;
}

void checkShape(int unit, const Placement& place, const Shape& shape) {
  const size_t length = unit == 12 ? 32 : 224;
  TempDir dir;
  const DamagedRun damaged = prepare(dir, unit, place, shape.tail(length));
  const std::string offset = std::to_string(damaged.offset);
  const std::string damage = shape.damage(length, damaged.offset);
  const Bytes before12 = readFile(dir.file("fort.12"));
  const Bytes before14 = readFile(dir.file("fort.14"));
  const Bytes before93 = readFile(dir.file("fort.93"));

  const RunResult refused = runTioconv(dir.path(), damaged.env);
  ASSERT_EQ(refused.status, 71) << refused.err;
  const std::vector<std::string> err = lines(refused.err);
  ASSERT_EQ(err.size(), 2u) << refused.err;
  const std::string shownPath =
      place.quotedName != nullptr ? "'" + dir.path() + "/" + place.quotedName + "'" : damaged.path;
  EXPECT_EQ(err[0], "tioconv: unit " + std::to_string(unit) + " damaged at offset " + offset + " (" + damage +
                        "); the last whole record ends at offset " + offset + " of " +
                        std::to_string(damaged.damaged.size()) + " bytes; " + MEND_MARKER + "tiodump --repair " +
                        place.kindOption + shownPath);
  EXPECT_EQ(err[1], "tioconv: severe (71): output file ends inside a record, unit " + std::to_string(unit) +
                        ", file " + damaged.path);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(readFile(dir.file("fort.12")), before12);
  EXPECT_EQ(readFile(dir.file("fort.14")), before14);
  EXPECT_EQ(readFile(dir.file("fort.93")), before93);
  EXPECT_EQ(readFile(damaged.path), damaged.damaged);

  // The command as printed, from another directory; its show form first.
  const std::string printed = err[0].substr(err[0].find(MEND_MARKER) + MEND_MARKER.size());
  const std::string repair = "tiodump --repair ";
  ASSERT_EQ(printed.rfind(repair, 0), 0u) << printed;
  const RunResult shown = runShell("tiodump " + printed.substr(repair.size()), "/");
  EXPECT_EQ(shown.status, 1) << shown.err;
  EXPECT_NE(shown.err.find(": damaged at offset " + offset + ": " + damage + "\n"), std::string::npos) << shown.err;
  const RunResult mended = runShell(printed, "/");
  EXPECT_EQ(mended.status, 0) << mended.err;
  EXPECT_EQ(readFile(damaged.path),
            Bytes(damaged.damaged.begin(), damaged.damaged.begin() + static_cast<long>(damaged.offset)));

  const RunResult rerun = runTioconv(dir.path(), damaged.env);
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_EQ(records(readFile(damaged.path)).size(), (place.wholeRecordsFirst ? WHOLE_RECORDS : 0) + 1u);
}

}  // namespace

TEST(DamagedOutputs, EveryShapeIsRefusedWith71AndMendedByTheNamedCommand) {
  for (const int unit : {12, 14}) {
    const Placement place{unit == 12 ? "fort.12" : "fort.14", nullptr, true, "", nullptr};
    for (const Shape& shape : SHAPES) {
      SCOPED_TRACE("unit " + std::to_string(unit) + ", " + shape.what);
      checkShape(unit, place, shape);
    }
  }
}

// A file whose name does not give its unit is cut by --kind, and one whose
// name is another unit's too; a path that needs quoting for the shell is
// quoted. Without --kind, tiodump would take the first file for a line list
// (its first count is 0) and cut the second by the 32-byte rule.
TEST(DamagedOutputs, TheCommandNamesTheKindAndQuotesThePathWhenNeeded) {
  const Shape& zeroTail = SHAPES[1];
  struct Case {
    const char* what;
    int unit;
    Placement place;
  };
  const Case cases[] = {
      {"unit 12 named with a quote and a blank", 12, {"it's lines", "FORT12", false, "--kind compact ", "it'\\''s lines"}},
      {"unit 14 named fort.12", 14, {"full/fort.12", "FORT14", true, "--kind full ", nullptr}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    checkShape(c.unit, c.place, zeroTail);
  }
}

// Unit 14 is not looked at when no full record will be written.
TEST(DamagedOutputs, UnitFourteenIsLeftAloneWithFullRecordsOff) {
  TempDir dir;
  ControlFields control;
  control.NLINES = WHOLE_RECORDS;
  control.LINOUT = -1;
  writeUnitFiles(dir, packedLine({}), control);
  writeFile(dir.file("fort.12"), wholeRecords(32));
  const Bytes damaged = join(wholeRecords(224), Bytes(4096, 0));
  writeFile(dir.file("fort.14"), damaged);
  const RunResult run = runTioconv(dir.path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(dir.file("fort.14")), damaged);
  EXPECT_EQ(records(readFile(dir.file("fort.12"))).size(), WHOLE_RECORDS + 1u);
}
