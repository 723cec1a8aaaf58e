// The synthetic packed line list. Line density over the wavelength range is
// a weak slope plus a number of bands, each rising steeply at its head and
// fading toward the red; lines are drawn from it in order, so the list comes
// out sorted without a sort.

#include <cmath>
#include <stdexcept>

#include "records/compactline.h"
#include "records/linelist.h"
#include "tables/tablog.h"
#include "tools/random.h"
#include "tools/tiogen_parts.h"

namespace tiogen {

namespace {

using tio::NLEVELS;
using tio::PACKED_LINE_LENGTH;

constexpr int CELLS = 4096;  // resolution of the density across the range
constexpr int BANDS = 24;
constexpr double BACKGROUND = 0.15;
constexpr double HEAD_RISE = 0.08;  // width of a band's rise, in band widths
constexpr int MAX_LEVEL_DISTANCE = 200;
constexpr double LOGGF_LOW = -12.0;
constexpr double LOGGF_SPAN = 12.0;
constexpr double DAMPING_LOW = 6.0;
constexpr double DAMPING_SPAN = 3.0;
constexpr int LINES_PER_BLOCK = 65536;
constexpr int ISOCODE_OUTSIDE = 8960;
constexpr uint16_t LOGCODE1_OUTSIDE = 40000;

unsigned char BLOCK[LINES_PER_BLOCK * PACKED_LINE_LENGTH];

struct Band {
  double head;    // position in the range, 0..1
  double width;   // fall-off length, in the same units
  double weight;
};

// Cumulative line density over CELLS equal cells of code space.
struct Density {
  double cumulative[CELLS + 1];

  explicit Density(Random& random) {
    Band bands[BANDS];
    for (Band& band : bands) {
      band.head = random.uniform();
      band.width = 0.005 + 0.05 * random.uniform();
      band.weight = 0.3 + 2.5 * random.uniform();
    }
    cumulative[0] = 0.0;
    for (int cell = 0; cell < CELLS; ++cell) {
      const double x = (cell + 0.5) / CELLS;
      double density = BACKGROUND * (1.0 + 0.5 * x);
      for (const Band& band : bands) {
        const double d = (x - band.head) / band.width;
        if (d >= 0.0) {
          density += band.weight / ((1.0 + d) * (1.0 + d));
        } else if (d > -HEAD_RISE) {
          density += band.weight * (1.0 + d / HEAD_RISE);
        }
      }
      cumulative[cell + 1] = cumulative[cell] + density;
    }
  }

  double total() const { return cumulative[CELLS]; }

  // Fraction of the lines below position x (0..1).
  double fractionBelow(double x) const {
    if (x <= 0.0) return 0.0;
    if (x >= 1.0) return 1.0;
    const double at = x * CELLS;
    const int cell = static_cast<int>(at);
    const double inside = cumulative[cell] + (at - cell) * (cumulative[cell + 1] - cumulative[cell]);
    return inside / total();
  }
};

// Walks the inverse of the cumulative density for rising u.
class Placer {
 public:
  Placer(const Density& density, int32_t codeFirst, int32_t codeLast)
      : density_(density), codeFirst_(codeFirst), span_(static_cast<double>(codeLast - codeFirst)),
        codeLast_(codeLast) {}

  int32_t codeAt(double u) {
    const double target = u * density_.total();
    while (cell_ + 1 < CELLS && density_.cumulative[cell_ + 1] < target) ++cell_;
    const double low = density_.cumulative[cell_];
    const double high = density_.cumulative[cell_ + 1];
    double inside = (target - low) / (high - low);
    if (inside < 0.0) inside = 0.0;
    if (inside > 1.0) inside = 1.0;
    const double x = (cell_ + inside) / CELLS;
    const int64_t code = codeFirst_ + static_cast<int64_t>(x * span_);
    return code > codeLast_ ? codeLast_ : static_cast<int32_t>(code);
  }

 private:
  const Density& density_;
  int32_t codeFirst_;
  double span_;
  int32_t codeLast_;
  int cell_ = 0;
};

// Isotope slot drawn in proportion to the isotopic fractions.
int drawSlot(Random& random) {
  const double u = random.uniform();
  double below = 0.0;
  for (int slot = 1; slot < tio::NISOSLOTS; ++slot) {
    below += static_cast<double>(tio::XISO[slot - 1]);
    if (u < below) return slot;
  }
  return tio::NISOSLOTS;
}

int16_t powerCode(double decimalLog) {
  return static_cast<int16_t>(tio::TABLOG_UNITY_CODE + std::floor(1000.0 * decimalLog + 0.5));
}

// Triangular on [0, 1): the mean of two uniforms.
double triangular(Random& random) { return 0.5 * (random.uniform() + random.uniform()); }

tio::PackedLine drawLine(Random& random, int32_t iwl, const GeneratedLevels& levels) {
  tio::PackedLine line{};
  line.IWL = iwl;
  const int slot = drawSlot(random);
  const int magnitude = tio::ISOSLOT_OFFSET + slot;
  line.ISOCODE = static_cast<int16_t>((random.next() & 1) ? -magnitude : magnitude);

  // Lower levels crowd toward the bottom of the table; the upper level lies
  // within a few hundred indices of it.
  const double v = random.uniform();
  int32_t ilev1 = 1 + static_cast<int32_t>(v * v * NLEVELS);
  if (ilev1 > NLEVELS) ilev1 = NLEVELS;
  int32_t distance = static_cast<int32_t>(random.below(2 * MAX_LEVEL_DISTANCE + 1)) - MAX_LEVEL_DISTANCE;
  if (ilev1 + distance < 1 || ilev1 + distance > NLEVELS) distance = -distance;
  tio::encodeLevelCodes(ilev1, ilev1 + distance, &line.LEVCODE1, &line.LEVCODE2);

  line.LOGCODE1 = levels.energyCode[slot - 1][ilev1 - 1];
  line.LOGCODE2 = powerCode(LOGGF_LOW + LOGGF_SPAN * triangular(random));
  line.LOGCODE3 = powerCode(DAMPING_LOW + DAMPING_SPAN * triangular(random));
  return line;
}

// Gives a line one out-of-range code, the kind chosen in turn.
void spoilLine(int kind, tio::PackedLine& line) {
  switch (kind % 5) {
    case 0:
      line.ISOCODE = static_cast<int16_t>(line.ISOCODE < 0 ? -ISOCODE_OUTSIDE : ISOCODE_OUTSIDE);
      break;
    case 1:
      line.LOGCODE1 = LOGCODE1_OUTSIDE;
      break;
    case 2:
      line.LOGCODE2 = 0;
      break;
    case 3:
      line.LOGCODE3 = -1;
      break;
    default:  // the upper level beyond the table
      tio::encodeLevelCodes(NLEVELS - 5, NLEVELS + 95, &line.LEVCODE1, &line.LEVCODE2);
      break;
  }
}

int32_t codeOf(double wl, const char* what) {
  int32_t code = 0;
  if (!(wl > 0.0) || !tio::wavelengthCode(wl, &code)) {
    throw std::runtime_error(std::string(what) + " has no line-list code");
  }
  return code;
}

}  // namespace

Summary writeLineList(tio::SystemDoor& door, const Options& options, const std::string& path, const GeneratedLevels& levels) {
  Random random(options.seed);
  const Density density(random);
  const int32_t codeFirst = codeOf(options.rangeFirst, "range start");
  const int32_t codeLast = codeOf(options.rangeLast, "range end");
  const int32_t iwlbeg = codeOf(options.wlbeg, "window start");
  const int32_t iwlend = codeOf(options.wlend, "window end");
  Placer placer(density, codeFirst, codeLast);

  // Bad records go at even steps through the window's expected lines.
  const double span = static_cast<double>(codeLast - codeFirst);
  const double expectedInWindow =
      static_cast<double>(options.lines) * (density.fractionBelow((iwlend - codeFirst) / span) -
                                            density.fractionBelow((iwlbeg - codeFirst) / span));
  int64_t badStride = static_cast<int64_t>(expectedInWindow / (options.badCodes + 1));
  if (badStride < 1) badStride = 1;

  Summary summary;
  const int fd = createFile(door, path);
  int inBlock = 0;
  const double n = static_cast<double>(options.lines);
  for (int64_t i = 0; i < options.lines; ++i) {
    const int32_t iwl = placer.codeAt((static_cast<double>(i) + random.uniform()) / n);
    tio::PackedLine line = drawLine(random, iwl, levels);
    if (iwl >= iwlbeg && iwl <= iwlend) {
      ++summary.linesInWindow;
      if (summary.badCodes < options.badCodes && summary.linesInWindow % badStride == 0) {
        spoilLine(summary.badCodes++, line);
      }
    }
    if (i == 0) summary.iwlFirst = iwl;
    summary.iwlLast = iwl;
    tio::encodePackedLine(line, BLOCK + static_cast<size_t>(inBlock) * PACKED_LINE_LENGTH);
    if (++inBlock == LINES_PER_BLOCK) {
      writeAll(door, fd, BLOCK, sizeof BLOCK, path);
      inBlock = 0;
    }
  }
  writeAll(door, fd, BLOCK, static_cast<size_t>(inBlock) * PACKED_LINE_LENGTH, path);
  closeFile(door, fd, path);
  summary.lines = options.lines;
  return summary;
}

}  // namespace tiogen
