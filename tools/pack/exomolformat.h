#pragma once
// The ExoMol text format, as far as packing needs it; pure text in, values
// out (no file):
//   ISO__DATASET.def     one value a line, its meaning after '#': which
//                        optional columns the states file has, then the
//                        name of each quantum label column
//   ISO__DATASET.states  ID E g_tot J [unc] [tau] [g_Lande] quanta...
//   ISO__DATASET.trans   upper_ID lower_ID A [wavenumber]
// IDs count the states file's rows from 1. Every field is separated by
// blanks or tabs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tiopack {

// What the .def says about the states file's columns after J.
struct StateColumns {
  int optionalNumbers = 0;               // uncertainty, lifetime, Lande g: those given
  std::vector<std::string> quantaNames;  // the quantum label columns, in order
};

// The columns of a .def's text; nothing when it names no quantum label and
// none of the availability lines (not a .def).
std::optional<StateColumns> stateColumnsOfDefinition(std::string_view text);
// The columns named as a list "NAME,NAME,..." (quantum labels only).
StateColumns stateColumnsOfNames(std::string_view names, int optionalNumbers);

// The isotope slot (1..5, mass 46..50) of a file named as ExoMol names
// titanium monoxide's: "46Ti-16O__..." to "50Ti-16O__..." (any folder
// before); nothing for another name.
std::optional<int> isotopeSlotOfFileName(std::string_view path);
// The data set's part of the name: "48Ti-16O__Toto" of ".../48Ti-16O__Toto.states.bz2".
std::string dataSetStem(std::string_view path);

// Where, among the quantum labels, the four that make a level's label are:
// the electronic state, v, the e/f parity and Omega (-1: not given).
struct LabelColumns {
  int state = -1;
  int v = -1;
  int parity = -1;
  int omega = -1;
};
LabelColumns labelColumnsOf(const StateColumns& columns);

// One row of a states file.
struct StateRow {
  int64_t id = 0;
  double energy = 0.0;  // cm-1
  int64_t degeneracy = 0;
  int twiceJ = 0;       // 2J: J is integer or half-integer
  std::string_view quanta;  // the quantum labels the columns name, as the row has them
};
// Nothing when the row does not hold ID, E, g, J, the optional numbers and
// the quantum labels the columns name; columns after those are not read.
std::optional<StateRow> parseStateRow(std::string_view row, const StateColumns& columns);

// The eight characters a level table holds for a level: the electronic
// state in three ("X3Delta" -> "X3D"), v right-aligned in three, e/f, |Omega|
// ("X3D 12e2"); the quantum labels' first eight characters, blank-padded,
// when the state or v is not among them.
void levelLabelOf(std::string_view quanta, const LabelColumns& columns, char* label);

// One row of a trans file.
struct TransitionRow {
  int64_t upper = 0;
  int64_t lower = 0;
  double einsteinA = 0.0;  // s-1
};
std::optional<TransitionRow> parseTransitionRow(std::string_view row);

// The blank- or tab-separated fields of a text, in order (at most `most`;
// the rest of the text ignored).
int splitFields(std::string_view text, std::string_view* fields, int most);

}  // namespace tiopack
