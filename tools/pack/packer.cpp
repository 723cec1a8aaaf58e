/*
 * Packs ExoMol states and trans files into a sorted line list and the level tables that go with
 * it. The order of the steps matters: inputs are paired by isotopologue, all states are read into
 * one shared LevelKeys, the keys are numbered, and only then can transitions be coded, because
 * each record holds the indices of its two levels. Coded records pass through SortedRuns into a
 * part file, the level tables go into a second one, and both are renamed at the end. A trans row
 * that does not parse stops the pack, while one that parses but cannot be coded is counted by its
 * reason.
 */
#include "tools/pack/packer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "records/leveltables.h"
#include "records/linelist.h"
#include "tables/tablog.h"
#include "tools/pack/exomolformat.h"
#include "tools/pack/levelnumbering.h"
#include "tools/pack/packcodes.h"
#include "tools/pack/sortedruns.h"
#include "tools/pack/textsource.h"
#include "tools/tiogen.h"
#include "tools/tiogen_parts.h"
#include "units/unittable.h"

namespace tiopack {

namespace {

// The part files stand beside their final names, so putting them in place is a rename within one
// folder.
constexpr const char* PART_SUFFIX = ".tiopack-part";
constexpr const char* RUN_NAME = "/.tiopack-run-";

// One isotopologue's files and its states as read.
struct Isotopologue {
  // Counts from 1 to 5; arrays indexed by isotope take slot - 1.
  int slot = 0;
  std::string statesPath;
  std::vector<std::string> transPaths;
  StateColumns columns;
  std::vector<double> energy;     // by ID - 1, cm-1
  std::vector<int32_t> weight;     // the upper level's g in g f: 2J + 1, or g_tot
  // A position in keys.keys(), not a level index; states of different isotopologues with the same
  // J and labels can share one key.
  std::vector<uint32_t> key;      // into LevelKeys
  std::vector<int32_t> level;     // the index the numbering gave, 0 for none
};

// Looks only at the last component of the path, so a folder named like a states file does not
// decide the kind. The part may stand anywhere in the name, which lets a further ending such as
// .bz2 follow it.
bool hasPart(const std::string& path, const char* part) {
  const size_t slash = path.rfind('/');
  return path.find(part, slash == std::string::npos ? 0 : slash) != std::string::npos;
}

// A file directly under the root gives an empty string, which still joins correctly because the
// caller adds the slash itself.
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

[[noreturn]] void badRow(const TextSource& source, const char* what) {
  throw std::runtime_error(source.path() + ":" + std::to_string(source.lineNumber()) + ": " + what);
}

// Files each input under the slot its name gives, so the order of the inputs does not matter, and
// returns the slots that have a states file in slot order. A states file without trans files is
// accepted and adds levels but no lines; trans files without states are refused.
std::vector<Isotopologue> pairInputs(const PackOptions& options) {
  std::vector<Isotopologue> isotopes(5);
  for (int s = 0; s < 5; ++s) isotopes[static_cast<size_t>(s)].slot = s + 1;
  for (const std::string& path : options.inputs) {
    const std::optional<int> slot = isotopeSlotOfFileName(path);
    if (!slot) {
      throw std::invalid_argument(path + ": not named as a titanium monoxide isotopologue's file "
                                  "(46Ti-16O__... to 50Ti-16O__...)");
    }
    // Tested while pairing, so that an input that cannot be read stops the pack before any file is
    // opened.
    if (isBzip2Name(path) && !canReadBzip2()) {
      throw std::runtime_error(noBzip2Text(path));
    }
    Isotopologue& iso = isotopes[static_cast<size_t>(*slot - 1)];
    if (hasPart(path, ".states")) {
      if (!iso.statesPath.empty()) throw std::invalid_argument("two states files for one isotopologue: " + iso.statesPath + " and " + path);
      iso.statesPath = path;
    } else if (hasPart(path, ".trans")) {
      iso.transPaths.push_back(path);
    } else {
      throw std::invalid_argument(path + ": neither a .states nor a .trans file");
    }
  }
  std::vector<Isotopologue> given;
  for (Isotopologue& iso : isotopes) {
    if (iso.statesPath.empty() && !iso.transPaths.empty()) {
      throw std::invalid_argument(iso.transPaths.front() + ": no states file of its isotopologue given");
    }
    if (!iso.statesPath.empty()) given.push_back(std::move(iso));
  }
  if (given.empty()) throw std::invalid_argument("no states file given");
  return given;
}

// Column names given in the options win, and then no .def is looked for. Otherwise each
// isotopologue takes its columns from the .def in its own states file's folder.
StateColumns columnsFor(tio::SystemDoor& door, const Isotopologue& iso, const PackOptions& options) {
  if (!options.columns.empty()) return stateColumnsOfNames(options.columns, options.optionalNumbers);
  const std::string def = folderOf(iso.statesPath) + "/" + dataSetStem(iso.statesPath) + ".def";
  if (door.pathIdentity(def, true).error != 0) {
    throw std::invalid_argument("no " + def + " beside " + iso.statesPath +
                                " (download the data set's .def too, or name the columns with --columns)");
  }
  const std::optional<StateColumns> columns = stateColumnsOfDefinition(readWholeText(door, def));
  if (!columns) throw std::invalid_argument(def + ": not an ExoMol .def (no availability or quantum label lines)");
  return *columns;
}

void readStates(tio::SystemDoor& door, Isotopologue& iso, bool totalDegeneracy, LevelKeys& keys, PackReport& report) {
  TextSource source(door, iso.statesPath);
  std::string_view row;
  while (source.nextLine(&row)) {
    if (row.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    const std::optional<StateRow> state = parseStateRow(row, iso.columns);
    if (!state) badRow(source, "not a states row (ID E g J ...)");
    // After three rows the next ID must be 4. This is the rule that lets codeLine and
    // markUsedLevels find a state at position ID - 1 without a lookup table.
    if (state->id != static_cast<int64_t>(iso.energy.size()) + 1) badRow(source, "state IDs do not count the rows from 1");
    // Bounds the value so that the cast to int32 below keeps it whole.
    if (state->degeneracy < 0 || state->degeneracy > INT32_MAX) badRow(source, "degeneracy outside int32");
    iso.energy.push_back(state->energy);
    // For J = 2, twiceJ is 4 and the weight 5; working with twice J keeps half-integral values
    // exact.
    iso.weight.push_back(totalDegeneracy ? static_cast<int32_t>(state->degeneracy) : state->twiceJ + 1);
    iso.key.push_back(keys.keyOf(state->twiceJ, state->quanta, state->energy, iso.slot));
    ++report.statesRead;
  }
}

// Marks the keys some line uses (for data sets of more levels than the
// tables hold).
void markUsedLevels(tio::SystemDoor& door, std::vector<Isotopologue>& isotopes, LevelKeys& keys) {
  // Cleared first, so that afterwards only keys reached from a transition row are marked.
  for (LevelKey& key : keys.keys()) key.used = false;
  for (Isotopologue& iso : isotopes) {
    for (const std::string& path : iso.transPaths) {
      TextSource source(door, path);
      std::string_view row;
      while (source.nextLine(&row)) {
        const std::optional<TransitionRow> t = parseTransitionRow(row);
        if (!t) continue;  // reported by the pack itself
        for (int64_t id : {t->upper, t->lower}) {
          // An ID outside the states is passed over here; codeLine later counts its line as
          // UnknownLevel.
          if (id >= 1 && id <= static_cast<int64_t>(iso.key.size())) keys.keys()[iso.key[static_cast<size_t>(id - 1)]].used = true;
        }
      }
    }
  }
}

// J and label belong to a level and are the same for all isotope slots, while energies are filled
// per slot. A slot whose isotopologue lacks a level keeps the zero energy set by the memset.
void fillLevelTables(const std::vector<Isotopologue>& isotopes, const LevelKeys& keys,
                     const LabelColumns& labels, tio::LevelTables& tables) {
  std::memset(&tables, 0, sizeof tables);
  for (int slot = 0; slot < tio::NISOSLOTS; ++slot) {
    // Labels are text padded with blanks, so entries that no level fills must hold spaces and not
    // the zero bytes left by the memset above.
    for (int l = 0; l < tio::NLEVELS; ++l) std::memset(tables.STATETIO[slot][l], ' ', tio::LEVEL_LABEL_LENGTH);
  }
  for (const LevelKey& key : keys.keys()) {
    if (key.index == 0) continue;
    char label[tio::LEVEL_LABEL_LENGTH];
    levelLabelOf(key.quanta, labels, label);
    // Indices count from 1 with 0 meaning none, hence the - 1; a twiceJ of 5 is stored as 2.5.
    tables.XJTIO[key.index - 1] = static_cast<float>(key.twiceJ) * 0.5f;
    for (int slot = 0; slot < tio::NISOSLOTS; ++slot) std::memcpy(tables.STATETIO[slot][key.index - 1], label, sizeof label);
  }
  for (const Isotopologue& iso : isotopes) {
    for (size_t s = 0; s < iso.key.size(); ++s) {
      const int32_t index = iso.level[s];
      if (index > 0) tables.ETIO[iso.slot - 1][index - 1] = iso.energy[s];
    }
  }
}

// One line's codes, or why it has none.
struct Coded {
  // May be partly filled when leftOut is set, because the level codes are stored before the later
  // checks; read it only when leftOut is empty.
  tio::PackedLine line{};
  std::optional<LeftOut> leftOut;
  Rounding rounding;
  int32_t distance = 0;
};

// The codes of a line that every field could take, beside the values they code.
struct LineCodes {
  int32_t iwl;
  int strength;
  int energy;
  int width;
  double lambda;  // vacuum, nm
  double logGf;
  double lowerEnergy;
  double logWidth;
};

// The line's record fields from its codes, and how far each code lies from
// its value.
void storeCodes(Coded& c, const Isotopologue& iso, const LineCodes& k) {
  c.line.IWL = k.iwl;
  c.line.ISOCODE = static_cast<int16_t>(tio::ISOSLOT_OFFSET + iso.slot);
  // The casts lose nothing because the searches were bounded to fit: the energy code may reach
  // 32768 and needs the unsigned field, while the other two stop at 32767.
  c.line.LOGCODE1 = static_cast<uint16_t>(k.energy);
  c.line.LOGCODE2 = static_cast<int16_t>(k.strength);
  c.line.LOGCODE3 = static_cast<int16_t>(k.width);
  c.rounding.wavelengthRelative = std::fabs(tio::WLVAC(k.iwl) - k.lambda) / k.lambda;
  c.rounding.logGf = std::fabs(static_cast<double>(tio::powerCodeExponent(k.strength)) - k.logGf);
  // A lower energy of 0 has no relative error and would divide by zero, so energyRelative stays 0
  // for it.
  if (k.lowerEnergy > 0.0) {
    c.rounding.energyRelative = std::fabs(static_cast<double>(tio::TABLOG(k.energy)) - k.lowerEnergy) / k.lowerEnergy;
  }
  c.rounding.logWidth = std::fabs(static_cast<double>(tio::powerCodeExponent(k.width)) - k.logWidth);
}

// A transition as its packed record, or the reason it is left out.
Coded codeLine(const Isotopologue& iso, const TransitionRow& t, const PackOptions& options) {
  Coded c;
  const int64_t states = static_cast<int64_t>(iso.energy.size());
  // The checks run in a fixed order and the first that fails gives the reason, so a line with
  // several faults is counted once. This one must come first, since the IDs index the state
  // columns right after it.
  if (t.upper < 1 || t.upper > states || t.lower < 1 || t.lower > states) {
    c.leftOut = LeftOut::UnknownLevel;
    return c;
  }
  const size_t upper = static_cast<size_t>(t.upper - 1);
  const size_t lower = static_cast<size_t>(t.lower - 1);
  const double wavenumber = iso.energy[upper] - iso.energy[lower];
  const double lambda = 1.0e7 / wavenumber;  // vacuum, nm
  // The wavenumber is tested before the search because zero or less gives no usable wavelength;
  // 20000 cm-1 gives 500 nm. A wavelength for which no code is found is counted under the same
  // reason.
  const std::optional<int32_t> iwl = wavenumber > 0.0 ? nearestWavelengthCode(lambda) : std::nullopt;
  if (!iwl) {
    c.leftOut = LeftOut::NotPositive;
    return c;
  }
  const int32_t ilev1 = iso.level[lower];
  const int32_t ilev2 = iso.level[upper];
  // Index 0 marks a level the numbering left out, so it must not reach encodeLevelCodes.
  if (ilev1 == 0 || ilev2 == 0) {
    c.leftOut = LeftOut::LevelWithoutIndex;
    return c;
  }
  if (!tio::encodeLevelCodes(ilev1, ilev2, &c.line.LEVCODE1, &c.line.LEVCODE2)) {
    c.leftOut = LeftOut::LevelsTooFarApart;
    return c;
  }
  // With a weight of 5, A = 1e6 and 500 nm this is about 0.01874, whose logarithm -1.7272 takes
  // code 16384 - 1727 = 14657.
  const double gf = GF_PER_GU_A_NM2 * static_cast<double>(iso.weight[upper]) * t.einsteinA * lambda * lambda;
  // An A of 0 has no logarithm; minus infinity fails the finite test in nearestCodeOfExponent, so
  // the line is counted as StrengthOutsideTable.
  const double logGf = gf > 0.0 ? decimalLog(gf) : -HUGE_VAL;
  const std::optional<int> strength = nearestCodeOfExponent(logGf, SIGNED_POWER_CODE_LAST);
  if (!strength) {
    c.leftOut = LeftOut::StrengthOutsideTable;
    return c;
  }
  const double lowerEnergy = iso.energy[lower];
  const std::optional<int> energy = nearestEnergyCode(lowerEnergy);
  if (!energy) {
    c.leftOut = LeftOut::EnergyOutsideTable;
    return c;
  }
  // A width set in the options holds for all lines. The classical one depends on wavelength: at
  // 500 nm it is about 8.89e7 per second, logarithm 7.949, code 24333.
  const double logWidth = options.logWidth ? *options.logWidth : decimalLog(CLASSICAL_DAMPING_NM2 / (lambda * lambda));
  const std::optional<int> width = nearestCodeOfExponent(logWidth, SIGNED_POWER_CODE_LAST);
  if (!width) {
    c.leftOut = LeftOut::WidthOutsideTable;
    return c;
  }
  storeCodes(c, iso, {*iwl, *strength, *energy, *width, lambda, logGf, lowerEnergy, logWidth});
  c.distance = std::abs(ilev2 - ilev1);
  return c;
}

void keepLargest(Rounding& largest, const Rounding& r) {
  largest.wavelengthRelative = std::max(largest.wavelengthRelative, r.wavelengthRelative);
  largest.logGf = std::max(largest.logGf, r.logGf);
  largest.energyRelative = std::max(largest.energyRelative, r.energyRelative);
  largest.logWidth = std::max(largest.logWidth, r.logWidth);
}

// Codes one isotopologue's transitions and hands the records to the shared sorter in input order.
// The report is updated across isotopologues, so its counts and extremes cover the whole pack.
void packLines(tio::SystemDoor& door, const Isotopologue& iso, const PackOptions& options, SortedRuns& runs,
               PackReport& report) {
  for (const std::string& path : iso.transPaths) {
    TextSource source(door, path);
    std::string_view row;
    while (source.nextLine(&row)) {
      if (row.find_first_not_of(" \t\r") == std::string_view::npos) continue;
      const std::optional<TransitionRow> t = parseTransitionRow(row);
      if (!t) badRow(source, "not a trans row (upper ID, lower ID, A)");
      ++report.linesRead;
      const Coded c = codeLine(iso, *t, options);
      if (c.leftOut) {
        // The reason's enum value is the index here, and LeftOut::Count, kept last, gives the
        // array its size.
        ++report.leftOut[static_cast<int>(*c.leftOut)];
        continue;
      }
      PackedRecord record;
      tio::encodePackedLine(c.line, record.bytes);
      runs.add(record);
      // A linesWritten of 0 marks the first record, so the zeros the report starts with are not
      // taken for real codes. The increment must stay below both tests.
      if (report.linesWritten == 0 || c.line.IWL < report.iwlFirst) report.iwlFirst = c.line.IWL;
      if (report.linesWritten == 0 || c.line.IWL > report.iwlLast) report.iwlLast = c.line.IWL;
      ++report.linesWritten;
      ++report.linesOfSlot[iso.slot - 1];
      report.largestDistance = std::max(report.largestDistance, c.distance);
      keepLargest(report.rounding, c.rounding);
    }
  }
}

// Only an output that exists and has content blocks the pack; a missing or empty one does not. It
// is called before the states are read, so a refusal comes before the long work.
void refuseFilledOutputs(tio::SystemDoor& door, const PackOptions& options) {
  if (options.force) return;
  for (int unit : {tio::UNIT_LINE_LIST, tio::UNIT_LEVEL_TABLES}) {
    const std::string path = tiogen::unitFileIn(options.dir, unit);
    const tio::FileIdentity identity = door.pathIdentity(path, true);
    if (identity.error == 0 && identity.length > 0) {
      throw std::runtime_error(path + " is not empty; --force writes over it");
    }
  }
}

// Turns a refusal into an exception, which takes packExomol into its cleanup.
void rename(tio::SystemDoor& door, const std::string& from, const std::string& to) {
  const tio::SystemResult renamed = door.renameFile(from, to, tio::CHANNEL_OTHER);
  if (renamed.refused()) throw std::runtime_error("cannot rename " + from + " to " + to + ": " + std::strerror(renamed.error));
}

}  // namespace

const char* leftOutText(LeftOut reason) {
  switch (reason) {
    case LeftOut::UnknownLevel: return "a level ID the states file lacks";
    case LeftOut::NotPositive: return "upper energy not above the lower";
    case LeftOut::LevelWithoutIndex: return "a level beyond the tables' 269300";
    case LeftOut::LevelsTooFarApart: return "levels more than 3275 indices apart";
    case LeftOut::StrengthOutsideTable: return "log gf outside -16.383..16.383";
    case LeftOut::EnergyOutsideTable: return "lower energy outside the power codes";
    case LeftOut::WidthOutsideTable: return "log width outside -16.383..16.383";
    // Listed so that the switch names every enumerator; it falls through to the question mark
    // below.
    case LeftOut::Count: break;
  }
  return "?";
}

PackReport packExomol(tio::SystemDoor& door, const PackOptions& options) {
  std::vector<Isotopologue> isotopes = pairInputs(options);
  // Settled for all isotopologues before the output folder is made, so a missing .def stops the
  // pack with nothing created.
  for (Isotopologue& iso : isotopes) iso.columns = columnsFor(door, iso, options);
  tiogen::makeDirectories(door, options.dir);
  refuseFilledOutputs(door, options);

  PackReport report;
  LevelKeys keys;
  for (Isotopologue& iso : isotopes) readStates(door, iso, options.totalDegeneracy, keys, report);
  report.levelKeys = static_cast<int64_t>(keys.keys().size());
  report.repeatedLabels = keys.repeatedLabels();
  // Only with more keys than places are the trans files read an extra time, to find which levels
  // the lines need.
  if (keys.keys().size() > static_cast<size_t>(tio::NLEVELS)) {
    markUsedLevels(door, isotopes, keys);
    report.countedUsedLevels = true;
  }
  report.levelsNumbered = numberLevels(keys.keys(), tio::NLEVELS);
  // Copies each key's index to its states, so that coding a line takes one array access per level.
  // It has to follow numberLevels.
  for (Isotopologue& iso : isotopes) {
    iso.level.resize(iso.key.size());
    for (size_t s = 0; s < iso.key.size(); ++s) iso.level[s] = keys.keys()[iso.key[s]].index;
  }

  const std::string lineList = tiogen::unitFileIn(options.dir, tio::UNIT_LINE_LIST);
  const std::string levelFile = tiogen::unitFileIn(options.dir, tio::UNIT_LEVEL_TABLES);
  const std::string lineListPart = lineList + PART_SUFFIX;
  const std::string levelPart = levelFile + PART_SUFFIX;
  try {
    {
      // The inner scope ends the sorter's life, and with it its buffer and run files, before the
      // level tables are built.
      const std::string tempDir = options.tempDir.empty() ? options.dir : options.tempDir;
      SortedRuns runs(door, tempDir + RUN_NAME, options.bufferRecords);
      for (const Isotopologue& iso : isotopes) packLines(door, iso, options, runs, report);
      runs.writeSorted(lineListPart);
      // When everything fitted in the buffer no run file was made; that single sort is reported as
      // one run.
      report.sortedRuns = static_cast<int64_t>(std::max<size_t>(runs.runCount(), 1));
    }
    const auto levels = std::make_unique<tiogen::GeneratedLevels>();
    fillLevelTables(isotopes, keys, labelColumnsOf(isotopes.front().columns), levels->tables);
    tiogen::writeLevelTables(door, levelPart, *levels);
    // Neither output is renamed until both part files are complete, so an error while coding or
    // writing leaves earlier outputs as they were.
    rename(door, lineListPart, lineList);
    rename(door, levelPart, levelFile);
  } catch (...) {
    // The results of the removals are not looked at, so the caller sees the error that ended the
    // pack.
    door.removeFile(lineListPart, tio::CHANNEL_OTHER);
    door.removeFile(levelPart, tio::CHANNEL_OTHER);
    throw;
  }
  return report;
}

}  // namespace tiopack
