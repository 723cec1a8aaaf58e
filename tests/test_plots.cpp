// tiodump --plot end to end: the real program on files a run wrote, the
// picture's elements read back from the SVG (each kind of element carries
// its class), and the PNG through rsvg-convert or its refusal.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "testkit.h"

using namespace testkit;

namespace {

constexpr double FRAME_LEFT = 80, FRAME_RIGHT = 970, FRAME_BOTTOM = 480;  // of the default 1000 x 540
constexpr double MIN_STICK = 3;

RunResult tiodump(const std::string& cwd, std::vector<std::string> arguments, const Environment& env = {}) {
  arguments.insert(arguments.begin(), TIODUMP_BINARY);
  return runProgram(arguments, cwd, env);
}

RunResult tiogen(const std::string& dir, std::vector<std::string> options) {
  options.insert(options.begin(), TIOGEN_BINARY);
  options.push_back(dir);
  return runProgram(options, "/");
}

std::string textOf(const std::string& path) {
  const Bytes bytes = readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The d attribute of the path of class `kind`; empty when there is none.
std::string pathOf(const std::string& svg, const std::string& kind) {
  const std::string start = "<path class='" + kind + "' d='";
  const size_t at = svg.find(start);
  if (at == std::string::npos) return {};
  const size_t from = at + start.size();
  return svg.substr(from, svg.find('\'', from) - from);
}

struct Stick {
  double x, bottom, top;
};

// The sticks of a path "Mx bottomVtop...".
std::vector<Stick> sticksOf(const std::string& d) {
  std::vector<Stick> sticks;
  const std::regex stick("M([0-9.]+) ([0-9.]+)V([0-9.]+)");
  for (auto it = std::sregex_iterator(d.begin(), d.end(), stick); it != std::sregex_iterator(); ++it) {
    sticks.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3])});
  }
  return sticks;
}

// The texts of the elements of class `kind`, in order.
std::vector<std::string> textsOf(const std::string& svg, const std::string& kind) {
  std::vector<std::string> texts;
  const std::regex text("<text class='" + kind + "'[^>]*>([^<]*)</text>");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator(); ++it) {
    texts.push_back((*it)[1]);
  }
  return texts;
}

// Every stick stands inside the frame, 1 px wide, at least MIN_STICK tall.
void expectVisibleSticks(const std::string& svg, const std::string& kind, size_t count) {
  const std::vector<Stick> sticks = sticksOf(pathOf(svg, kind));
  EXPECT_EQ(sticks.size(), count) << kind;
  for (const Stick& s : sticks) {
    EXPECT_GT(s.x, FRAME_LEFT);
    EXPECT_LT(s.x, FRAME_RIGHT);
    EXPECT_EQ(s.bottom, FRAME_BOTTOM);
    EXPECT_GE(s.bottom - s.top, MIN_STICK) << kind << " at " << s.x;
  }
  EXPECT_TRUE(std::regex_search(svg, std::regex("<path class='" + kind + "' d='[^']*' stroke='#[0-9a-f]{6}' stroke-width='1'")))
      << kind;
}

// 5 to 10 labelled ticks on each axis, each tick with its label.
void expectTicks(const std::string& svg) {
  for (const char* axis : {"tick-x", "tick-y"}) {
    const size_t labels = textsOf(svg, axis).size();
    EXPECT_GE(labels, 5u) << axis;
    EXPECT_LE(labels, 10u) << axis;
    EXPECT_EQ(occurrences(svg, std::string("<line class='") + axis + "'"), labels) << axis;
  }
}

bool rsvgConvertRuns() { return std::system("rsvg-convert --version > /dev/null 2>&1") == 0; }

}  // namespace

// Few lines: a stick per line from the frame's bottom with a cap at its
// strength; the window's ends and the grid's first point marked; ticks and
// labels with units, no bare factor. Alone in a folder: against IGRID, no marks.
TEST(Plots, FewLinesAreSticksWithTheWindowAndGridMarked) {
  TempDir dir;
  ASSERT_EQ(tiogen(dir.path(), {"--lines", "100", "--range", "500:510", "--window", "500:510"}).status, 0);
  ASSERT_EQ(runTioconv(dir.path()).status, 0);
  ASSERT_EQ(tiodump(dir.path(), {"--plot", "few.svg", "fort.12"}).status, 0);
  const std::string svg = textOf(dir.file("few.svg"));
  expectVisibleSticks(svg, "stick", 100);
  EXPECT_EQ(occurrences(pathOf(svg, "cap"), "M"), 100u);
  EXPECT_EQ(pathOf(svg, "column-top"), "") << "no light sticks while sparse";
  EXPECT_EQ(pathOf(svg, "cell"), "");
  expectTicks(svg);
  EXPECT_EQ(textsOf(svg, "y-label"), std::vector<std::string>{"log10 (STRENGTH / cm²)"});
  EXPECT_EQ(textsOf(svg, "x-label"),
            std::vector<std::string>{"air wavelength of the grid point (nm): grid and IFVAC 0 in fort.93"});
  EXPECT_EQ(svg.find("0.01502"), std::string::npos) << "no bare factor";
  const std::vector<std::string> marks = textsOf(svg, "mark");
  ASSERT_EQ(marks.size(), 3u);
  EXPECT_EQ(marks[0], "WLBEG 500.0000 nm");
  EXPECT_EQ(marks[1].rfind("grid point 1 (IGRID 1) 500.00", 0), 0u) << marks[1];
  EXPECT_EQ(marks[2], "WLEND 510.0000 nm");
  EXPECT_EQ(occurrences(svg, "<line class='mark'"), 3u) << "all three inside the frame";

  // Full records of the same run: sticks too, their own quantity.
  ASSERT_EQ(tiodump(dir.path(), {"--plot", "full.svg", "fort.14"}).status, 0);
  const std::string full = textOf(dir.file("full.svg"));
  expectVisibleSticks(full, "stick", 100);
  EXPECT_EQ(textsOf(full, "y-label"), std::vector<std::string>{"log10 (gf × isotopic fraction) = LOGGF + X2ISO"});

  TempDir alone;
  writeFile(alone.file("fort.12"), readFile(dir.file("fort.12")));
  ASSERT_EQ(tiodump(alone.path(), {"--plot", "alone.svg", "fort.12"}).status, 0);
  const std::string igrid = textOf(alone.file("alone.svg"));
  EXPECT_EQ(textsOf(igrid, "x-label"),
            std::vector<std::string>{"grid position IGRID (no control record beside the file; --control names one)"});
  EXPECT_TRUE(textsOf(igrid, "mark").empty());
}

// Many lines: a light stick to the strongest line of each column that holds
// any, the lines as cells over it with a key; a mark outside the x axis is
// named at the edge it lies beyond; the x axis of --range exactly that.
TEST(Plots, ManyLinesAreCellsOverLightSticksAndMarksBeyondTheAxisAreNamed) {
  TempDir dir;
  ASSERT_EQ(tiogen(dir.path(), {"--lines", "20000", "--window", "399:801", "--linout", "-1"}).status, 0);
  ASSERT_EQ(runTioconv(dir.path()).status, 0);
  ASSERT_EQ(tiodump(dir.path(), {"--plot", "many.svg", "fort.12"}).status, 0);
  const std::string dense = textOf(dir.file("many.svg"));
  EXPECT_EQ(pathOf(dense, "stick"), "");
  const size_t columns = sticksOf(pathOf(dense, "column-top")).size();
  EXPECT_GT(columns, 800u) << "nearly every one of the 890 columns holds a line";
  expectVisibleSticks(dense, "column-top", columns);
  EXPECT_GE(occurrences(dense, "<path class='cell'"), 3u) << "at least three opacities";
  EXPECT_EQ(textsOf(dense, "key").front(), "lines per cell (1 px × 2 px): 1");
  expectTicks(dense);

  ASSERT_EQ(tiodump(dir.path(), {"--plot", "range.svg", "--range", "500:520", "--size", "640x400", "fort.12"}).status,
            0);
  const std::string range = textOf(dir.file("range.svg"));
  EXPECT_NE(range.find("width='640' height='400' viewBox='0 0 640 400'"), std::string::npos);
  const std::vector<std::string> xTicks = textsOf(range, "tick-x");
  ASSERT_FALSE(xTicks.empty());
  EXPECT_EQ(xTicks.front(), "500.0");  // every 2.5 nm
  EXPECT_EQ(xTicks.back(), "520.0");
  expectTicks(range);
  EXPECT_EQ(textsOf(range, "mark"),
            (std::vector<std::string>{"← WLBEG 399.0000 nm", "← grid point 1 (IGRID 1) 399.0002 nm",
                                      "WLEND 801.0000 nm →"}));
  EXPECT_EQ(occurrences(range, "<line class='mark'"), 0u);
}

// Whatever the span of the x axis, from hundredths of a nanometre to the
// whole list, 5 to 10 labelled ticks.
TEST(Plots, EverySpanOfTheAxisHasFiveToTenTicks) {
  TempDir dir;
  ASSERT_EQ(tiogen(dir.path(), {"--lines", "200000", "--window", "399:801", "--linout", "-1"}).status, 0);
  ASSERT_EQ(runTioconv(dir.path()).status, 0);
  for (const char* range : {"600:600.02", "600:600.3", "600:601", "600:603", "600:607", "600:617", "450:700", "399:801"}) {
    ASSERT_EQ(tiodump(dir.path(), {"--plot", "span.svg", "--range", range, "fort.12"}).status, 0) << range;
    SCOPED_TRACE(range);
    expectTicks(textOf(dir.file("span.svg")));
  }
}

// A name ending in .png is a PNG (drawn by rsvg-convert), never an SVG;
// without rsvg-convert, or for any other ending, a refusal that names the
// way out, and no file.
TEST(Plots, PngByItsNameOrARefusalNamingRsvgConvert) {
  TempDir dir;
  writeUnitFiles(dir, packedList(5, 12429219, 500), {});
  ASSERT_EQ(runTioconv(dir.path()).status, 0);

  if (rsvgConvertRuns()) {
    for (const char* name : {"spectrum.png", "SPECTRUM.PNG"}) {
      const RunResult drawn = tiodump(dir.path(), {"--plot", name, "fort.12"});
      ASSERT_EQ(drawn.status, 0) << drawn.err;
      EXPECT_EQ(drawn.out, "");
      const Bytes png = readFile(dir.file(name));
      ASSERT_GT(png.size(), 8u);
      EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'})) << name;
    }
  } else {
    std::fprintf(stderr, "rsvg-convert is not on PATH: the PNG itself is not checked here\n");
  }

  TempDir noTools;  // a PATH on which rsvg-convert cannot be found
  struct Refusal {
    const char* name;
    Environment env;
    const char* message;
  };
  const Refusal refusals[] = {
      {"x.png", {{"PATH", noTools.path()}},
       "tiodump: x.png: a PNG is drawn by rsvg-convert, which is not on PATH (Debian: apt-get install librsvg2-bin); "
       "--plot NAME.svg writes the SVG\n"},
      {"x.pdf", {}, "tiodump: x.pdf: a plot's name ends in .svg (an SVG) or .png (a PNG drawn by rsvg-convert)\n"},
      {"x", {}, "tiodump: x: a plot's name ends in .svg (an SVG) or .png (a PNG drawn by rsvg-convert)\n"},
  };
  for (const Refusal& r : refusals) {
    const RunResult run = tiodump(dir.path(), {"--plot", r.name, "fort.12"}, r.env);
    EXPECT_EQ(run.status, 2) << r.name;
    EXPECT_EQ(run.err, r.message);
    EXPECT_FALSE(fileExists(dir.file(r.name))) << r.name;
  }
  for (const char* part : {"x.png.tiodump-part.svg", "x.png.tiodump-part.png"}) EXPECT_FALSE(fileExists(dir.file(part)));
}
