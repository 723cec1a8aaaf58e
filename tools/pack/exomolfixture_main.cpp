// exomolfixture: writes an ExoMol-format data set of titanium monoxide for
// the benchmark (tools/pack/exomolfixture.h says what it holds).

#include <cstdio>
#include <stdexcept>
#include <string>

#include "console/standardoutput.h"
#include "tools/formatted.h"
#include "tools/options.h"
#include "tools/pack/exomolfixture.h"

namespace {

// The defaults quoted in this text repeat the initial values in FixtureOptions, which hold when an
// option is absent, so the two have to be changed together.
constexpr std::string_view USAGE =
    "usage: exomolfixture [options] DIR\n"
    "Writes ISO__Fixture.def, .states and .trans of the isotopologues into DIR.\n"
    "  --masses A,B,...     titanium masses, 46 to 50 (default all five)\n"
    "  --j-max N            highest J (default 12)\n"
    "  --v-max N            highest v (default 2)\n"
    "  --energy-max E       no level above E cm-1 (default 30000)\n"
    "  --lines N            lines of one isotopologue at most\n"
    "  --bz2                write .states.bz2 and .trans.bz2\n";
// An option is listed here or in VALUED and also needs its own branch in runFixture's take, which
// does nothing with a name it does not know.
constexpr std::string_view ALONE[] = {"--bz2"};
constexpr std::string_view VALUED[] = {"--masses", "--j-max", "--v-max", "--energy-max", "--lines"};
constexpr tools::Syntax SYNTAX{"exomolfixture", USAGE, ALONE, VALUED, "directory"};

// Zero is accepted. Text that is no integer, or a negative one, becomes a UsageError that names
// the option.
int64_t integer(const std::string& option, const std::string& text) {
  const std::optional<int64_t> value = tools::integerValue(text);
  if (!value || *value < 0) throw tools::UsageError{option + " needs a whole number"};
  return *value;
}

int runFixture(tio::SystemDoor& door, tio::StandardOutput& output, int argc, char** argv) {
  try {
    tiopack::FixtureOptions o;
    const auto take = [&o](const std::string& option, const std::string& value) {
      if (option == "--bz2") o.bzip2 = true;
      else if (option == "--j-max") o.jMax = static_cast<int>(integer(option, value));
      else if (option == "--v-max") o.vMax = static_cast<int>(integer(option, value));
      else if (option == "--lines") o.linesMax = integer(option, value);
      else if (option == "--energy-max") {
        const std::optional<double> e = tools::realValue(value);
        if (!e) throw tools::UsageError{"--energy-max needs a number"};
        o.energyMax = *e;
      } else if (option == "--masses") {
        // The list replaces the five default slots instead of adding to them, and a second
        // --masses replaces the first.
        o.slots.clear();
        size_t at = 0;
        // The bound is inclusive so that an empty value, or the empty piece after a trailing
        // comma, still reaches integer() instead of being skipped.
        while (at <= value.size()) {
          const size_t comma = value.find(',', at);
          // Without a further comma, comma is npos and the count becomes huge. substr cuts it at
          // the end of the text, so the last mass is taken whole.
          const int64_t mass = integer(option, value.substr(at, comma - at));
          if (mass < 46 || mass > 50) throw tools::UsageError{"--masses takes 46 to 50"};
          // Mass 46 gives slot 1, 48 gives slot 3 and 50 gives slot 5.
          o.slots.push_back(static_cast<int>(mass) - 45);
          if (comma == std::string::npos) break;
          at = comma + 1;
        }
      }
    };
    const tools::Request request = tools::readCommandLine(SYNTAX, argc, argv, &o.dir, take);
    // A request other than Run ends here, before a file is written.
    if (request != tools::Request::Run) return tools::answer(SYNTAX, request, output);
    if (o.dir.empty()) throw tools::UsageError{"no directory given"};
    for (const tiopack::FixtureFiles& f : tiopack::writeExomolFixture(door, o)) {
      output.write(tools::formatted("%s: %lld states, %lld lines\n", tiopack::isotopologueName(f.slot).c_str(),
                                    static_cast<long long>(f.stateCount), static_cast<long long>(f.lineCount)));
    }
    return 0;
  } catch (const tools::UsageError& refusal) {
    return tools::refuse(SYNTAX, refusal);
  } catch (const std::exception& error) {
    // Failures while writing, such as the std::runtime_error that names a refused file, end up
    // here with status 1. Bad usage takes its status from tools::refuse instead.
    std::fprintf(stderr, "exomolfixture: %s\n", error.what());
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  tio::SystemDoor door;
  tio::refuseWritesToClosedPipes();
  tio::StandardOutput output(door);
  const int status = runFixture(door, output, argc, argv);
  return tio::statusAfterOutput(output, "exomolfixture", status, 1);
}
