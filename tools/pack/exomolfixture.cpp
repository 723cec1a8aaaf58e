/*
 * Computes a synthetic set of TiO levels and lines from a small table of molecular constants and
 * writes it as ExoMol files, three for each isotopologue slot. levelsOf works out the energies,
 * sorts them and numbers the levels; writeStates and writeTransitions must then get that same
 * vector, because the lines name their levels by those numbers. The definition is written last,
 * since it states the counts of the other two. Text passes through a TextSink, which gathers it in
 * blocks, compresses it on request and needs finish() to complete the file.
 */
#include "tools/pack/exomolfixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "tools/pack/textsource.h"
#include "tools/tiogen.h"
#include "tools/tiogen_parts.h"

#if TIOPACK_BZIP2
#include <bzlib.h>
#endif

namespace tiopack {

namespace {

// In Da, indexed by slot - 1: slots 1 to 5 stand for mass numbers 46 to 50.
constexpr double TITANIUM_MASS[5] = {45.9526316, 46.9517631, 47.9479463, 48.9478700, 49.9447912};
constexpr double OXYGEN_MASS = 15.9949146;
constexpr int NUCLEAR_DEGENERACY[5] = {1, 6, 1, 8, 1};  // 2I + 1 of 46..50Ti (16O has I = 0)
// The slot of 48Ti, whose constants the table below holds; its mass ratio is 1.
constexpr double REFERENCE_SLOT = 3;

// An electronic state, constants of 48Ti16O (cm-1).
struct Electronic {
  const char* name;
  int lambda;
  int multiplicity;
  // termValue combines these: te + omega h - omegaX h² for vibration with h = v + 1/2, be - alpha
  // h as the rotational constant, spinOrbit times lambda times Sigma for the fine structure, and
  // lambdaDoubling J(J + 1) added for f and subtracted for e levels.
  double te, omega, omegaX, be, alpha, spinOrbit, lambdaDoubling;
};
// The position in this table is the state's number in SYSTEMS and in Level::electronic, so
// inserting or reordering rows means renumbering SYSTEMS.
constexpr Electronic ELECTRONIC[] = {
    {"X3Delta", 2, 3, 0.0, 1009.0, 4.50, 0.5354, 0.0030, 50.6, 0.0},
    {"a1Delta", 2, 1, 3450.0, 1019.0, 4.50, 0.5380, 0.0030, 0.0, 0.0},
    {"d1Sigma+", 0, 1, 5660.0, 1032.0, 4.60, 0.5490, 0.0030, 0.0, 0.0},
    {"E3Pi", 1, 3, 11900.0, 915.0, 4.00, 0.5100, 0.0030, 40.0, 0.0004},
    {"A3Phi", 3, 3, 14170.0, 868.0, 4.00, 0.5070, 0.0030, 58.0, 0.0},
    {"B3Pi", 1, 3, 16230.0, 875.0, 4.50, 0.5090, 0.0030, 45.0, 0.0005},
    {"b1Pi", 1, 1, 14720.0, 918.0, 4.00, 0.5140, 0.0030, 0.0, 0.0003},
    {"C3Delta", 2, 3, 19430.0, 838.0, 4.80, 0.4900, 0.0030, 30.0, 0.0},
    {"c1Phi", 3, 1, 21290.0, 918.0, 4.00, 0.5000, 0.0030, 0.0, 0.0},
    {"f1Delta", 2, 1, 22480.0, 900.0, 4.00, 0.5100, 0.0030, 0.0, 0.0},
};
constexpr int ELECTRONIC_COUNT = sizeof ELECTRONIC / sizeof ELECTRONIC[0];

// Band systems (upper, lower) and the electronic Einstein coefficient of
// their strongest band, s-1.
struct BandSystem {
  // Both states need the same multiplicity, because writeTransitions looks for partners of equal
  // Sigma. The order of the rows is the order of the lines in the file.
  int upper, lower;
  double einsteinA;
};
constexpr BandSystem SYSTEMS[] = {
    {4, 0, 9.0e6},  // A3Phi - X3Delta
    {5, 0, 8.0e6},  // B3Pi - X3Delta
    {7, 0, 1.2e7},  // C3Delta - X3Delta
    {3, 0, 1.0e6},  // E3Pi - X3Delta
    {6, 1, 6.0e6},  // b1Pi - a1Delta
    {8, 1, 5.0e6},  // c1Phi - a1Delta
    {9, 1, 4.0e6},  // f1Delta - a1Delta
    {6, 2, 3.0e6},  // b1Pi - d1Sigma+
};

struct Level {
  // omega is the signed sum lambda + Sigma. The energy is a raw term value and the id 0 until
  // levelsOf has sorted the levels.
  int electronic, v, twiceJ, sigma2, omega;  // sigma2: 2 Sigma
  char parity;                                // 'e' or 'f'
  double energy;
  int64_t id;
};

double reducedMass(int slot) {
  const double ti = TITANIUM_MASS[slot - 1];
  return ti * OXYGEN_MASS / (ti + OXYGEN_MASS);
}

// massRatio is the reduced mass of 48TiO over that of this isotopologue. Vibration scales with its
// root, anharmonicity and rotation with the ratio itself, and alpha with its power 3/2; te,
// spinOrbit and lambdaDoubling stay as they are. For X3Delta of 48Ti with v = 0, J = 1 and Sigma =
// -1 this gives 504.5 - 1.125 - 101.2 + 0.5339 = 402.7089 cm-1.
double termValue(const Electronic& s, int v, int j, int sigma, char parity, double massRatio) {
  const double h = v + 0.5;
  const double omega = s.omega * std::sqrt(massRatio);
  const double omegaX = s.omegaX * massRatio;
  const double b = (s.be - s.alpha * h * std::sqrt(massRatio)) * massRatio;
  const int bigOmega = s.lambda + sigma;
  const double doubling = (parity == 'f' ? 1.0 : -1.0) * s.lambdaDoubling * j * (j + 1.0);
  return s.te + omega * h - omegaX * h * h + s.spinOrbit * s.lambda * sigma + b * (j * (j + 1.0) - bigOmega * bigOmega) +
         doubling;
}

std::vector<Level> levelsOf(int slot, const FixtureOptions& o) {
  const double massRatio = reducedMass(static_cast<int>(REFERENCE_SLOT)) / reducedMass(slot);
  std::vector<Level> levels;
  for (int e = 0; e < ELECTRONIC_COUNT; ++e) {
    const Electronic& s = ELECTRONIC[e];
    const int spin = (s.multiplicity - 1) / 2;
    for (int v = 0; v <= o.vMax; ++v) {
      for (int sigma = -spin; sigma <= spin; ++sigma) {
        const int omega = std::abs(s.lambda + sigma);
        // A Sigma state's Omega = 0 level has one parity a J; the others two.
        for (char parity : {'e', 'f'}) {
          if (s.lambda == 0 && parity == 'f') continue;
          // J cannot be smaller than Omega, so each ladder starts there.
          for (int j = omega; j <= o.jMax; ++j) {
            const double energy = termValue(s, v, j, sigma, parity, massRatio);
            // Energy rises with J while the rotational constant is positive, so the remaining
            // levels of this ladder lie above the limit too. The limit applies to the raw term
            // value, before the lowest is subtracted.
            if (energy > o.energyMax) break;
            levels.push_back({e, v, 2 * j, 2 * sigma, s.lambda + sigma, parity, energy, 0});
          }
        }
      }
    }
  }
  // ExoMol orders a states file by J, then by energy.
  std::sort(levels.begin(), levels.end(), [](const Level& a, const Level& b) {
    // Where lambdaDoubling is 0, the e and f levels of one J have equal energies and std::sort
    // leaves their order open. The ids still agree between the files, as both are written from
    // this one vector.
    if (a.twiceJ != b.twiceJ) return a.twiceJ < b.twiceJ;
    return a.energy < b.energy;
  });
  // The lowest level need not come first, because J sorts before energy: X3Delta starts at J = 1,
  // while d1Sigma+ has a J = 0 level thousands of cm-1 higher.
  const double lowest = levels.empty() ? 0.0 : std::min_element(levels.begin(), levels.end(), [](const Level& a, const Level& b) {
                                                  return a.energy < b.energy;
                                                })->energy;
  for (size_t i = 0; i < levels.size(); ++i) {
    levels[i].energy -= lowest;
    levels[i].id = static_cast<int64_t>(i) + 1;
  }
  return levels;
}

// Text to a file, plain or bzip2-compressed, through the door.
class TextSink {
 public:
  TextSink(tio::SystemDoor& door, const std::string& path, bool compressed)
      : door_(door), path_(path), fd_(tiogen::createFile(door, path)), compressed_(compressed) {
#if TIOPACK_BZIP2
    if (compressed_ && BZ2_bzCompressInit(&stream_, 9, 0, 0) != BZ_OK) throw std::runtime_error("cannot compress " + path);
#else
    // Refusing here keeps plain text from ending up under a name that promises bzip2.
    if (compressed_) throw std::runtime_error(path + ": this build has no libbz2 to compress with");
#endif
  }
  ~TextSink() {
    // Still open only when finish() was not reached, as after an exception; buffered text is then
    // dropped, and the close is not checked.
    if (fd_ >= 0) door_.closeFile(fd_);
#if TIOPACK_BZIP2
    if (compressed_) BZ2_bzCompressEnd(&stream_);
#endif
  }
  void put(const char* text, size_t length) {
    // Flushing before the append keeps the buffer within BLOCK, unless a single text is longer
    // than that.
    if (text_.size() + length > BLOCK) flush(false);
    text_.append(text, length);
  }
  void finish() {
    flush(true);
    const int fd = fd_;
    // Given up before the close, so that the destructor does not close the descriptor again if
    // closeFile throws.
    fd_ = -1;
    tiogen::closeFile(door_, fd, path_);
  }

 private:
  static constexpr size_t BLOCK = size_t{1} << 20;
  void flush(bool last) {
    if (!compressed_) {
      tiogen::writeAll(door_, fd_, reinterpret_cast<const unsigned char*>(text_.data()), text_.size(), path_);
      text_.clear();
      return;
    }
#if TIOPACK_BZIP2
    std::unique_ptr<char[]> out(new char[BLOCK]);
    stream_.next_in = text_.data();
    stream_.avail_in = static_cast<unsigned>(text_.size());
    // One pass may fill the output block before the input is used up, hence the loop. BZ_RUN is
    // done once all input is taken, though the compressor may still hold bytes back; BZ_FINISH
    // drains them and is done only at BZ_STREAM_END.
    for (;;) {
      stream_.next_out = out.get();
      stream_.avail_out = static_cast<unsigned>(BLOCK);
      const int status = BZ2_bzCompress(&stream_, last ? BZ_FINISH : BZ_RUN);
      tiogen::writeAll(door_, fd_, reinterpret_cast<const unsigned char*>(out.get()), BLOCK - stream_.avail_out, path_);
      if (last ? status == BZ_STREAM_END : stream_.avail_in == 0) break;
      if (status < 0) throw std::runtime_error("cannot compress " + path_);
    }
#endif
    text_.clear();
    (void)last;
  }

  tio::SystemDoor& door_;
  std::string path_;
  int fd_;
  bool compressed_;
  std::string text_;
#if TIOPACK_BZIP2
  // Zeroed, so that libbz2 finds null allocator pointers and uses its own default ones.
  bz_stream stream_{};
#endif
};

// The seven quanta declared here are the last seven columns writeStates prints, and the
// availability flags announce its uncertainty column; a change to the columns there has to be
// repeated here. Values are padded to 80 characters so that the # falls in one column.
void writeDefinition(tio::SystemDoor& door, const std::string& path, int slot, const FixtureOptions& o, int64_t states,
                     int64_t lines) {
  const std::string iso = isotopologueName(slot);
  char text[4096];
  const int length = std::snprintf(
      text, sizeof text,
      "EXOMOL.def                                                                      # ID\n"
      "%-80s# IsoFormula\n"
      "(%dTi)(16O)                                                                     # Iso-slug\n"
      "%-80s# Isotopologue dataset name\n"
      "20170101                                                                        # Version number with format YYYYMMDD\n"
      "%-80s# Inchikey\n"
      "2                                                                               # Number of atoms\n"
      "%-80.6f# Isotopologue mass (Da) and (kg)\n"
      "Cinfv                                                                           # Symmetry group\n"
      "0                                                                               # Number of irreducible representations\n"
      "%-80.6f# Maximum energy in the states file (cm-1)\n"
      "%-80lld# No. of states in .states file\n"
      "1                                                                               # Uncertainty availability (1=yes, 0=no)\n"
      "0                                                                               # Lifetime availability (1=yes, 0=no)\n"
      "0                                                                               # Lande g-factor availability (1=yes, 0=no)\n"
      "1                                                                               # No. of quanta cases\n"
      "%-80d# Quantum case label\n"
      "7                                                                               # No. of quanta defined\n"
      "+/-       # Quantum label\n%%1s       # Format quantum label\nTotal parity # Description quantum label\n"
      "e/f       # Quantum label\n%%1s       # Format quantum label\nRotationless parity # Description quantum label\n"
      "State     # Quantum label\n%%10s      # Format quantum label\nElectronic state # Description quantum label\n"
      "v         # Quantum label\n%%3d       # Format quantum label\nVibrational quantum number # Description quantum label\n"
      "Lambda    # Quantum label\n%%3d       # Format quantum label\nLambda # Description quantum label\n"
      "Sigma     # Quantum label\n%%5.1f     # Format quantum label\nSigma # Description quantum label\n"
      "Omega     # Quantum label\n%%5.1f     # Format quantum label\nOmega # Description quantum label\n"
      "%-80lld# Total number of transitions\n"
      "1                                                                               # No. of transition files\n",
      iso.c_str(), 45 + slot, o.dataSet.c_str(), "FIXTURE", TITANIUM_MASS[slot - 1] + OXYGEN_MASS, o.energyMax,
      static_cast<long long>(states), 1, static_cast<long long>(lines));
  TextSink sink(door, path, false);
  sink.put(text, static_cast<size_t>(length));
  sink.finish();
}

// Franck-Condon factor of a band, as a displaced oscillator's (s = 1).
double franckCondon(int vUpper, int vLower) {
  const int d = std::abs(vUpper - vLower);
  double value = std::exp(-1.0);
  // Gives exp(-1) / d!, which depends only on the size of the change in v: about 0.368 for d = 0
  // and 1, 0.184 for 2, 0.061 for 3.
  for (int k = 1; k <= d; ++k) value /= k;
  return value;
}

// Hoenl-London factor over 2J' + 1 (J, Omega of the lower level; dj = J' - J).
double rotationalShare(int j, int omegaLower, int omegaUpper, int dj) {
  // When Omega changes, the mean stands in for it: from 2 to 3, o = 2.5. An R line from J = 2 then
  // has (9 - 6.25) / 3 = 0.917, divided by 2J' + 1 = 7 to about 0.131. The P branch cannot divide
  // by zero, as the caller skips J' < 0.
  const double o = omegaUpper == omegaLower ? omegaLower : 0.5 * (omegaLower + omegaUpper);
  const int jUpper = j + dj;
  double factor = 0.0;
  if (dj == 1) factor = ((j + 1.0) * (j + 1.0) - o * o) / (j + 1.0);
  else if (dj == -1) factor = (j * 1.0 * j - o * o) / j;
  else factor = j == 0 ? 0.0 : (2.0 * j + 1.0) * o * o / (j * (j + 1.0));
  // Keeps weak lines from fading out: a Q line with o = 1 at J = 100 has 201 / 10100, about 0.02,
  // and is raised to 0.05.
  if (factor < 0.05) factor = 0.05;
  return factor / (2.0 * jUpper + 1.0);
}

int64_t writeTransitions(TextSink& sink, const std::vector<Level>& levels, const FixtureOptions& o) {
  // Levels by (electronic, v, 2 Sigma, parity, 2J) for the look-up of partners.
  std::vector<const Level*> sorted;
  // Pointers into levels, valid only while that vector is neither resized nor reordered.
  for (const Level& l : levels) sorted.push_back(&l);
  const auto keyLess = [](const Level* a, const Level* b) {
    return std::tie(a->electronic, a->v, a->sigma2, a->parity, a->twiceJ) <
           std::tie(b->electronic, b->v, b->sigma2, b->parity, b->twiceJ);
  };
  std::sort(sorted.begin(), sorted.end(), keyLess);
  const auto find = [&](int e, int v, int sigma2, char parity, int twiceJ) -> const Level* {
    Level probe{e, v, twiceJ, sigma2, 0, parity, 0.0, 0};
    const auto it = std::lower_bound(sorted.begin(), sorted.end(), &probe, keyLess);
    // lower_bound returns the first level not below the probe, which may be a different one. Only
    // an equal key is a partner; it is absent when the level was cut by a limit or J lies below
    // Omega.
    if (it == sorted.end() || keyLess(&probe, *it)) return nullptr;
    return *it;
  };
  int64_t count = 0;
  char row[96];
  for (const BandSystem& system : SYSTEMS) {
    const Electronic& up = ELECTRONIC[system.upper];
    const Electronic& low = ELECTRONIC[system.lower];
    for (const Level& lower : levels) {
      if (lower.electronic != system.lower) continue;
      const int j = lower.twiceJ / 2;
      for (int vUpper = 0; vUpper <= o.vMax; ++vUpper) {
        for (int dj = -1; dj <= 1; ++dj) {
          // Delta Sigma = 0; e <-> e, f <-> f for P and R, e <-> f for Q.
          const char parity = dj == 0 ? (lower.parity == 'e' ? 'f' : 'e') : lower.parity;
          if (j + dj < 0) continue;
          const Level* upper = find(system.upper, vUpper, lower.sigma2, parity, 2 * (j + dj));
          // Only a downward step is a line, which also keeps the wavenumber positive.
          if (upper == nullptr || upper->energy <= lower.energy) continue;
          if (dj == 0 && (lower.omega == 0 || upper->omega == 0)) continue;
          // All systems in the table pass this; a row whose Lambda differs by more than 1 would
          // yield no lines.
          if (up.lambda - low.lambda > 1 || low.lambda - up.lambda > 1) continue;
          const double wavenumber = upper->energy - lower.energy;
          const double bandOrigin = up.te - low.te;
          // Scales the coefficient with the cube of the wavenumber, relative to the difference in
          // te: for A3Phi - X3Delta, a line at 15000 cm-1 gets (15000 / 14170)³, about 1.19.
          const double ratio = wavenumber / bandOrigin;
          const double a = system.einsteinA * franckCondon(vUpper, lower.v) *
                           rotationalShare(j, std::abs(lower.omega), std::abs(upper->omega), dj) * ratio * ratio * ratio;
          const int n = std::snprintf(row, sizeof row, "%12lld %12lld %10.4e %15.6f\n",
                                      static_cast<long long>(upper->id), static_cast<long long>(lower.id), a, wavenumber);
          sink.put(row, static_cast<size_t>(n));
          // Exactly linesMax lines are written before the stop, and systems further down the table
          // may get none. With 0 or a negative value the test never holds, so the count is
          // unlimited.
          if (++count == o.linesMax) return count;
        }
      }
    }
  }
  return count;
}

void writeStates(TextSink& sink, const std::vector<Level>& levels, int slot) {
  char row[160];
  for (const Level& l : levels) {
    const int j = l.twiceJ / 2;
    // Total parity of an e level is (-1)^J, of an f level the other.
    const bool even = (j % 2 == 0) == (l.parity == 'e');
    // The weight is the nuclear degeneracy times 2J + 1: for 47Ti at J = 3, 6 × 7 = 42. An f level
    // of that J has even total parity and prints '+'.
    const int n = std::snprintf(row, sizeof row, "%12lld %12.6f %6d %7d %12.6f %c %c %-10s %3d %3d %5.1f %5.1f\n",
                                static_cast<long long>(l.id), l.energy, NUCLEAR_DEGENERACY[slot - 1] * (2 * j + 1), j,
                                0.01 + 0.0001 * j, even ? '+' : '-', l.parity, ELECTRONIC[l.electronic].name, l.v,
                                ELECTRONIC[l.electronic].lambda, 0.5 * l.sigma2, static_cast<double>(l.omega));
    sink.put(row, static_cast<size_t>(n));
  }
}

}  // namespace

std::string isotopologueName(int slot) { return std::to_string(45 + slot) + "Ti-16O"; }

std::vector<FixtureFiles> writeExomolFixture(tio::SystemDoor& door, const FixtureOptions& o) {
  tiogen::makeDirectories(door, o.dir);
  std::vector<FixtureFiles> written;
  const char* compressed = o.bzip2 ? ".bz2" : "";
  for (int slot : o.slots) {
    FixtureFiles f;
    f.slot = slot;
    const std::string stem = o.dir + "/" + isotopologueName(slot) + "__" + o.dataSet;
    f.definition = stem + ".def";
    f.states = stem + ".states" + compressed;
    f.trans = stem + ".trans" + compressed;
    const std::vector<Level> levels = levelsOf(slot, o);
    {
      // The inner block destroys this sink, with its buffer and compressor, before the one for the
      // transitions is opened.
      TextSink states(door, f.states, o.bzip2);
      writeStates(states, levels, slot);
      states.finish();
    }
    TextSink trans(door, f.trans, o.bzip2);
    f.lineCount = writeTransitions(trans, levels, o);
    trans.finish();
    f.stateCount = static_cast<int64_t>(levels.size());
    writeDefinition(door, f.definition, slot, o, f.stateCount, f.lineCount);
    written.push_back(f);
  }
  return written;
}

}  // namespace tiopack
