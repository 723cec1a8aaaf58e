/*
 * Reads a command line from left to right and turns texts into numbers. readCommandLine hands
 * options to the program's callback as it meets them and returns what is asked for; answer and
 * refuse then print the replies that need no run. The value readers signal bad text by an empty
 * optional and leave the wording of the refusal to their caller.
 */
#include "tools/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "console/version.h"

namespace tools {

namespace {

bool isOneOf(std::string_view argument, std::span<const std::string_view> names) {
  return std::find(names.begin(), names.end(), argument) != names.end();
}

}  // namespace

Request readCommandLine(const Syntax& syntax, int argc, const char* const* argv, std::string* operand,
                        const OptionTaker& take) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") return Request::Help;
    if (argument == "--version") return Request::Version;
    if (isOneOf(argument, syntax.alone)) {
      take(argument, {});
      continue;
    }
    if (!argument.starts_with('-')) {
      // An empty operand counts as none given, as the programs' own checks
      // for a missing operand see it.
      if (!operand->empty()) throw UsageError{"more than one " + std::string(syntax.operand) + " given"};
      *operand = argument;
      continue;
    }
    if (!isOneOf(argument, syntax.valued)) throw UsageError{"unknown option " + argument};
    if (i + 1 >= argc) throw UsageError{argument + " needs a value"};
    // Stepping i past the value keeps it from being read as an option, so "--help" in this place
    // is a plain value.
    take(argument, argv[++i]);
  }
  return Request::Run;
}

int answer(const Syntax& syntax, Request request, tio::StandardOutput& output) {
  if (request == Request::Help) {
    output.write(syntax.usage);
  } else {
    output.write(std::string(syntax.program) + " " + TIOCONV_VERSION + "\n");
  }
  return 0;
}

int refuse(const Syntax& syntax, const UsageError& refusal) {
  const int length = static_cast<int>(syntax.program.size());
  std::fprintf(stderr, "%.*s: %s (%.*s --help shows the usage)\n", length, syntax.program.data(), refusal.why.c_str(),
               length, syntax.program.data());
  return EXIT_USAGE;
}

std::optional<int64_t> integerValue(const std::string& text) {
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would refuse
  // good text.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}

std::optional<double> realValue(const std::string& text) {
  char* end = nullptr;
  // errno is not consulted: 1e999 comes back as infinity.
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') return std::nullopt;
  return value;
}

std::optional<Pair> pairValue(const std::string& text) {
  char* end = nullptr;
  const char* start = text.c_str();
  const double first = std::strtod(start, &end);
  // For "300:900" the first number stops at the colon and the second starts after it; "300:" fails
  // below because nothing is converted. The order of the two is not checked.
  if (end == start || *end != ':') return std::nullopt;
  const char* rest = end + 1;
  const double second = std::strtod(rest, &end);
  if (end == rest || *end != '\0') return std::nullopt;
  return Pair{first, second};
}

}  // namespace tools
