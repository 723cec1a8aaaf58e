// tiodump: shows any file of the system as text.
// Exit status: 0 read whole, 1 the file is damaged (the records before the
// damage are shown), 2 bad options or a file that cannot be read, 3 the
// --records range begins past the file's last record.

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "run/version.h"
#include "tools/dumpers.h"
#include "tools/dumpoutput.h"
#include "tools/dumprepair.h"
#include "tools/dumpsetnlines.h"

namespace {

using namespace tiodump;

constexpr int EXIT_DAMAGED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int EXIT_NO_RECORD_SELECTED = 3;

const char USAGE[] =
    "usage: tiodump [options] FILE\n"
    "Shows a control record, packed line list, compact or full line records or\n"
    "level tables as text. The kind comes from a fort.NN name or the first record.\n"
    "  --kind K           control, lines, compact, full or levels\n"
    "  --records A:B      records A to B, counting from 1 (also A, A: or :B);\n"
    "                     levels A to B of the level tables\n"
    "  --csv              comma-separated values instead of aligned columns\n"
    "  --text             aligned columns (the default; with --plot, print them too)\n"
    "  --control FILE     control record giving compact records their wavelengths\n"
    "  --plot FILE.svg    spectrum of the selected compact or full records: log\n"
    "                     strength against wavelength (compact records: on the grid\n"
    "                     of --control, else of the fort.93 beside the file, else\n"
    "                     IGRID); a stick per line, or with more lines than pixel\n"
    "                     columns the lines shaded by density; alone it prints\n"
    "                     nothing, with --text or --csv the records too\n"
    "  --repair           cut a framed file back to the end of its last whole\n"
    "                     record, where tioconv's failure 71 says it ends (with\n"
    "                     --records :N, after record N at most; :0 empties it)\n"
    "  --set-nlines N     write N into the NLINES field of a control record\n"
    "  -h, --help         this text\n"
    "  --version          the version\n"
    "Exit status: 0 done; 1 the file is damaged (the records before the damage are\n"
    "shown, the damage is reported with its offset); 2 bad options or a file that\n"
    "cannot be read; 3 the --records range begins past the file's last record.\n";

constexpr const char* VALUE_OPTIONS[] = {"--kind", "--records", "--control", "--plot", "--set-nlines"};

bool takesValue(const std::string& option) {
  for (const char* known : VALUE_OPTIONS) {
    if (option == known) return true;
  }
  return false;
}

struct Arguments {
  std::string path;
  Kind kind = Kind::Unknown;
  Range range;
  bool rangeGiven = false;
  bool csv = false;
  bool text = false;
  bool repair = false;
  int64_t setNlines = -1;  // -1: not asked for
  std::string controlPath;
  std::string plotPath;
};

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "tiodump: %s (tiodump --help shows the usage)\n", message.c_str());
  std::exit(EXIT_USAGE);
}

int64_t numberOf(const std::string& text, long long least, long long most, const std::string& complaint) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < least || value > most) usageError(complaint);
  return value;
}

int64_t recordNumber(const std::string& text, long long least = 1) {
  return numberOf(text, least, INT64_MAX, "--records needs record numbers from 1, as A:B");
}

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

Arguments parseArguments(int argc, char** argv) {
  Arguments a;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    }
    if (arg == "--version") {
      std::fputs("tiodump " TIOCONV_VERSION "\n", stdout);
      std::exit(0);
    }
    if (arg == "--csv") {
      a.csv = true;
      continue;
    }
    if (arg == "--text") {
      a.text = true;
      continue;
    }
    if (arg == "--repair") {
      a.repair = true;
      continue;
    }
    if (arg.rfind("-", 0) != 0) {
      if (!a.path.empty()) usageError("more than one file given");
      a.path = arg;
      continue;
    }
    if (!takesValue(arg)) usageError("unknown option " + arg);
    if (i + 1 >= argc) usageError(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--kind") {
      a.kind = kindFromName(value);
      if (a.kind == Kind::Unknown) usageError("--kind must be control, lines, compact, full or levels");
    } else if (arg == "--records") {
      a.range = rangeOf(value);
      a.rangeGiven = true;
    } else if (arg == "--set-nlines") {
      a.setNlines = numberOf(value, 0, INT32_MAX, "--set-nlines needs a count from 0 to 2147483647");
    } else if (arg == "--control") {
      a.controlPath = value;
    } else if (arg == "--plot") {
      a.plotPath = value;
    }
  }
  if (a.path.empty()) usageError("no file given");
  if (a.text && a.csv) usageError("--text and --csv exclude each other");
  if (a.repair && (a.range.first != 1 || a.csv || a.text || !a.plotPath.empty())) {
    usageError("--repair takes only --kind and --records :N");
  }
  if (!a.repair && a.range.last < a.range.first) usageError("--records: the last record is before the first");
  if (a.setNlines >= 0 && (a.repair || a.rangeGiven || a.csv || a.text || !a.plotPath.empty())) {
    usageError("--set-nlines takes no other option");
  }
  return a;
}

Dumped dump(const MappedFile& file, Kind kind, const Request& request, Plot* plot) {
  switch (kind) {
    case Kind::Control: return dumpControl(file, request);
    case Kind::LineList: return dumpLineList(file, request);
    case Kind::Compact: return dumpCompact(file, request, plot);
    case Kind::Full: return dumpFull(file, request, plot);
    case Kind::Levels: return dumpLevels(file, request);
    case Kind::Unknown: break;
  }
  return {};
}

// A --records range that begins past the last record (level, for the level
// tables) selects nothing; says so, and nothing is printed but that.
bool rangeBeginsPastTheEnd(const Arguments& a, Kind kind, int64_t records) {
  if (!a.rangeGiven || a.range.first <= records) return false;
  const char* unit = kind == Kind::Levels ? "level" : "record";
  std::fprintf(stderr, "tiodump: %s: no %s %lld: the file holds %lld %s%s\n", a.path.c_str(), unit,
               static_cast<long long>(a.range.first), static_cast<long long>(records), unit,
               records == 1 ? "" : "s");
  return true;
}

// The grid of the control record beside a file of compact records (fort.93
// in its directory), so that a plot is against wavelength without
// --control; not known when there is none or it places no grid.
Grid gridBeside(const std::string& path, std::string* source) {
  const size_t slash = path.rfind('/');
  *source = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "fort.93";
  try {
    return readGrid(*source);
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments a = parseArguments(argc, argv);
  try {
    if (a.repair) {
      repairFile(a.path, a.range.last, a.kind);
      return 0;
    }
    if (a.setNlines >= 0) {
      setControlCount(a.path, static_cast<int32_t>(a.setNlines));
      return 0;
    }
    const MappedFile file(a.path);
    const Kind kind = a.kind != Kind::Unknown ? a.kind : recogniseKind(file);
    if (kind == Kind::Unknown) {
      std::printf("%s: empty file, no records\n", a.path.c_str());
      return 0;
    }
    const bool plotting = !a.plotPath.empty();
    if (plotting && kind != Kind::Compact && kind != Kind::Full) {
      usageError("--plot needs compact or full line records");
    }
    Request request;
    request.range = a.range;
    request.csv = a.csv;
    std::string gridSource = a.controlPath;
    if (!gridSource.empty()) request.grid = readGrid(gridSource);
    else if (plotting && kind == Kind::Compact) request.grid = gridBeside(a.path, &gridSource);

    if (plotting && !a.text && !a.csv) discardOut();

    Plot plot;
    const Dumped dumped = dump(file, kind, request, plotting ? &plot : nullptr);
    plot.title = a.path + ": " + std::to_string(plot.x.size()) + " " + kindName(kind) + " line records";
    if (kind == Kind::Compact) {
      plot.xLabel = request.grid.known ? "wavelength of the grid point (nm), grid of " + gridSource
                                       : "grid position IGRID (no control record beside the file; --control names one)";
    }
    const Damage& damage = dumped.damage;
    if (!damage.found && rangeBeginsPastTheEnd(a, kind, dumped.records)) return EXIT_NO_RECORD_SELECTED;
    flushOut();
    if (damage.found) {
      if (plotting && !plot.x.empty()) writePlot(plot, a.plotPath);
      std::fprintf(stderr, "tiodump: %s: damaged at %s: %s\n", a.path.c_str(), offsetText(damage.offset).c_str(),
                   damage.what.c_str());
      return EXIT_DAMAGED;
    }
    if (plotting) writePlot(plot, a.plotPath);
    return 0;
  } catch (const std::exception& error) {
    flushOut();
    std::fprintf(stderr, "tiodump: %s\n", error.what());
    return EXIT_USAGE;
  }
}
