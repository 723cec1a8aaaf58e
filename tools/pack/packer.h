#pragma once
// tiopack's work: the states and trans files of one or more titanium
// monoxide isotopologues in, fort.11 (the packed line list, sorted by IWL)
// and fort.48 (the level tables) out, and a report of what was done.
//
// Every field is the nearest code to the value the ExoMol text gives, as
// the converter decodes it (packcodes.h); levels are numbered as
// levelnumbering.h says; a line that cannot be coded is left out and
// counted by its reason, never written with a wrong code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/systemdoor.h"

namespace tiopack {

// Default sort buffer: 2^24 records of 16 bytes, 256 MiB.
inline constexpr size_t DEFAULT_BUFFER_RECORDS = size_t{1} << 24;

struct PackOptions {
  std::vector<std::string> inputs;  // .states and .trans files, plain or .bz2, any order
  std::string dir;                  // fort.11 and fort.48 go here
  std::string columns;              // quantum label names after J, when no .def is beside a states file
  int optionalNumbers = 0;          // with columns: how many of unc, tau, g_Lande come first
  std::optional<double> logWidth;   // log10 of the radiative width (s-1); else the classical one
  bool totalDegeneracy = false;     // g f from ExoMol's g_tot (nuclear spin counted), not 2J + 1
  size_t bufferRecords = DEFAULT_BUFFER_RECORDS;
  std::string tempDir;              // the sorted runs go here (default: dir)
  bool force = false;               // write over a fort.11 or fort.48 that is not empty
};

// Why a line is left out.
enum class LeftOut {
  UnknownLevel,          // an ID the states file does not have
  NotPositive,           // E_upper - E_lower <= 0: no wavelength
  LevelWithoutIndex,     // one of its levels found no place among 269300
  LevelsTooFarApart,     // the two levels' indices differ by more than LEVCODE2 holds
  StrengthOutsideTable,  // log gf outside the power codes (about -16.38 .. 16.38)
  EnergyOutsideTable,    // lower energy beyond the power codes
  WidthOutsideTable,     // log width outside the power codes
  Count
};
inline constexpr int LEFT_OUT_REASONS = static_cast<int>(LeftOut::Count);
const char* leftOutText(LeftOut reason);

// The largest difference between a value of the text and what its code
// decodes to, over the lines written.
struct Rounding {
  double wavelengthRelative = 0.0;  // |WLVAC(IWL) - lambda| / lambda
  double logGf = 0.0;               // |exponent(LOGCODE2) - log10 gf|, dex
  double energyRelative = 0.0;      // |TABLOG(LOGCODE1) - E_lower| / E_lower, for E_lower > 0
  double logWidth = 0.0;            // |exponent(LOGCODE3) - log10 gamma|, dex
};

struct PackReport {
  int64_t statesRead = 0;
  int64_t levelKeys = 0;        // distinct (J, labels) over all isotopologues
  int64_t repeatedLabels = 0;   // levels whose J and labels one before them in their isotopologue had
  int64_t levelsNumbered = 0;   // of them given an index
  bool countedUsedLevels = false;  // the keys were more than 269300: only those lines use were numbered
  int64_t linesRead = 0;
  int64_t linesWritten = 0;
  int64_t leftOut[LEFT_OUT_REASONS] = {};
  int64_t linesOfSlot[5] = {};  // written, by isotope slot
  int32_t iwlFirst = 0;
  int32_t iwlLast = 0;
  int32_t largestDistance = 0;  // of the two levels' indices, over the lines written
  int64_t sortedRuns = 0;
  Rounding rounding;
};

// Packs; throws std::invalid_argument for inputs that cannot be paired
// (a name that is not an isotopologue's, trans without states, no .def and
// no columns) and std::runtime_error for a file refused or a row that is
// not ExoMol's, naming the file and line. Nothing in dir is changed unless
// the whole pack succeeds.
PackReport packExomol(tio::SystemDoor& door, const PackOptions& options);

}  // namespace tiopack
