#pragma once
// The command line of the companion programs (tiogen, tiodump): --help (or
// -h), --version, options alone, options followed by their value, and one
// operand, read from left to right. A refused command line travels back to
// main as a UsageError; main prints it in one place, as
// "PROGRAM: WHY (PROGRAM --help shows the usage)", and exits with
// EXIT_USAGE.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/standardoutput.h"

namespace tools {

// Exit status of a refused command line, in both programs.
inline constexpr int EXIT_USAGE = 2;

// Why a command line is refused. Deliberately no std::exception: the
// handlers of failures cannot take a refusal for a failure and print it
// with the wrong words or exit status.
struct UsageError {
  std::string why;
};

// What a program accepts.
struct Syntax {
  std::string_view program;                 // its name, the tag of every line it prints
  std::string_view usage;                   // what --help prints
  std::span<const std::string_view> alone;  // options that take no value
  std::span<const std::string_view> valued; // options whose value is the next argument
  std::string_view operand;                 // what the one argument that is no option names
};

// What the command line asks for: a run, or only an answer.
enum class Request { Run, Help, Version };

// Takes one option as given; the value is empty for an option alone. May
// throw UsageError for a value it refuses.
using OptionTaker = std::function<void(const std::string& option, const std::string& value)>;

// Reads argv[1] to argv[argc - 1] in order: each option of the syntax goes
// to `take` as it comes, the operand to *operand. Stops at --help, -h or
// --version and says which. Throws UsageError at the first argument that
// is not accepted: an unknown option, a value missing at the end, or a
// second operand ("more than one <operand> given"). An argument that
// begins with '-' is an option; a value is taken whatever it begins with.
Request readCommandLine(const Syntax& syntax, int argc, const char* const* argv, std::string* operand,
                        const OptionTaker& take);

// Writes the answer to --help or --version to `output`; returns the exit
// status, 0 (main's statusAfterOutput turns a refused answer into failure).
int answer(const Syntax& syntax, Request request, tio::StandardOutput& output);

// Prints the refusal's one line on standard error; returns EXIT_USAGE.
int refuse(const Syntax& syntax, const UsageError& refusal);

// Values as both programs read them: the whole text one decimal integer
// (strtoll), one number (strtod), or two numbers as "A:B"; nothing when
// the text is anything else.
std::optional<int64_t> integerValue(const std::string& text);
std::optional<double> realValue(const std::string& text);
struct Pair {
  double first;
  double second;
};
std::optional<Pair> pairValue(const std::string& text);

}  // namespace tools
