// tiogen: writes a synthetic, complete set of unit files for tioconv.
// Exit status: 0 written, 1 a file could not be written (or holds records
// and --force was not given), 2 bad options.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "records/linelist.h"
#include "run/version.h"
#include "tools/tiogen.h"
#include "units/failure.h"
#include "units/unitpath.h"
#include "units/unittable.h"

namespace {

constexpr int EXIT_WRITE_FAILED = 1;
constexpr int EXIT_USAGE = 2;

const char USAGE[] =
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
    "Your own window: --control-only writes DIR/fort.93 alone (and an empty fort.12\n"
    "and fort.14 where DIR has none): the --template control record with the\n"
    "--window, NLINES 0, LENGTH of the window, and --ifvac, --linout and one of\n"
    "--resolution R (RATIO 1+1/R) or --ratiolg X where given; every other field as\n"
    "the template holds it. Refused, changing nothing, where tioconv would refuse it.\n"
    "  -h, --help                this text\n"
    "  --version                 the version\n"
    "Exit status: 0 written; 1 a file could not be written, or DIR holds unit files\n"
    "that are not empty and --force was not given; 2 bad options.\n";

constexpr const char* VALUE_OPTIONS[] = {"--lines",      "--range",    "--window",      "--ifvac",
                                         "--linout",     "--seed",     "--prefill",     "--bad-codes",
                                         "--short-final-record",       "--template",    "--resolution",
                                         "--ratiolg"};
// The options --control-only takes; the data set's options are refused with it.
constexpr const char* CONTROL_ONLY_OPTIONS[] = {"--window", "--ifvac", "--linout", "--template", "--resolution",
                                                "--ratiolg", "--force"};

template <size_t N>
bool isOneOf(const std::string& option, const char* const (&known)[N]) {
  for (const char* name : known) {
    if (option == name) return true;
  }
  return false;
}

bool takesValue(const std::string& option) { return isOneOf(option, VALUE_OPTIONS); }

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "tiogen: %s (tiogen --help shows the usage)\n", message.c_str());
  std::exit(EXIT_USAGE);
}

int64_t integerArgument(const char* option, const char* text) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0') usageError(std::string(option) + " needs an integer");
  return value;
}

int32_t int32Argument(const char* option, const char* text) {
  const int64_t value = integerArgument(option, text);
  if (value < INT32_MIN || value > INT32_MAX) usageError(std::string(option) + " is outside int32");
  return static_cast<int32_t>(value);
}

double realArgument(const char* option, const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0') usageError(std::string(option) + " needs a number");
  return value;
}

void pairArgument(const char* option, const char* text, double* first, double* second) {
  char* end = nullptr;
  *first = std::strtod(text, &end);
  if (end == text || *end != ':') usageError(std::string(option) + " needs WL1:WL2");
  const char* rest = end + 1;
  *second = std::strtod(rest, &end);
  if (end == rest || *end != '\0') usageError(std::string(option) + " needs WL1:WL2");
}

struct Parsed {
  bool controlOnly = false;
  tiogen::Options dataSet;
  tiogen::WindowOptions window;
};

void checkControlOnly(const Parsed& p, const std::vector<std::string>& given) {
  for (const std::string& option : given) {
    if (!isOneOf(option, CONTROL_ONLY_OPTIONS)) usageError(option + " does not go with --control-only");
  }
  if (p.window.templatePath.empty()) usageError("--control-only needs --template FILE (a control record to start from)");
  if (p.window.dir.empty()) usageError("no output directory given");
}

Parsed parseOptions(int argc, char** argv) {
  Parsed p;
  tiogen::Options& o = p.dataSet;
  tiogen::WindowOptions& w = p.window;
  std::vector<std::string> given;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(USAGE, stdout);
      std::exit(0);
    }
    if (arg == "--version") {
      std::fputs("tiogen " TIOCONV_VERSION "\n", stdout);
      std::exit(0);
    }
    if (arg == "--control-only") {
      p.controlOnly = true;
      continue;
    }
    if (arg == "--force") {
      o.force = w.force = true;
      given.push_back(arg);
      continue;
    }
    if (arg.rfind("-", 0) != 0) {
      if (!o.dir.empty()) usageError("more than one directory given");
      o.dir = w.dir = arg;
      continue;
    }
    if (!takesValue(arg)) usageError("unknown option " + arg);
    if (i + 1 >= argc) usageError(arg + " needs a value");
    given.push_back(arg);
    const char* value = argv[++i];
    if (arg == "--lines") o.lines = integerArgument("--lines", value);
    else if (arg == "--range") pairArgument("--range", value, &o.rangeFirst, &o.rangeLast);
    else if (arg == "--window") pairArgument("--window", value, &o.wlbeg, &o.wlend);
    else if (arg == "--ifvac") o.ifvac = *(w.ifvac = int32Argument("--ifvac", value));
    else if (arg == "--linout") o.linout = *(w.linout = int32Argument("--linout", value));
    else if (arg == "--seed") o.seed = static_cast<uint64_t>(integerArgument("--seed", value));
    else if (arg == "--prefill") o.prefill = int32Argument("--prefill", value);
    else if (arg == "--bad-codes") o.badCodes = int32Argument("--bad-codes", value);
    else if (arg == "--short-final-record") o.shortFinal.push_back(int32Argument(arg.c_str(), value));
    else if (arg == "--template") w.templatePath = value;
    else if (arg == "--resolution") w.resolution = realArgument("--resolution", value);
    else if (arg == "--ratiolg") w.ratiolg = realArgument("--ratiolg", value);
  }
  if (p.controlOnly) {
    w.wlbeg = o.wlbeg;
    w.wlend = o.wlend;
    bool windowGiven = false;
    for (const std::string& option : given) windowGiven = windowGiven || option == "--window";
    if (!windowGiven) usageError("--control-only needs --window WLBEG:WLEND");
    checkControlOnly(p, given);
    return p;
  }
  for (const char* option : {"--template", "--resolution", "--ratiolg"}) {
    for (const std::string& g : given) {
      if (g == option) usageError(g + " goes with --control-only");
    }
  }
  const std::string problem = tiogen::checkOptions(o);
  if (!problem.empty()) usageError(problem);
  return p;
}

// --control-only: the record written, or why not.
int writeControlOnly(const tiogen::WindowOptions& w) {
  try {
    tiogen::writeWindowControl(w);
  } catch (const std::invalid_argument& error) {
    usageError(error.what());
  }
  std::printf("tiogen: control record for %.10g to %.10g nm into %s/fort.93 (tiodump %s/fort.93 shows it)\n",
              w.wlbeg, w.wlend, w.dir.c_str(), w.dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Parsed parsed = parseOptions(argc, argv);
  const tiogen::Options& options = parsed.dataSet;
  try {
    if (parsed.controlOnly) return writeControlOnly(parsed.window);
    const tiogen::Summary s = tiogen::generateDataSet(options);
    std::printf("tiogen: %lld lines, %.4f to %.4f nm, into %s\n", static_cast<long long>(s.lines),
                tio::WLVAC(s.iwlFirst), tio::WLVAC(s.iwlLast), options.dir.c_str());
    std::printf("tiogen: window %.4f to %.4f nm holds %lld lines", options.wlbeg, options.wlend,
                static_cast<long long>(s.linesInWindow));
    if (options.badCodes > 0) std::printf(", %d with a bad code", s.badCodes);
    std::printf("\n");
    if (s.badCodes < options.badCodes) {
      std::fprintf(stderr, "tiogen: warning: only %d of %d bad codes fit in the window\n", s.badCodes,
                   options.badCodes);
    }
    return 0;
  } catch (const tio::UnitFailure& failure) {
    for (const std::string& line : tio::failureLines(failure, tio::unitFilePath(failure.unit))) {
      std::fprintf(stderr, "tiogen: %s\n", line.c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tiogen: %s\n", error.what());
  }
  return EXIT_WRITE_FAILED;
}
