/*
 * Decides from argv alone what a run is to do, then answers the cases that do not convert.
 * parseCommandLine does no input or output: it returns an Invocation and, for a refusal, the
 * offending argument as raw bytes. answerCommandLine takes that result, sends the help or version
 * text to standard output or one refusal line to standard error, and returns the exit status. The
 * raw argument is made printable only while the refusal line is built.
 */
#include "console/arguments.h"

#include <cstdio>

#include "console/console.h"
#include "console/standardoutput.h"
#include "console/version.h"

namespace tio {

namespace {

constexpr std::string_view USAGE =
    "usage: tioconv [--help | --version]\n"
    "Converts the lines of the control record's wavelength window from the packed\n"
    "TiO line list into the pipeline's line buffer, then rewrites the control\n"
    "record's NLINES. Run it in a folder holding its files; it takes no other\n"
    "argument and reads nothing from standard input.\n"
    "Files, by unit number: $FORTn when set, else fort.n in the working directory.\n"
    "Each must exist; none is ever created (make outputs empty with : > fort.12).\n"
    "  unit 11  packed line list            read\n"
    "  unit 12  compact line records        appended\n"
    "  unit 14  full line records           appended when LINOUT >= 0\n"
    "  unit 48  level tables                read\n"
    "  unit 93  synthesis control record    read, then NLINES rewritten\n"
    "Settings (on: 1, yes, true, on; off: unset, 0, no, false, off):\n"
    "  FORTBUFFERED     write in blocks, converting ahead: faster on large windows\n"
    "  TIOCONV_DURABLE  force the records to the disk before the run counts them\n"
    "  TIOCONV_REPEAT   append again a window whose finished run ends the buffer\n"
    "After a stop, run it again: the next run undoes the stopped one first.\n"
    "The report goes to standard output, diagnostics to standard error.\n"
    "Exit status: 0 after a complete run, 1 when this text or the version cannot\n"
    "be written, 2 for a bad argument, else the failure number (269 shows as 13);\n"
    "tioconv(1) lists them all.\n"
    "  -h, --help     this text\n"
    "  --version      the version\n";

constexpr std::string_view VERSION = "tioconv " TIOCONV_VERSION "\n";

bool isHelp(std::string_view argument) { return argument == "--help" || argument == "-h"; }
bool isVersion(std::string_view argument) { return argument == "--version"; }

// The argument as one printable line: control bytes and bytes above 0x7e
// as \xNN, so a refusal is always exactly one line.
std::string printable(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    // Plain char may be signed: without the cast, byte 0xe9 would be negative and %02x would print
    // ffffffe9 instead of e9.
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, as \x5c, so typed text such as \x0a cannot be mistaken for an
    // escaped line feed.
    if (byte >= 0x20 && byte < 0x7f && c != '\\') {
      shown += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      shown += escaped;
    }
  }
  return shown;
}

// The answer on standard output: 0 when it arrived whole, else the
// refusal said and EXIT_ANSWER_NOT_WRITTEN.
int answerWith(SystemDoor& door, std::string_view text) {
  // Comes before the write: by default a write to a closed pipe ends the process with SIGPIPE, and
  // no exit status of ours would be returned.
  refuseWritesToClosedPipes();
  StandardOutput output(door);
  output.write(text);
  return statusAfterOutput(output, DIAGNOSTIC_TAG, 0, EXIT_ANSWER_NOT_WRITTEN);
}

// The one line of a refusal, without the tag and the line feed.
std::string refusalLine(std::string_view refused) {
  return "unexpected argument \"" + printable(refused) + "\"; usage: tioconv [--help | --version]";
}

}  // namespace

CommandLine parseCommandLine(int argc, const char* const* argv) {
  // Also covers an argc of 0, where argv[1] must not be read. The default CommandLine is Run.
  if (argc <= 1) return {};
  const std::string_view first = argv[1];
  if (argc == 2 && isHelp(first)) return {Invocation::Help, {}};
  if (argc == 2 && isVersion(first)) return {Invocation::Version, {}};
  // --help or --version with more after it: the extra argument is the fault.
  const bool firstAccepted = isHelp(first) || isVersion(first);
  // An accepted first argument gets here only when argc is at least 3, because argc == 2 returned
  // above, so argv[2] exists. Both "--help x" and "x --help" therefore refuse x.
  return {Invocation::BadArgument, std::string(firstAccepted ? argv[2] : argv[1])};
}

int answerCommandLine(SystemDoor& door, const CommandLine& commandLine) {
  switch (commandLine.invocation) {
    case Invocation::Help: return answerWith(door, USAGE);
    case Invocation::Version: return answerWith(door, VERSION);
    case Invocation::BadArgument: Console(door).diagnosticLine(refusalLine(commandLine.refused)); return EXIT_BAD_ARGUMENT;
    case Invocation::Run: break;
  }
  return 0;
}

}  // namespace tio
