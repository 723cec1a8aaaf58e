// tiogen: writes a synthetic, complete set of unit files for tioconv.
// Exit status: 0 written, 1 a file could not be written (or holds records
// and --force was not given), 2 bad options.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "records/failure.h"
#include "records/linelist.h"
#include "records/unitnumbers.h"
#include "records/unitpath.h"
#include "run/version.h"
#include "tools/tiogen.h"

namespace {

// Both values are promised in the exit status text of USAGE, so a change here needs the same
// change there.
constexpr int EXIT_WRITE_FAILED = 1;
constexpr int EXIT_USAGE = 2;

// The defaults quoted here are plain text. The values in effect come from tiogen::Options, so the
// two have to be kept in step by hand.
const char USAGE[] =
    "usage: tiogen [options] DIR\n"
    "Writes fort.11 (packed line list), fort.12 and fort.14 (outputs), fort.48\n"
    "(level tables) and fort.93 (control record) into DIR, creating it. A unit\n"
    "file already in DIR that is not empty is written over only with --force.\n"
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
    "  -h, --help                this text\n"
    "  --version                 the version\n"
    "Exit status: 0 written; 1 a file could not be written, or DIR holds unit files\n"
    "that are not empty and --force was not given; 2 bad options.\n";

// Must list the same names as the value branches in parseOptions. A name found only here would
// have its value consumed and dropped, and a name found only there would be refused as unknown.
constexpr const char* VALUE_OPTIONS[] = {"--lines",    "--range",   "--window",    "--ifvac",
                                         "--linout",   "--seed",    "--prefill",   "--bad-codes",
                                         "--short-final-record"};

bool takesValue(const std::string& option) {
  for (const char* known : VALUE_OPTIONS) {
    if (option == known) return true;
  }
  return false;
}

// Ends the process with status 2, so callers can treat everything after a failed check as valid
// input.
[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "tiogen: %s (tiogen --help shows the usage)\n", message.c_str());
  std::exit(EXIT_USAGE);
}

// Accepts decimal text only, and all of it must be used up: "1000000" passes, while "1e6" stops at
// the 'e' and is refused.
int64_t integerArgument(const char* option, const char* text) {
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so a stale value would make a good number
  // look out of range.
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  // The three tests catch overflow, text with no digits (including an empty argument), and
  // trailing characters, in that order.
  if (errno != 0 || end == text || *end != '\0') usageError(std::string(option) + " needs an integer");
  return value;
}

// Parses at 64 bits first so that a value such as 3000000000 is refused here rather than wrapped
// by the cast.
int32_t int32Argument(const char* option, const char* text) {
  const int64_t value = integerArgument(option, text);
  if (value < INT32_MIN || value > INT32_MAX) usageError(std::string(option) + " is outside int32");
  return static_cast<int32_t>(value);
}

// Splits at the colon where the first strtod stops: "400:800" gives 400, then parsing resumes at
// the '8'. Both "400" and "400:" are refused. The order of the two numbers is not tested here.
void pairArgument(const char* option, const char* text, double* first, double* second) {
  char* end = nullptr;
  *first = std::strtod(text, &end);
  if (end == text || *end != ':') usageError(std::string(option) + " needs WL1:WL2");
  const char* rest = end + 1;
  *second = std::strtod(rest, &end);
  if (end == rest || *end != '\0') usageError(std::string(option) + " needs WL1:WL2");
}

// Works from left to right, so --help or --version ends the run before later arguments are looked
// at. A repeated option keeps its last value, except --short-final-record, which collects one unit
// per use.
tiogen::Options parseOptions(int argc, char** argv) {
  tiogen::Options o;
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
    if (arg == "--force") {
      o.force = true;
      continue;
    }
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // a leading dash.
    if (arg.rfind("-", 0) != 0) {
      if (!o.dir.empty()) usageError("more than one directory given");
      o.dir = arg;
      continue;
    }
    if (!takesValue(arg)) usageError("unknown option " + arg);
    if (i + 1 >= argc) usageError(arg + " needs a value");
    // The value is taken without looking at its first character, so negative numbers such as
    // "--linout -1" work.
    const char* value = argv[++i];
    if (arg == "--lines") o.lines = integerArgument("--lines", value);
    else if (arg == "--range") pairArgument("--range", value, &o.rangeFirst, &o.rangeLast);
    else if (arg == "--window") pairArgument("--window", value, &o.wlbeg, &o.wlend);
    else if (arg == "--ifvac") o.ifvac = int32Argument("--ifvac", value);
    else if (arg == "--linout") o.linout = int32Argument("--linout", value);
    else if (arg == "--seed") o.seed = static_cast<uint64_t>(integerArgument("--seed", value));
    else if (arg == "--prefill") o.prefill = int32Argument("--prefill", value);
    else if (arg == "--bad-codes") o.badCodes = int32Argument("--bad-codes", value);
    else if (arg == "--short-final-record") o.shortFinal.push_back(int32Argument(arg.c_str(), value));
  }
  // Runs after the loop because options may come in any order. An empty string means no problem
  // was found.
  const std::string problem = tiogen::checkOptions(o);
  if (!problem.empty()) usageError(problem);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const tiogen::Options options = parseOptions(argc, argv);
  try {
    const tiogen::Summary s = tiogen::generateDataSet(options);
    std::printf("tiogen: %lld lines, %.4f to %.4f nm, into %s\n", static_cast<long long>(s.lines),
                tio::WLVAC(s.iwlFirst), tio::WLVAC(s.iwlLast), options.dir.c_str());
    std::printf("tiogen: window %.4f to %.4f nm holds %lld lines", options.wlbeg, options.wlend,
                static_cast<long long>(s.linesInWindow));
    if (options.badCodes > 0) std::printf(", %d with a bad code", s.badCodes);
    std::printf("\n");
    // Falling short of the requested count is only a warning: asking for 10 and getting 4 still
    // returns 0.
    if (s.badCodes < options.badCodes) {
      std::fprintf(stderr, "tiogen: warning: only %d of %d bad codes fit in the window\n", s.badCodes,
                   options.badCodes);
    }
    return 0;
  } catch (const tio::UnitFailure& failure) {
    // A unit failure carries a unit number, which is turned into a path for the report and may
    // give several lines, each with the program's prefix.
    for (const std::string& line : tio::failureLines(failure, tio::unitFilePath(failure.unit))) {
      std::fprintf(stderr, "tiogen: %s\n", line.c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tiogen: %s\n", error.what());
  }
  // Reached only from the two handlers, since the try block returns 0 itself.
  return EXIT_WRITE_FAILED;
}
