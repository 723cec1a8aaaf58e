// tiodump: shows any file of the system as text.
// Exit status: 0 read whole, 1 the file is damaged (the records before the
// damage are shown), 2 bad options or a file that cannot be read, 3 the
// --records range begins past the file's last record, 4 standard output
// refused the text (a full disk, a closed pipe): what it shows is incomplete.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/dumpcheck.h"
#include "tools/dumpers.h"
#include "tools/dumpguard.h"
#include "tools/dumpoutput.h"
#include "tools/dumpplotfile.h"
#include "tools/dumpplotlabels.h"
#include "tools/dumprepair.h"
#include "tools/dumpsetnlines.h"
#include "tools/options.h"
#include "units/failure.h"
#include "units/unittable.h"

namespace {

using namespace tiodump;
using tools::EXIT_USAGE;
using tools::UsageError;

constexpr int EXIT_DAMAGED = 1;
constexpr int EXIT_NO_RECORD_SELECTED = 3;
constexpr int EXIT_OUTPUT_REFUSED = 4;

constexpr std::string_view USAGE =
    "usage: tiodump [options] FILE\n"
    "       tiodump --check [DIR]\n"
    "Shows a control record, packed line list, compact or full line records or\n"
    "level tables as text. The kind comes from a fort.NN name or the first record.\n"
    "  --kind K           control, lines, compact, full or levels\n"
    "  --records A:B      records A to B, counting from 1 (also A, A: or :B);\n"
    "                     levels A to B of the level tables\n"
    "  --csv              comma-separated values instead of aligned columns\n"
    "  --text             aligned columns (the default; with --plot, print them too)\n"
    "  --control FILE     control record giving compact records their wavelengths\n"
    "                     (default: the fort.93 beside the file)\n"
    "  --plot FILE.svg    spectrum of the selected compact or full records: log\n"
    "                     strength against air or vacuum wavelength as IFVAC of\n"
    "                     --control, else of the fort.93 beside the file, says\n"
    "                     (compact records: on its grid, else against IGRID); a\n"
    "                     stick per line, or with more lines than pixel columns\n"
    "                     the lines as cells, darker where more share one; WLBEG,\n"
    "                     WLEND and the grid's first point marked; FILE.png: a PNG\n"
    "                     drawn by rsvg-convert; alone it prints nothing, with\n"
    "                     --text or --csv the records too\n"
    "  --range WL1:WL2    plot only the lines from WL1 to WL2 nm, the x axis exactly that\n"
    "  --size WxH         the plot's size in pixels (default 1000x540)\n"
    "  --title TEXT       the plot's title (default: the file and its count of lines)\n"
    "  --repair           cut a framed file back to the end of its last whole\n"
    "                     record, where tioconv's failure 71 says it ends (with\n"
    "                     --records :N, after record N at most; :0 empties it)\n"
    "  --set-nlines N     write N into the NLINES field of a control record\n"
    "                     (--repair and --set-nlines lock the file as a run does,\n"
    "                     and refuse while a run holds it or a rerun journal exists;\n"
    "                     --repair first keeps what it cuts in FILE.cut-OFFSET and\n"
    "                     prints the command that puts it back)\n"
    "  --linked           --repair or --set-nlines a file that has other hard links\n"
    "                     (else refused: the mend would change it in every folder)\n"
    "  --check [DIR]      whether units 12, 14 and 93 of a run in DIR (default: here)\n"
    "                     are in step, by tioconv's own checks: one line per finding\n"
    "                     with the command that mends it; changes nothing\n"
    "  -h, --help         this text\n"
    "  --version          the version\n"
    "Exit status: 0 done; 1 the file is damaged (the records before the damage are\n"
    "shown, the damage is reported with its offset), or with --check the files are\n"
    "out of step; 2 bad options or a file that cannot be read or changed now; 3 the\n"
    "--records range begins past the file's last record; 4 standard output refused\n"
    "the text (a full disk, a closed pipe): what was shown is incomplete.\n";

constexpr std::string_view ALONE_OPTIONS[] = {"--csv", "--text", "--repair", "--check", "--linked"};
constexpr std::string_view VALUE_OPTIONS[] = {"--kind",  "--records", "--control", "--plot",
                                              "--range", "--size",    "--title",   "--set-nlines"};
constexpr tools::Syntax SYNTAX{"tiodump", USAGE, ALONE_OPTIONS, VALUE_OPTIONS, "file"};

// What the command line asked for, filled by takeOption and then judged as a whole by
// checkCombination. The starting values stand for options not given, so a new option needs a value
// or a flag that tells the two apart.
struct Arguments {
  std::string path;
  Kind kind = Kind::Unknown;
  Range range;
  // The range alone cannot tell "--records 1:" from no option at all. The difference counts for a
  // file with no records, where the default first record, 1, would already lie past the end.
  bool rangeGiven = false;
  bool csv = false;
  bool text = false;
  bool repair = false;
  bool check = false;
  bool linked = false;  // a mend of a file with other hard links
  // A count of 0 can be written, so absence needs a negative number.
  int64_t setNlines = -1;  // -1: not asked for
  std::string controlPath;
  std::string plotPath;
  PlotLayout plot;  // --range, --size, --title
  bool plotOptionGiven = false;
};

// The caller gives the whole complaint, so text that is no integer and a number outside least to
// most, both ends allowed, get the same refusal in the words of the option concerned.
int64_t numberOf(const std::string& text, long long least, long long most, const std::string& complaint) {
  const std::optional<int64_t> value = tools::integerValue(text);
  if (!value || *value < least || *value > most) throw UsageError{complaint};
  return *value;
}

// The lower limit is 1 except for the B of ":B", where rangeOf passes 0.
int64_t recordNumber(const std::string& text, long long least = 1) {
  return numberOf(text, least, INT64_MAX, "--records needs record numbers from 1, as A:B");
}

// --range WL1:WL2, finite wavelengths, WL1 below WL2.
void plotRangeOf(const std::string& text, PlotLayout* plot) {
  const std::optional<tools::Pair> range = tools::pairValue(text);
  // Finiteness is asked for because an infinity can satisfy the last comparison; equal ends are
  // refused as they would leave an axis of no width.
  if (!range || !std::isfinite(range->first) || !std::isfinite(range->second) || !(range->first < range->second)) {
    throw UsageError{"--range needs WL1:WL2 in nm, WL1 below WL2"};
  }
  plot->rangeLow = range->first;
  plot->rangeHigh = range->second;
  plot->rangeGiven = true;
}

// --size WxH, each side from the least the frame's labels need to PLOT_MAX_SIDE.
void plotSizeOf(const std::string& text, PlotLayout* plot) {
  const size_t x = text.find('x');
  const std::string complaint = "--size needs WxH in pixels, at least " + std::to_string(PLOT_MIN_WIDTH) + "x" +
                                std::to_string(PLOT_MIN_HEIGHT) + ", at most " + std::to_string(PLOT_MAX_SIDE) +
                                " each";
  // Without this, "--size 600" would be read as both sides, since substr(0, npos) and substr(npos
  // + 1), which wraps to 0, both give the whole text.
  if (x == std::string::npos) throw UsageError{complaint};
  plot->width = static_cast<int>(numberOf(text.substr(0, x), PLOT_MIN_WIDTH, PLOT_MAX_SIDE, complaint));
  plot->height = static_cast<int>(numberOf(text.substr(x + 1), PLOT_MIN_HEIGHT, PLOT_MAX_SIDE, complaint));
}

// "5" gives 5 to 5, "5:" sets the first record alone, ":8" the last alone, and a bare colon leaves
// both at their defaults. An end before the start passes here and is left to checkCombination,
// which knows whether --repair was given.
Range rangeOf(const std::string& text) {
  Range range;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    range.first = range.last = recordNumber(text);
    return range;
  }
  if (colon > 0) range.first = recordNumber(text.substr(0, colon));
  // ":0" keeps no record: what --repair needs to empty a file.
  if (colon + 1 < text.size()) range.last = recordNumber(text.substr(colon + 1), colon == 0 ? 0 : 1);
  return range;
}

// Stores one option and checks its value alone; rules between options wait for checkCombination,
// as later ones are not known yet. The chain has no final else, so a name added to the option
// tables without a branch here would be dropped silently.
void takeOption(Arguments& a, const std::string& option, const std::string& value) {
  if (option == "--csv") {
    a.csv = true;
  } else if (option == "--text") {
    a.text = true;
  } else if (option == "--repair") {
    a.repair = true;
  } else if (option == "--check") {
    a.check = true;
  } else if (option == "--linked") {
    a.linked = true;
  } else if (option == "--kind") {
    a.kind = kindFromName(value);
    // Refused here because Unknown in Arguments means that no --kind was given; a misspelt kind
    // would otherwise be taken from the file without a word.
    if (a.kind == Kind::Unknown) throw UsageError{"--kind must be control, lines, compact, full or levels"};
  } else if (option == "--records") {
    a.range = rangeOf(value);
    a.rangeGiven = true;
  } else if (option == "--set-nlines") {
    // The limit lets runDump narrow the count to int32_t without loss.
    a.setNlines = numberOf(value, 0, INT32_MAX, "--set-nlines needs a count from 0 to 2147483647");
  } else if (option == "--control") {
    a.controlPath = value;
  } else if (option == "--plot") {
    a.plotPath = value;
  } else if (option == "--range") {
    plotRangeOf(value, &a.plot);
    a.plotOptionGiven = true;
  } else if (option == "--size") {
    plotSizeOf(value, &a.plot);
    a.plotOptionGiven = true;
  } else if (option == "--title") {
    a.plot.title = value;
    a.plotOptionGiven = true;
  }
}

// The options that go together; a refusal names the first pair that does not.
void checkCombination(const Arguments& a) {
  // --check leaves before the test for a path, since its directory may be left out.
  if (a.check) {
    if (a.repair || a.linked || a.rangeGiven || a.csv || a.text || a.setNlines >= 0 || a.kind != Kind::Unknown ||
        !a.plotPath.empty() || !a.controlPath.empty()) {
      throw UsageError{"--check takes no other option"};
    }
    return;
  }
  if (a.path.empty()) throw UsageError{"no file given"};
  if (a.linked && !a.repair && a.setNlines < 0) throw UsageError{"--linked goes with --repair or --set-nlines"};
  if (a.plotOptionGiven && a.plotPath.empty()) throw UsageError{"--range, --size and --title go with --plot"};
  if (a.text && a.csv) throw UsageError{"--text and --csv exclude each other"};
  // A first record other than 1 is refused because --repair cuts at the end of the file: runDump
  // hands repairFile the last record and not the first. ":N" leaves the first at 1 and passes.
  if (a.repair && (a.range.first != 1 || a.csv || a.text || !a.plotPath.empty())) {
    throw UsageError{"--repair takes only --kind, --records :N and --linked"};
  }
  // ":0" puts the last record, 0, before the first, 1. With --repair that means keep nothing;
  // without it the range is refused here.
  if (!a.repair && a.range.last < a.range.first) throw UsageError{"--records: the last record is before the first"};
  if (a.setNlines >= 0 && (a.repair || a.rangeGiven || a.csv || a.text || !a.plotPath.empty())) {
    throw UsageError{"--set-nlines takes no other option"};
  }
}

// The command line read into *a, or what it asks for instead of a dump.
tools::Request parseArguments(int argc, char** argv, Arguments* a) {
  const auto take = [a](const std::string& option, const std::string& value) { takeOption(*a, option, value); };
  const tools::Request request = tools::readCommandLine(SYNTAX, argc, argv, &a->path, take);
  // Help and version skip this test, so they work beside options that would not go together.
  if (request == tools::Request::Run) checkCombination(*a);
  return request;
}

// The switch has no default, so a compiler can warn when a Kind is added without a case. Unknown
// would give an empty result; runDump returns before calling with it.
Dumped dump(const MappedFile& file, Kind kind, const Request& request) {
  switch (kind) {
    case Kind::Control: return dumpControl(file, request);
    case Kind::LineList: return dumpLineList(file, request);
    case Kind::Compact: return dumpCompact(file, request);
    case Kind::Full: return dumpFull(file, request);
    case Kind::Levels: return dumpLevels(file, request);
    case Kind::Unknown: break;
  }
  return {};
}

// A --records range that begins past the last record (level, for the level
// tables) selects nothing; says so, and nothing is printed but that.
bool rangeBeginsPastTheEnd(const Arguments& a, Kind kind, int64_t records) {
  // With --records 12:20 and 10 records, 12 is past 10 and the message is given; 10:20 still shows
  // the last record, as the end of the range is not looked at.
  if (!a.rangeGiven || a.range.first <= records) return false;
  const char* unit = kind == Kind::Levels ? "level" : "record";
  discardOut();  // the table's header, of no record
  std::fprintf(stderr, "tiodump: %s: no %s %lld: the file holds %lld %s%s\n", a.path.c_str(), unit,
               static_cast<long long>(a.range.first), static_cast<long long>(records), unit,
               records == 1 ? "" : "s");
  return true;
}

// The grid of the control record beside a file of compact records (fort.93
// in its directory), so that a plot is against wavelength without
// --control; not known when there is none or it places no grid.
Grid gridBeside(tio::SystemDoor& door, const std::string& path, std::string* source) {
  // The slash is kept in the cut: runs/fort.14 gives "runs/" plus the control record's default
  // name, and a bare name gives that name in the current directory. *source is set before the
  // read, so the caller has the name even when the grid stays unknown.
  const size_t slash = path.rfind('/');
  *source = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
            tio::unitRow(tio::UNIT_CONTROL).defaultFile;
  // A control record that cannot be read is no error here, since the user did not name it. runDump
  // reads a --control file outside this function, so a failure there is reported.
  try {
    return readGrid(door, *source);
  } catch (const std::exception&) {
    return {};
  }
}

// Shows, mends or checks the file the arguments name; returns the exit status.
int runDump(tio::SystemDoor& door, const Arguments& a) {
  // The check and the two mends return before MappedFile opens the path: --check is given a
  // directory, and the mends are handed the path to work on the file themselves.
  if (a.check) return checkPipeline(door, a.path);
  if (a.repair) {
    repairFile(door, a.path, a.range.last, a.kind, a.linked);
    return 0;
  }
  if (a.setNlines >= 0) {
    setControlCount(door, a.path, static_cast<int32_t>(a.setNlines), a.linked);
    return 0;
  }
  const MappedFile file(door, a.path);
  const Kind kind = a.kind != Kind::Unknown ? a.kind : recogniseKind(file);
  if (kind == Kind::Unknown) {
    out(a.path + ": empty file, no records\n");
    return 0;
  }
  const bool plotting = !a.plotPath.empty();
  if (plotting && kind != Kind::Compact && kind != Kind::Full) {
    throw UsageError{"--plot needs compact or full line records"};
  }
  if (plotting) pictureFormatOf(door, a.plotPath);  // a name it cannot write refused before the file is read
  Request request;
  request.range = a.range;
  request.csv = a.csv;
  std::string gridSource = a.controlPath;
  // A named control file is read for any kind, and its failure ends the run. Otherwise the
  // neighbour is looked up when it has a use: compact records take their wavelengths from the
  // grid, and a plot its axis. gridBeside puts the name it tried into gridSource for the plot's
  // labels.
  if (!gridSource.empty()) request.grid = readGrid(door, gridSource);
  else if (plotting || kind == Kind::Compact) request.grid = gridBeside(door, a.path, &gridSource);

  // A plot alone prints no records, yet the dump below still runs, because its damage and its
  // count of records decide the exit status.
  if (plotting && !a.text && !a.csv) {
    discardOut();
    request.quiet = true;
  }
  const Dumped dumped = dump(file, kind, request);
  const Damage& damage = dumped.damage;
  // Comes before flushOut, while the table's header can still be dropped. With damage found the
  // count may stop at the damage, so that is reported instead of a range past the end.
  if (!damage.found && rangeBeginsPastTheEnd(a, kind, dumped.records)) return EXIT_NO_RECORD_SELECTED;
  // The records go out before the plot is drawn and before the damage is told on stderr.
  flushOut();
  if (plotting) {
    const PlotLayout layout = labelledPlotLayout(a.plot, a.path, kind, request.grid, gridSource);
    try {
      writePlot(door, layout, plotWalk(file, kind, request), a.plotPath);
    } catch (const std::runtime_error& error) {
      // With damage, a plot failure is printed and the run goes on to EXIT_DAMAGED. Without it the
      // failure is rethrown, and runTiodump turns it into EXIT_USAGE.
      if (!damage.found) throw;
      std::fprintf(stderr, "tiodump: %s: %s\n", a.plotPath.c_str(), error.what());  // the damage is what matters
    }
  }
  if (damage.found) {
    std::fprintf(stderr, "tiodump: %s: damaged at %s: %s\n", a.path.c_str(), offsetText(damage.offset).c_str(),
                 damage.what.c_str());
    return EXIT_DAMAGED;
  }
  return 0;
}

// The one place that prints a refusal or a failure.
int runTiodump(tio::SystemDoor& door, tio::StandardOutput& output, int argc, char** argv) {
  Arguments a;
  try {
    const tools::Request request = parseArguments(argc, argv, &a);
    if (request != tools::Request::Run) return tools::answer(SYNTAX, request, output);
    return runDump(door, a);
  } catch (const OutputRefused&) {
    // No message and no flush here: standard output has already refused the text, and main passes
    // this status on to statusAfterOutput.
    return EXIT_OUTPUT_REFUSED;
  } catch (const UsageError& refusal) {
    return tools::refuse(SYNTAX, refusal);
  } catch (const tio::UnitFailure& failure) {
    // A file a mend would change, refused as tioconv refuses it: held by a
    // run (269), or one that cannot be written.
    flushOut();
    printFailure(failure);
    return EXIT_USAGE;
  } catch (const std::exception& error) {
    // Records still waiting go out first, so that the message follows them.
    flushOut();
    std::fprintf(stderr, "tiodump: %s\n", error.what());
    return EXIT_USAGE;
  }
}

}  // namespace

int main(int argc, char** argv) {
  tio::SystemDoor door;
  tio::refuseWritesToClosedPipes();
  tio::StandardOutput output(door);
  // out and flushOut take no output as an argument, so they are told where to write before
  // runTiodump uses them.
  sendOutputThrough(output);
  const int status = runTiodump(door, output, argc, argv);
  // Text still held back has to reach output before statusAfterOutput settles the exit status.
  flushOut();
  return tio::statusAfterOutput(output, "tiodump", status, EXIT_OUTPUT_REFUSED);
}
