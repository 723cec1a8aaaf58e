// Synthetic level tables: energies rising with the level index, integer J
// values, eight-character labels naming an electronic state and a vibrational
// level. The numbers are shaped like a molecule's, not taken from one.

#include <bit>
#include <cmath>
#include <cstring>

#include "records/littleendian.h"
#include "records/recordframe.h"
#include "tables/portablemath.h"
#include "tables/tablog.h"
#include "tools/random.h"
#include "tools/tiogen_parts.h"
#include "units/unittable.h"

namespace tiogen {

using tio::NISOSLOTS;
using tio::NLEVELS;

namespace {

static_assert(std::endian::native == std::endian::little, "level tables are written from memory");

constexpr double TOP_ENERGY = 30000.0;  // cm-1, energy of the last level
// Relative isotope shift of the level energies per mass unit above 46.
constexpr double ISOTOPE_SHIFT = 0.0025;
constexpr uint32_t J_VALUES = 121;  // J = 0..120
constexpr int MIDDLE_SLOT = 3;

// Electronic states (name in three characters, term energy in cm-1), made up
// in the manner of a diatomic oxide's.
struct State {
  const char* name;
  double termEnergy;
};
constexpr State STATES[] = {
    {"X3D", 0.0},     {"a1D", 3450.0},  {"d1S", 5660.0},  {"b1P", 11850.0}, {"E3P", 11920.0},
    {"A3F", 14170.0}, {"B3P", 16230.0}, {"C3D", 19430.0}, {"c1F", 21290.0}, {"f1D", 22480.0},
};
constexpr int STATE_COUNT = sizeof STATES / sizeof STATES[0];
constexpr double VIBRATIONAL_STEP = 900.0;  // cm-1 per vibrational level, roughly
constexpr int TOP_VIBRATIONAL = 99;

// E(L) = 30000 t (0.3 + 0.7 t), t = (L - 1) / (NLEVELS - 1): strictly rising,
// denser at the bottom; heavier isotopes a little lower (30000 cm-1 is
// the top of the lightest).
double levelEnergy(int level, int slot) {
  const double t = static_cast<double>(level - 1) / static_cast<double>(NLEVELS - 1);
  const double base = TOP_ENERGY * t * (0.3 + 0.7 * t);
  return base * (1.0 - ISOTOPE_SHIFT * static_cast<double>(slot - 1));
}

// LOGCODE1 of an energy: 16384 + round(1000 log10 E); code 1 for E = 0.
// The system's own logarithm keeps the codes the same on every machine.
uint16_t energyCode(double energy) {
  if (energy < 1.0e-16) return 1;
  const double code = std::floor(1000.0 * (tio::portableLog(energy) / tio::portableLog(10.0)) + 0.5) + tio::TABLOG_UNITY_CODE;
  if (code < 1.0) return 1;
  return static_cast<uint16_t>(code);  // at most 16384 + 4478 for 30000 cm-1
}

// "X3D v12e" or "X3D v7f ": state, vibrational level, parity.
void makeLabel(Random& random, double energy, unsigned char* label) {
  int top = 0;
  while (top + 1 < STATE_COUNT && STATES[top + 1].termEnergy <= energy) ++top;
  const State& state = STATES[random.below(static_cast<uint32_t>(top + 1))];
  int v = static_cast<int>((energy - state.termEnergy) / VIBRATIONAL_STEP);
  if (v > TOP_VIBRATIONAL) v = TOP_VIBRATIONAL;
  const char parity = (random.next() & 1) ? 'f' : 'e';
  const char text[tio::LEVEL_LABEL_LENGTH] = {
      state.name[0], state.name[1], state.name[2], ' ', 'v',
      static_cast<char>(v < 10 ? '0' + v : '0' + v / 10),
      static_cast<char>(v < 10 ? parity : '0' + v % 10),
      v < 10 ? ' ' : parity};
  std::memcpy(label, text, tio::LEVEL_LABEL_LENGTH);
}

}  // namespace

void makeLevelTables(uint64_t seed, GeneratedLevels& levels) {
  tio::LevelTables& tables = levels.tables;
  Random random(seed ^ 0x6c6576656c73ULL);  // a stream of its own
  for (int level = 1; level <= NLEVELS; ++level) {
    tables.XJTIO[level - 1] = static_cast<float>(random.below(J_VALUES));
    unsigned char label[tio::LEVEL_LABEL_LENGTH];
    makeLabel(random, levelEnergy(level, MIDDLE_SLOT), label);
    for (int slot = 1; slot <= NISOSLOTS; ++slot) {
      const double energy = levelEnergy(level, slot);
      tables.ETIO[slot - 1][level - 1] = energy;
      levels.energyCode[slot - 1][level - 1] = energyCode(energy);
      std::memcpy(tables.STATETIO[slot - 1][level - 1], label, tio::LEVEL_LABEL_LENGTH);
    }
  }
}

void writeLevelTables(tio::SystemDoor& door, const std::string& path, const GeneratedLevels& levels) {
  const tio::LevelTables& tables = levels.tables;
  unsigned char count[tio::FRAME_COUNT_LENGTH];
  tio::storeFrameCount(count, tio::LEVEL_TABLES_LENGTH);
  const int fd = createFile(door, path);
  writeAll(door, fd, count, sizeof count, path);
  writeAll(door, fd, reinterpret_cast<const unsigned char*>(tables.ETIO), tio::ETIO_BYTES, path);
  writeAll(door, fd, reinterpret_cast<const unsigned char*>(tables.XJTIO), tio::XJTIO_BYTES, path);
  writeAll(door, fd, &tables.STATETIO[0][0][0], tio::STATETIO_BYTES, path);
  writeAll(door, fd, count, sizeof count, path);
  closeFile(door, fd, path);
}

}  // namespace tiogen
