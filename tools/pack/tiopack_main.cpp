// tiopack: ExoMol states and trans files of titanium monoxide in, the
// packed line list (fort.11) and the level tables (fort.48) out.
// Exit status: 0 written; 1 a file could not be read or written, or holds
// a row that is not ExoMol's, or a unit file in DIR is not empty and
// --force was not given; 2 bad options or input files that do not pair.

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>

#include "console/standardoutput.h"
#include "records/linelist.h"
#include "tools/formatted.h"
#include "tools/options.h"
#include "tools/pack/packer.h"
#include "tools/pack/textsource.h"

namespace {

using tools::UsageError;
using tools::formatted;

constexpr int EXIT_FAILED = 1;
// With the 16-byte records of the sort buffer this is 65536, so --memory 256 asks for 16777216
// records.
constexpr size_t RECORDS_PER_MIB = (size_t{1} << 20) / tio::PACKED_LINE_LENGTH;

// The defaults named here are not set in takeOption, which stores just what is given; they have to
// match those of PackOptions.
constexpr std::string_view USAGE =
    "usage: tiopack --input FILE [--input FILE ...] [options] DIR\n"
    "Packs ExoMol states and trans files of titanium monoxide (46Ti-16O__* to\n"
    "50Ti-16O__*, plain or .bz2) into DIR/fort.11 (the packed line list, sorted by\n"
    "wavelength) and DIR/fort.48 (the level tables), and reports what it did.\n"
    "  --input FILE              a .states or .trans file; the isotopologue from its\n"
    "                            name; each states file needs the data set's .def beside it\n"
    "  --columns NAMES           the quantum label columns after J, as NAME,NAME,...,\n"
    "                            instead of the .def's\n"
    "  --optional-numbers N      with --columns: numeric columns (unc, tau, g) before them\n"
    "  --log-width X             log10 of every line's radiative width, s-1 (default:\n"
    "                            the classical damping of its wavelength)\n"
    "  --total-degeneracy        g f from the states file's g_tot, nuclear spin counted\n"
    "                            (default: 2J + 1 of the upper level)\n"
    "  --memory MIB              the sort buffer, MiB (default 256)\n"
    "  --temp-dir DIR            where sorted runs go (default: the output DIR)\n"
    "  --force                   write over a fort.11 or fort.48 that is not empty\n"
    "  -h, --help                this text\n"
    "  --version                 the version\n"
    "Exit status: 0 written; 1 a file could not be read or written, holds a row that\n"
    "is not ExoMol's, or DIR holds a unit file that is not empty and --force was not\n"
    "given; 2 bad options, or input files that do not pair.\n";

// Options that stand alone; those in VALUE_OPTIONS bring a value. A new name needs a branch in
// takeOption as well, since its chain has no final else and an unmatched option would be dropped
// without a word.
constexpr std::string_view ALONE_OPTIONS[] = {"--force", "--total-degeneracy"};
constexpr std::string_view VALUE_OPTIONS[] = {"--input",    "--columns",  "--optional-numbers",
                                              "--log-width", "--memory",  "--temp-dir"};
constexpr tools::Syntax SYNTAX{"tiopack", USAGE, ALONE_OPTIONS, VALUE_OPTIONS, "directory"};

// Both ends are allowed. The optional is tested before it is read, so text that is no integer gets
// the same refusal as a number out of range.
int64_t integerArgument(const std::string& option, const std::string& text, int64_t low, int64_t high) {
  const std::optional<int64_t> value = tools::integerValue(text);
  if (!value || *value < low || *value > high) {
    throw UsageError{option + " needs an integer from " + std::to_string(low) + " to " + std::to_string(high)};
  }
  return *value;
}

// Stores one option and checks its value alone; how options go together is checked in runTiopack,
// once the whole command line is known. A second --input adds a file, while a second value for
// another option replaces the first. --memory turns MiB into records: its limit of 1048576 MiB
// gives 2^36 of them, so the product is taken in size_t, not int.
void takeOption(tiopack::PackOptions& o, const std::string& option, const std::string& value) {
  if (option == "--force") o.force = true;
  else if (option == "--total-degeneracy") o.totalDegeneracy = true;
  else if (option == "--input") o.inputs.push_back(value);
  else if (option == "--columns") o.columns = value;
  else if (option == "--optional-numbers") o.optionalNumbers = static_cast<int>(integerArgument(option, value, 0, 3));
  else if (option == "--temp-dir") o.tempDir = value;
  else if (option == "--memory") o.bufferRecords = static_cast<size_t>(integerArgument(option, value, 1, 1 << 20)) * RECORDS_PER_MIB;
  else if (option == "--log-width") {
    const std::optional<double> width = tools::realValue(value);
    // The test asks for a value inside the range and negates it, so a NaN, for which both
    // comparisons are false, is refused too.
    if (!width || !(*width > -16.383 && *width < 16.383)) throw UsageError{"--log-width needs a number from -16.383 to 16.383"};
    o.logWidth = *width;
  }
}

// The report, every line of it.
std::string reportText(const tiopack::PackReport& r, const tiopack::PackOptions& o) {
  std::string text;
  text += formatted("tiopack: %lld states read, %lld levels (J and labels) in all, %lld numbered%s\n",
                    static_cast<long long>(r.statesRead), static_cast<long long>(r.levelKeys),
                    static_cast<long long>(r.levelsNumbered), r.countedUsedLevels ? " (only those lines use)" : "");
  if (r.repeatedLabels > 0) {
    text += formatted("tiopack: %lld levels with the J and labels of one before them in their isotopologue, "
                      "each numbered as a level of its own\n",
                      static_cast<long long>(r.repeatedLabels));
  }
  text += formatted("tiopack: %lld lines read, %lld written", static_cast<long long>(r.linesRead),
                    static_cast<long long>(r.linesWritten));
  // The separator also tells whether a slot was printed: it turns into a comma after the first
  // one, and the closing bracket is added when it did. Slots 1 and 3 with 10 and 20 lines give
  // "(46TiO 10, 48TiO 20)"; no lines in any slot give no brackets.
  const char* separator = " (";
  for (int slot = 1; slot <= 5; ++slot) {
    if (r.linesOfSlot[slot - 1] == 0) continue;
    text += formatted("%s%dTiO %lld", separator, 45 + slot, static_cast<long long>(r.linesOfSlot[slot - 1]));
    separator = ", ";
  }
  text += formatted("%s\n", separator[0] == ',' ? ")" : "");
  int64_t leftOut = 0;
  // The loop turns its index into a LeftOut, so the enumerators must run from 0 to
  // LEFT_OUT_REASONS - 1 without a gap. A reason with no lines is printed too, with 0.
  for (int reason = 0; reason < tiopack::LEFT_OUT_REASONS; ++reason) {
    leftOut += r.leftOut[reason];
    text += formatted("tiopack: left out, %s: %lld\n", tiopack::leftOutText(static_cast<tiopack::LeftOut>(reason)),
                      static_cast<long long>(r.leftOut[reason]));
  }
  // The total is the sum of the counts just printed, not linesRead, which stands in its own line
  // above; a line neither written nor counted as left out would show as a difference between the
  // two.
  text += formatted("tiopack: %lld written + %lld left out = %lld read\n", static_cast<long long>(r.linesWritten),
                    static_cast<long long>(leftOut), static_cast<long long>(r.linesWritten + leftOut));
  // Without a written line there is no first or last IWL to turn into a wavelength.
  if (r.linesWritten > 0) {
    text += formatted("tiopack: vacuum wavelengths %.6f to %.6f nm (IWL %d to %d)\n", tio::WLVAC(r.iwlFirst),
                      tio::WLVAC(r.iwlLast), r.iwlFirst, r.iwlLast);
  }
  text += formatted("tiopack: largest index distance of a line's levels %d (LEVCODE2 holds 3275)\n", r.largestDistance);
  text += formatted("tiopack: largest rounding: wavelength %.3g relative, log gf %.6f dex, lower energy %.3g relative, "
                    "log width %.6f dex; energies, J and labels exact\n",
                    r.rounding.wavelengthRelative, r.rounding.logGf, r.rounding.energyRelative, r.rounding.logWidth);
  text += formatted("tiopack: sorted in %lld run%s; fort.11 and fort.48 written into %s\n",
                    static_cast<long long>(r.sortedRuns), r.sortedRuns == 1 ? "" : "s", o.dir.c_str());
  return text;
}

// The one place that prints a refusal or a failure.
int runTiopack(tio::SystemDoor& door, tio::StandardOutput& output, int argc, char** argv) {
  try {
    tiopack::PackOptions options;
    const auto take = [&options](const std::string& option, const std::string& value) { takeOption(options, option, value); };
    const tools::Request request = tools::readCommandLine(SYNTAX, argc, argv, &options.dir, take);
    // Help and version are answered before the checks below, so they need neither a directory nor
    // an input.
    if (request != tools::Request::Run) return tools::answer(SYNTAX, request, output);
    if (options.dir.empty()) throw UsageError{"no output directory given"};
    if (options.inputs.empty()) throw UsageError{"no --input file given"};
    if (options.optionalNumbers > 0 && options.columns.empty()) throw UsageError{"--optional-numbers goes with --columns"};
    // Input files that do not pair arrive as std::invalid_argument, which the general handler
    // below would end with status 1. Rethrown as UsageError it reaches the outer catch for bad
    // options instead. The inner try covers just this call, so the same exception from the lines
    // above stays an ordinary failure.
    try {
      output.write(reportText(tiopack::packExomol(door, options), options));
    } catch (const std::invalid_argument& error) {
      throw UsageError{error.what()};
    }
    return 0;
  } catch (const UsageError& refusal) {
    return tools::refuse(SYNTAX, refusal);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tiopack: %s\n", error.what());
  }
  return EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
  tio::SystemDoor door;
  tio::refuseWritesToClosedPipes();
  tio::StandardOutput output(door);
  const int status = runTiopack(door, output, argc, argv);
  // The run may have succeeded while its report was refused, so the run's status goes in together
  // with EXIT_FAILED for that case.
  return tio::statusAfterOutput(output, "tiopack", status, EXIT_FAILED);
}
