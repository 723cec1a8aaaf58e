#include "recovery/outofstep.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "records/recordframe.h"
#include "units/failure.h"
#include "units/shellquote.h"
#include "units/unitframes.h"
#include "units/unitpath.h"
#include "units/unittable.h"

namespace tio {

namespace {

// tiodump --repair on the file of unit 12 or 14, runnable as printed: back
// to the end of its last whole record, or with `keep` >= 0 after record
// `keep` at most. tiodump takes the unit, and so the record length it
// judges by, from a name "fort.NN"; a file of any other name, or one named
// for another unit, is named by --kind.
std::string repairCommand(const SystemDoor& door, int unit, int64_t keep = -1) {
  const std::string path = unitFilePath(door, unit);
  const std::string ownName = unitRow(unit).defaultFile;
  const size_t slash = path.find_last_of('/');
  const bool named = path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, ownName) == 0;
  std::string command = "tiodump --repair ";
  if (keep >= 0) command += "--records :" + std::to_string(keep) + " ";
  if (!named) command += std::string("--kind ") + unitRow(unit).kindName + " ";
  return command + shellQuoted(path);
}

std::string setNlinesCommand(const SystemDoor& door, int64_t nlines) {
  return "tiodump --set-nlines " + std::to_string(nlines) + " " + shellQuoted(unitFilePath(door, UNIT_CONTROL));
}

std::string recordsText(int64_t count, const std::string& kind) {
  return std::to_string(count) + " " + kind + (count == 1 ? "record" : "records");
}

// What the files hold, as far as the checks look: the tails of units 12 and
// 14 (nothing for a file that is not regular, or for unit 14 when nothing
// needs it), NLINES, and whether unit 14 is written (LINOUT >= 0); the
// door that names the files for the mend.
struct LineBufferState {
  const SystemDoor& door;
  std::optional<FrameTail> compact;
  std::optional<FrameTail> full;
  int32_t nlines;
  bool fullLines;
};

// The number of compact records the mend settles on: NLINES when unit 12
// holds at least that many (the records after it were never counted), else
// the records unit 12 holds (NLINES is written down to them). A unit 12 with
// more records than NLINES can count was never written by runs that NLINES
// counted: it is emptied, as a buffer of 2147483647 records could not be
// appended to either.
int64_t settledCount(int32_t nlines, int64_t records) {
  if (nlines >= 0 && nlines <= records) return nlines;
  return records <= INT32_MAX ? records : 0;
}

// The one command line that leaves the files in step for every check here
// with `keep` compact records: unit 12 cut to them (or to its last whole
// record), NLINES set to them, and unit 14 cut to them when it holds more
// (or to its last whole record when it is written and damaged). Each step
// is a tiodump command; the steps are joined with "&&", so that a refused
// one stops the rest.
std::string mendOf(const LineBufferState& state, int64_t keep) {
  std::string mend;
  const auto add = [&mend](const std::string& command) { mend += (mend.empty() ? "" : " && ") + command; };
  const std::optional<FrameTail>& compact = state.compact;
  const std::optional<FrameTail>& full = state.full;
  const bool fullDamaged = full.has_value() && !full->whole;
  if (!compact.has_value()) {
    if (state.fullLines && fullDamaged) add(repairCommand(state.door, UNIT_FULL_LINES));
    return mend;
  }
  if (keep < compact->records) {
    add(repairCommand(state.door, UNIT_COMPACT_LINES, keep));
  } else if (!compact->whole) {
    add(repairCommand(state.door, UNIT_COMPACT_LINES));
  }
  if (keep != state.nlines) add(setNlinesCommand(state.door, keep));
  if (full.has_value() && full->records > keep) {
    add(repairCommand(state.door, UNIT_FULL_LINES, keep));
  } else if (state.fullLines && fullDamaged) {
    add(repairCommand(state.door, UNIT_FULL_LINES));
  }
  return mend;
}

// What follows every finding's detail: "; mend with: " and the mend. Where
// unit 12 holds records after those NLINES counts, the files alone cannot
// tell which of them is right: the control record was made new beside the
// records of earlier runs (they stay, and NLINES counts them), or a run that
// appended them stopped before its count (they go). Both are said, one line
// each, with the mend of each; the second, which cuts, stays the line just
// before the failure's own, where scripts have always found the mend, and
// every cut keeps what it cuts beside the file.
std::string mendText(const LineBufferState& state) {
  const std::optional<FrameTail>& compact = state.compact;
  const bool uncounted = compact.has_value() && state.nlines >= 0 && compact->records > state.nlines &&
                         compact->records <= INT32_MAX;
  if (!uncounted) return "; mend with: " + mendOf(state, settledCount(state.nlines, compact ? compact->records : 0));
  return "; if the control record is new beside earlier runs' records, keep them and mend with: " +
         mendOf(state, compact->records) +
         "\nif instead the records after NLINES were never counted (a run stopped before its count), mend with: " +
         mendOf(state, state.nlines);
}

// The detail of 71: what is wrong where, and where the last whole record ends.
std::string damageText(const UnitFile& file, const FrameTail& tail) {
  const int unit = file.unit();
  const std::string end = std::to_string(tail.wholeEnd);
  return "unit " + std::to_string(unit) + " damaged at offset " + end + " (" +
         frameDamageText(tail.damage, tail.wholeEnd, frameRuleOf(unit)) + "); the last whole record ends at offset " +
         end + " of " + std::to_string(file.fileState().length) + " bytes";
}

// A line output with its tail, as the unit table's checks judge it.
struct JudgedOutput {
  const UnitFile& file;
  const std::optional<FrameTail>& tail;
};

std::string unitText(const JudgedOutput& output) { return "unit " + std::to_string(output.file.unit()); }
std::string kindText(const JudgedOutput& output) {
  return std::string(unitRow(output.file.unit()).kindName) + " ";
}

// The findings of the outputs' rows, in the order a run meets them: every
// output's whole records, then NLINES' count, then none ahead of the one it
// counts.
std::vector<Finding> findingsOf(std::span<const JudgedOutput> outputs, int32_t nlines, FullOutput fullOutput) {
  const auto checks = [fullOutput](const JudgedOutput& output, AppendCheck check) {
    return output.tail.has_value() && checkedBeforeAppend(output.file.unit(), check, fullOutput);
  };
  const JudgedOutput* counted = nullptr;
  for (const JudgedOutput& output : outputs) {
    if (checks(output, CHECK_COUNTED)) counted = &output;
  }
  std::vector<Finding> findings;
  for (const JudgedOutput& output : outputs) {
    if (checks(output, CHECK_WHOLE_RECORDS) && !output.tail->whole) {
      findings.push_back({FAIL_DAMAGED_OUTPUT, output.file.unit(), damageText(output.file, *output.tail)});
    }
  }
  for (const JudgedOutput& output : outputs) {
    if (checks(output, CHECK_COUNTED) && output.tail->records != nlines) {
      findings.push_back({FAIL_UNCOUNTED_LINES, output.file.unit(),
                          "NLINES is " + std::to_string(nlines) + " but " + unitText(output) + " holds " +
                              recordsText(output.tail->records, "")});
    }
  }
  for (const JudgedOutput& output : outputs) {
    if (checks(output, CHECK_NOT_AHEAD) && counted != nullptr && output.tail->records > counted->tail->records) {
      findings.push_back({FAIL_FULL_LINES_AHEAD, output.file.unit(),
                          unitText(output) + " holds " + recordsText(output.tail->records, kindText(output)) +
                              " but " + unitText(*counted) + " holds " +
                              recordsText(counted->tail->records, kindText(*counted))});
    }
  }
  return findings;
}

}  // namespace

std::vector<Finding> findOutOfStep(const UnitFile& compactLines, const UnitFile& fullLines,
                                   const ControlRecord& control, FullOutput fullOutput) {
  LineBufferState state{compactLines.door(), compactLines.frameTail(), std::nullopt, control.NLINES, fullOutput == FullOutput::On};
  const std::optional<FrameTail>& compact = state.compact;
  const bool compactOutOfStep = compact.has_value() && (!compact->whole || compact->records != control.NLINES);
  // Unit 14 is judged only when it is written; otherwise read only for the
  // mend, which keeps it beside unit 12.
  if (state.fullLines || compactOutOfStep) state.full = fullLines.frameTail();
  const JudgedOutput outputs[] = {{compactLines, state.compact}, {fullLines, state.full}};
  std::vector<Finding> findings = findingsOf(outputs, control.NLINES, fullOutput);
  if (findings.empty()) return findings;
  const std::string mend = mendText(state);
  for (Finding& finding : findings) finding.detail += mend;
  return findings;
}

}  // namespace tio
