// tiogen: writes a synthetic, complete set of unit files for tioconv.
// Exit status: 0 written, 1 a file could not be written (or holds records
// and --force was not given, or a run is using the folder), or standard
// output refused the summary, 2 bad options.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "records/controlrecord.h"
#include "records/linelist.h"
#include "records/littleendian.h"
#include "console/standardoutput.h"
#include "tools/formatted.h"
#include "tools/options.h"
#include "tools/pack/physicalset.h"
#include "tools/tiogen.h"
#include "units/failure.h"
#include "units/unittable.h"

namespace {

using tools::UsageError;

// Shared by two paths: runTiogen returns it after printing a failure, and main hands it to
// statusAfterOutput as the status for refused output.
constexpr int EXIT_WRITE_FAILED = 1;

// The defaults quoted in this text are typed by hand and must be kept equal to the initialisers in
// tiogen::Options, such as 1000000 lines, range 400:800 and window 500:505.
constexpr std::string_view USAGE =
    "usage: tiogen [options] DIR\n"
    "       tiogen --control-only --template FILE --window WLBEG:WLEND [options] DIR\n"
    "Writes fort.11 (packed line list), fort.12 and fort.14 (outputs), fort.48\n"
    "(level tables) and fort.93 (control record) into DIR, creating it and its\n"
    "parents. A unit file already in DIR that is not empty is written over only\n"
    "with --force.\n"
    "  --lines N                 lines in the list (default 1000000)\n"
    "  --range WL1:WL2           vacuum wavelength span of the list, nm (default 400:800)\n"
    "  --window WLBEG:WLEND      the control record's window, nm (default 500:505)\n"
    "  --ifvac N                 IFVAC: 1 vacuum, else air (default 0)\n"
    "  --linout N                LINOUT: >= 0 full records too (default 0)\n"
    "  --seed N                  random seed; the same seed writes the same bytes (default 1)\n"
    "  --prefill N               units 12 and 14 already hold N records, NLINES = N\n"
    "  --bad-codes N             N lines of the window get an out-of-range code\n"
    "                            (isotope, LOGCODE1, LOGCODE2, LOGCODE3, level index in turn)\n"
    "  --short-final-record U    cut the final record of unit U (11, 12, 14, 48, 93) short\n"
    "  --force                   write over unit files that are not empty\n"
    "  --physical                lines and levels that agree: an ExoMol-format data set of\n"
    "                            five isotopologues into DIR/exomol, packed as tiopack does\n"
    "                            (with --lines, --window, --ifvac, --linout, --force only)\n"
    "Your own window: --control-only writes DIR/fort.93 alone (and an empty fort.12\n"
    "and fort.14 where DIR has none): the --template control record with the\n"
    "--window, NLINES the records DIR's fort.12 already holds (0 for none), LENGTH\n"
    "of the window, and --ifvac, --linout and one of --resolution R (RATIO 1+1/R)\n"
    "or --ratiolg X where given; every other field as the template holds it.\n"
    "Refused, changing nothing, where tioconv would refuse it.\n"
    "Either way the folder's files are locked as a run locks them before anything\n"
    "is written: a folder a run is using is refused, nothing changed.\n"
    "  -h, --help                this text\n"
    "  --version                 the version\n"
    "Exit status: 0 written; 1 a file could not be written, DIR holds unit files\n"
    "that are not empty and --force was not given, a run is using DIR, or standard\n"
    "output refused this program's lines; 2 bad options.\n";

// Options without a value. A name added here or to VALUE_OPTIONS also needs a branch in
// takeOption; without one it would be noted in `given` and otherwise have no effect.
constexpr std::string_view ALONE_OPTIONS[] = {"--control-only", "--force", "--physical"};
constexpr std::string_view VALUE_OPTIONS[] = {"--lines",      "--range",    "--window",      "--ifvac",
                                              "--linout",     "--seed",     "--prefill",     "--bad-codes",
                                              "--short-final-record",       "--template",    "--resolution",
                                              "--ratiolg"};
// The one description of the command line, used by readCommandLine to parse, by answer for help
// and version, and by refuse for a usage error.
constexpr tools::Syntax SYNTAX{"tiogen", USAGE, ALONE_OPTIONS, VALUE_OPTIONS, "directory"};
// The options --control-only takes; the data set's options are refused with it.
constexpr std::string_view CONTROL_ONLY_OPTIONS[] = {"--window", "--ifvac",   "--linout", "--template",
                                                     "--resolution", "--ratiolg", "--force"};

bool isOneOf(const std::string& option, std::span<const std::string_view> known) {
  return std::find(known.begin(), known.end(), option) != known.end();
}

int64_t integerArgument(const std::string& option, const std::string& text) {
  const std::optional<int64_t> value = tools::integerValue(text);
  if (!value) throw UsageError{option + " needs an integer"};
  return *value;
}

// The range is tested on the 64-bit value, before the cast: 2147483648 is refused with the
// option's name, where a bare cast would turn it into -2147483648.
int32_t int32Argument(const std::string& option, const std::string& text) {
  const int64_t value = integerArgument(option, text);
  if (value < INT32_MIN || value > INT32_MAX) throw UsageError{option + " is outside int32"};
  return static_cast<int32_t>(value);
}

double realArgument(const std::string& option, const std::string& text) {
  const std::optional<double> value = tools::realValue(text);
  if (!value) throw UsageError{option + " needs a number"};
  return *value;
}

// Both targets keep their old values when the text is no pair. The order of the two numbers is not
// judged here: writeWindowControl refuses a window whose start is not below its end.
void pairArgument(const std::string& option, const std::string& text, double* first, double* second) {
  const std::optional<tools::Pair> pair = tools::pairValue(text);
  if (!pair) throw UsageError{option + " needs WL1:WL2"};
  *first = pair->first;
  *second = pair->second;
}

// Both option sets are filled side by side while the command line is read, because --control-only
// may come after the options it governs. Which set is used is settled once parsing is done.
struct Parsed {
  bool controlOnly = false;
  bool physical = false;
  tiogen::Options dataSet;
  tiogen::WindowOptions window;
  std::vector<std::string> given;  // the options given, but --control-only
};

// Asks whether the user typed the option, which the stored value cannot tell: --window 500:505
// leaves the same numbers as the default.
bool wasGiven(const Parsed& p, std::string_view option) {
  return std::find(p.given.begin(), p.given.end(), option) != p.given.end();
}

// Stores one option without judging whether it suits the mode, so the order of options on the
// command line does not matter. parseOptions makes those checks afterwards.
void takeOption(Parsed& p, const std::string& option, const std::string& value) {
  tiogen::Options& o = p.dataSet;
  tiogen::WindowOptions& w = p.window;
  if (option == "--control-only") {
    p.controlOnly = true;
    return;
  }
  if (option == "--physical") {
    p.physical = true;
    return;
  }
  // The two mode switches have returned by now, so `given` holds just the options that the mode
  // checks must accept or refuse by name.
  p.given.push_back(option);
  // Options that both modes take are stored in both sets at once, --ifvac and --linout by
  // assigning the optional and reading it back. --window goes into the data set's options alone
  // and is copied over by checkControlOnly. A repeated option replaces the earlier value, except
  // --short-final-record, which adds a unit each time. A negative seed wraps modulo 2^64.
  if (option == "--force") o.force = w.force = true;
  else if (option == "--lines") o.lines = integerArgument(option, value);
  else if (option == "--range") pairArgument(option, value, &o.rangeFirst, &o.rangeLast);
  else if (option == "--window") pairArgument(option, value, &o.wlbeg, &o.wlend);
  else if (option == "--ifvac") o.ifvac = *(w.ifvac = int32Argument(option, value));
  else if (option == "--linout") o.linout = *(w.linout = int32Argument(option, value));
  else if (option == "--seed") o.seed = static_cast<uint64_t>(integerArgument(option, value));
  else if (option == "--prefill") o.prefill = int32Argument(option, value);
  else if (option == "--bad-codes") o.badCodes = int32Argument(option, value);
  else if (option == "--short-final-record") o.shortFinal.push_back(int32Argument(option, value));
  else if (option == "--template") w.templatePath = value;
  else if (option == "--resolution") w.resolution = realArgument(option, value);
  else if (option == "--ratiolg") w.ratiolg = realArgument(option, value);
}

// Needs window.dir already set by parseOptions. The window is copied first, but it may still be
// the default 500:505, so the check that --window was typed must stay: without it a forgotten
// option would write a record for that default.
void checkControlOnly(Parsed& p) {
  p.window.wlbeg = p.dataSet.wlbeg;
  p.window.wlend = p.dataSet.wlend;
  if (!wasGiven(p, "--window")) throw UsageError{"--control-only needs --window WLBEG:WLEND"};
  for (const std::string& option : p.given) {
    if (!isOneOf(option, CONTROL_ONLY_OPTIONS)) throw UsageError{option + " does not go with --control-only"};
  }
  if (p.window.templatePath.empty()) {
    throw UsageError{"--control-only needs --template FILE (a control record to start from)"};
  }
  if (p.window.dir.empty()) throw UsageError{"no output directory given"};
}

// The three options named here reach WindowOptions alone, so a data set run would ignore them
// silently if they were not refused. An empty string from checkOptions means the values are
// accepted.
void checkDataSet(const Parsed& p) {
  for (const char* option : {"--template", "--resolution", "--ratiolg"}) {
    if (wasGiven(p, option)) throw UsageError{std::string(option) + " goes with --control-only"};
  }
  const std::string problem = tiogen::checkOptions(p.dataSet);
  if (!problem.empty()) throw UsageError{problem};
}

// The command line read into *p, or what it asks for instead of a run.
tools::Request parseOptions(int argc, char** argv, Parsed* p) {
  std::string dir;
  const auto take = [p](const std::string& option, const std::string& value) { takeOption(*p, option, value); };
  const tools::Request request = tools::readCommandLine(SYNTAX, argc, argv, &dir, take);
  // A request for help or the version leaves before the mode checks, so a combination they would
  // refuse does not stand in the way of the answer.
  if (request != tools::Request::Run) return request;
  // Set in both option sets before the checks below, since checkControlOnly looks at the window's
  // copy and checkOptions is given the data set's.
  p->dataSet.dir = p->window.dir = dir;
  if (p->controlOnly && p->physical) throw UsageError{"--physical does not go with --control-only"};
  // A whitelist as well: an option the physical data set does not take is refused by name instead
  // of being dropped. Such a run still passes through checkDataSet, because it works from the same
  // Options.
  if (p->physical) {
    for (const std::string& option : p->given) {
      if (!tiopack::goesWithPhysical(option)) throw UsageError{option + " does not go with --physical"};
    }
  }
  if (p->controlOnly) checkControlOnly(*p);
  else checkDataSet(*p);
  return request;
}

using tools::formatted;

// --control-only: the record written, or why tioconv would refuse it.
int writeControlOnly(tio::SystemDoor& door, tio::StandardOutput& output, const tiogen::WindowOptions& w) {
  // Declared outside the try so that just the call to writeWindowControl is covered. Its
  // invalid_argument, thrown for a reversed window, two grid options together or a record tioconv
  // would refuse, becomes a usage error. Its runtime_error, as for an unreadable template, passes
  // on to runTiogen and ends in status 1.
  std::vector<unsigned char> record;
  try {
    record = tiogen::writeWindowControl(door, w);
  } catch (const std::invalid_argument& error) {
    throw UsageError{error.what()};
  }
  const std::string control = tiogen::unitFileIn(w.dir, tio::UNIT_CONTROL);
  output.write(formatted("tiogen: control record for %.10g to %.10g nm into %s (tiodump %s shows it)\n", w.wlbeg,
                         w.wlend, control.c_str(), control.c_str()));
  // Read back from the returned record, since the count is not known from the options:
  // writeWindowControl stores it after taking hold of the folder. Zero means there is nothing to
  // report.
  const int32_t nlines = tio::loadI32(record.data() + tio::OFFSET_NLINES);
  if (nlines > 0) {
    output.write(formatted("tiogen: NLINES %d counts the records %s already holds\n", nlines,
                           tiogen::unitFileIn(w.dir, tio::UNIT_COMPACT_LINES).c_str()));
  }
  return 0;
}

// --physical: the lines tiopack packed from the fixture, and the window's share.
int writePhysicalDataSet(tio::SystemDoor& door, tio::StandardOutput& output, const tiogen::Options& options) {
  const tiopack::PackReport r = tiopack::writePhysicalDataSet(door, options);
  output.write(formatted("tiogen: %lld lines of five isotopologues, %.4f to %.4f nm, levels and lines agreeing, into %s\n",
                         static_cast<long long>(r.linesWritten), tio::WLVAC(r.iwlFirst), tio::WLVAC(r.iwlLast),
                         options.dir.c_str()));
  return 0;
}

int writeDataSet(tio::SystemDoor& door, tio::StandardOutput& output, const tiogen::Options& options) {
  const tiogen::Summary s = tiogen::generateDataSet(door, options);
  // The span printed comes from the codes of the first and last line, so it can lie slightly
  // inside the --range asked for, while the window below is printed as given.
  std::string lines = formatted("tiogen: %lld lines, %.4f to %.4f nm, into %s\n", static_cast<long long>(s.lines),
                                tio::WLVAC(s.iwlFirst), tio::WLVAC(s.iwlLast), options.dir.c_str());
  lines += formatted("tiogen: window %.4f to %.4f nm holds %lld lines", options.wlbeg, options.wlend,
                     static_cast<long long>(s.linesInWindow));
  if (options.badCodes > 0) lines += formatted(", %d with a bad code", s.badCodes);
  output.write(lines + "\n");
  // writeLineList spoils at most one line per line in the window. With 5 bad codes asked for and 3
  // lines there, the stride is 1, 3 are spoiled and the warning says 3 of 5. The files are written
  // all the same, so the status stays 0.
  if (s.badCodes < options.badCodes) {
    std::fprintf(stderr, "tiogen: warning: only %d of %d bad codes fit in the window\n", s.badCodes,
                 options.badCodes);
  }
  return 0;
}

// The one place that prints a refusal or a failure.
int runTiogen(tio::SystemDoor& door, tio::StandardOutput& output, int argc, char** argv) {
  // Parsing is inside the try too, so a UsageError from the option checks and one from
  // writeControlOnly end in the same refusal.
  try {
    Parsed parsed;
    const tools::Request request = parseOptions(argc, argv, &parsed);
    if (request != tools::Request::Run) return tools::answer(SYNTAX, request, output);
    if (parsed.physical) return writePhysicalDataSet(door, output, parsed.dataSet);
    return parsed.controlOnly ? writeControlOnly(door, output, parsed.window)
                              : writeDataSet(door, output, parsed.dataSet);
  } catch (const UsageError& refusal) {
    return tools::refuse(SYNTAX, refusal);
  } catch (const tio::UnitFailure& failure) {
    // The file of DIR that tiogen would have written, with tioconv's words.
    for (const std::string& line : tio::failureLines(failure)) {
      // One failure may give several lines, each printed with the program's name in front.
      std::fprintf(stderr, "tiogen: %s\n", line.c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tiogen: %s\n", error.what());
  }
  // Reached from the last two handlers, which print and fall through; the other paths have
  // returned their own status.
  return EXIT_WRITE_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
  tio::SystemDoor door;
  // Done before the first output, so that a reader who has gone away shows up as a refused write
  // that statusAfterOutput can turn into an exit status.
  tio::refuseWritesToClosedPipes();
  tio::StandardOutput output(door);
  const int status = runTiogen(door, output, argc, argv);
  // The run's own status is not final: output that was refused must still change a 0 into
  // EXIT_WRITE_FAILED, so this comes after everything has been written.
  return tio::statusAfterOutput(output, "tiogen", status, EXIT_WRITE_FAILED);
}
