/*
 * Turns the text of ExoMol definition, states and transition files into values, and their file
 * names into isotope slots and data set stems. A definition, or a list of names, yields a
 * StateColumns, which tells parseStateRow how many numbers to step over after J and how many
 * labels to keep. labelColumnsOf finds among the same names the columns that levelLabelOf needs to
 * build a level's eight characters. Rows that do not fit come back as nullopt, not as exceptions,
 * and no state is kept between calls.
 */
#include "tools/pack/exomolformat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tiopack {

namespace {

// This also limits the named labels: with more than 64 names, parseStateRow can never split enough
// fields and refuses the row.
constexpr int MOST_STATE_FIELDS = 64;
constexpr std::string_view TITANIUM_OXIDE = "Ti-16O__";
constexpr int FIRST_MASS = 46;
constexpr int LAST_MASS = 50;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (isBlank(text.front()) || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (isBlank(text.back()) || text.back() == '\n')) text.remove_suffix(1);
  return text;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

template <typename Number>
bool numberOf(std::string_view field, Number* value) {
  const char* end = field.data() + field.size();
  const auto [stop, error] = std::from_chars(field.data(), end, *value);
  // The whole field has to be used up, so "12x" is refused although from_chars reads 12 from it.
  // An empty field fails as well.
  return error == std::errc() && stop == end;
}

// A real number as the files write them (from_chars does not take a '+').
bool realOf(std::string_view field, double* value) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  // from_chars accepts "inf" and "nan", so finiteness is checked separately.
  return numberOf(field, value) && std::isfinite(*value);
}

// The outer loop runs over the columns, so when several match, the leftmost wins whatever the
// order of the wanted names. Those must be given in lower case, as only the column names are
// lowered.
int indexOfName(const std::vector<std::string>& names, std::initializer_list<std::string_view> wanted) {
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string name = lowered(names[i]);
    for (std::string_view w : wanted) {
      if (name == w) return static_cast<int>(i);
    }
  }
  return -1;
}

// "X3Delta" -> "X3D", "d1Sigma+" -> "d1S": the letter, the multiplicity and
// the first letter of Lambda's name; a name of another form, its first three.
void stateAbbreviation(std::string_view name, char* out) {
  // Exactly three characters are written, with no terminating zero. The blanks remain where the
  // name is shorter, so "A" becomes "A" and two blanks.
  std::memset(out, ' ', 3);
  if (name.size() >= 3 && std::isdigit(static_cast<unsigned char>(name[1]))) {
    out[0] = name[0];
    out[1] = name[1];
    out[2] = name[2];
    return;
  }
  std::memcpy(out, name.data(), std::min<size_t>(3, name.size()));
}

}  // namespace

// The fields are views into text, and parseStateRow relies on this to work out offsets in the row
// from their pointers. With most at 0 nothing is written to fields. A newline does not count as a
// blank here.
int splitFields(std::string_view text, std::string_view* fields, int most) {
  int count = 0;
  size_t at = 0;
  while (count < most) {
    while (at < text.size() && isBlank(text[at])) ++at;
    if (at >= text.size()) break;
    const size_t start = at;
    while (at < text.size() && !isBlank(text[at])) ++at;
    fields[count++] = text.substr(start, at - start);
  }
  return count;
}

std::optional<StateColumns> stateColumnsOfDefinition(std::string_view text) {
  StateColumns columns;
  bool recognised = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t hash = line.find('#');
    // Lines without a '#' carry no meaning to match and are passed over.
    if (hash == std::string_view::npos) continue;
    const std::string_view value = trimmed(line.substr(0, hash));
    const std::string meaning = lowered(trimmed(line.substr(hash + 1)));
    if (startsWith(meaning, "uncertainty availability") || startsWith(meaning, "lifetime availability") ||
        startsWith(meaning, "lande g-factor availability")) {
      // An availability line proves that the text is a definition even when its value is 0. Only
      // the value "1" adds a column.
      recognised = true;
      if (value == "1") ++columns.optionalNumbers;
    } else if (meaning == "quantum label") {
      recognised = true;
      columns.quantaNames.emplace_back(value);
    }
  }
  if (!recognised) return std::nullopt;
  return columns;
}

StateColumns stateColumnsOfNames(std::string_view names, int optionalNumbers) {
  StateColumns columns;
  columns.optionalNumbers = optionalNumbers;
  while (!names.empty()) {
    const size_t comma = names.find(',');
    const std::string_view name = trimmed(names.substr(0, comma));
    // Empty names are dropped, so "v,,Omega" names two columns, not three.
    if (!name.empty()) columns.quantaNames.emplace_back(name);
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return columns;
}

std::optional<int> isotopeSlotOfFileName(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  int mass = 0;
  // The length is checked first because substr throws when its start lies beyond the end. The name
  // needs at least ten characters, two for the mass and eight for the fixed part.
  if (name.size() < 2 + TITANIUM_OXIDE.size() || !numberOf(name.substr(0, 2), &mass)) return std::nullopt;
  if (name.substr(2, TITANIUM_OXIDE.size()) != TITANIUM_OXIDE) return std::nullopt;
  if (mass < FIRST_MASS || mass > LAST_MASS) return std::nullopt;
  return mass - FIRST_MASS + 1;
}

std::string dataSetStem(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dataset = name.find("__");
  if (dataset == std::string_view::npos) return std::string(name);
  // The search starts at the data set, so an earlier dot does not cut the name. In
  // "48Ti-16O__Toto__0-1000.trans" the second "__" at 14 comes before the dot, which leaves
  // "48Ti-16O__Toto".
  const size_t dot = name.find('.', dataset);
  size_t cut = name.find("__", dataset + 2);  // a trans file's __RANGE
  if (dot != std::string_view::npos && (cut == std::string_view::npos || dot < cut)) cut = dot;
  return std::string(name.substr(0, cut));
}

LabelColumns labelColumnsOf(const StateColumns& columns) {
  const std::vector<std::string>& names = columns.quantaNames;
  LabelColumns c;
  c.state = indexOfName(names, {"state", "elecstate", "electronic state", "estate", "es"});
  c.v = indexOfName(names, {"v", "vib"});
  c.parity = indexOfName(names, {"e/f", "ef", "rot_par", "par_ef", "kronig"});
  c.omega = indexOfName(names, {"omega", "|omega|"});
  return c;
}

std::optional<StateRow> parseStateRow(std::string_view row, const StateColumns& columns) {
  std::string_view fields[4];
  if (splitFields(row, fields, 4) < 4) return std::nullopt;
  StateRow state;
  double j = 0.0;
  if (!numberOf(fields[0], &state.id) || !realOf(fields[1], &state.energy) || !numberOf(fields[2], &state.degeneracy) ||
      !realOf(fields[3], &j)) {
    return std::nullopt;
  }
  const double twice = 2.0 * j;
  // J has to be a multiple of one half: 2.5 gives 5, while 0.25 gives 0.5 and is refused. The
  // upper bound keeps the cast to int in range.
  if (!(twice >= 0.0 && twice < 100000.0) || twice != std::floor(twice)) return std::nullopt;
  state.twiceJ = static_cast<int>(twice);
  // The quantum labels start after J and the optional numbers.
  size_t at = static_cast<size_t>(fields[3].data() + fields[3].size() - row.data());
  std::string_view rest = row.substr(at);
  // The optional numbers are counted but not parsed, so a "nan" lifetime does not refuse the row.
  // optionalNumbers must lie within 0 to 3, the size of this array.
  std::string_view numbers[3];
  if (splitFields(rest, numbers, columns.optionalNumbers) < columns.optionalNumbers) return std::nullopt;
  if (columns.optionalNumbers > 0) {
    const std::string_view& last = numbers[columns.optionalNumbers - 1];
    at = static_cast<size_t>(last.data() + last.size() - row.data());
  }
  // Only the quantum labels the columns name: columns after them (a data
  // set's auxiliary ones, such as where an energy comes from) may differ
  // between isotopologues for the same level.
  std::string_view labels = trimmed(row.substr(at));
  const int named = static_cast<int>(columns.quantaNames.size());
  // With no names given, everything after the numbers is kept as the labels.
  if (named > 0) {
    std::string_view fields[MOST_STATE_FIELDS];
    const int count = splitFields(labels, fields, std::min(named, MOST_STATE_FIELDS));
    if (count < named) return std::nullopt;
    // The cut falls at the end of the last named field, and the blanks between labels stay as the
    // row has them.
    labels = labels.substr(0, static_cast<size_t>(fields[count - 1].data() + fields[count - 1].size() - labels.data()));
  }
  // This is a view into row, so the row's text has to outlive the StateRow.
  state.quanta = labels;
  return state;
}

// Fills exactly eight characters, with no terminating zero: "d1Sigma+", v 0, parity f and Omega 0
// give "d1S  0f0". Parts that are missing stay blank.
void levelLabelOf(std::string_view quanta, const LabelColumns& columns, char* label) {
  std::memset(label, ' ', 8);
  std::string_view fields[MOST_STATE_FIELDS];
  const int count = splitFields(quanta, fields, MOST_STATE_FIELDS);
  // A column that is not given (-1) or lies past the fields found reads as empty, which the checks
  // below treat as missing.
  const auto field = [&](int index) { return index >= 0 && index < count ? fields[index] : std::string_view(); };
  if (field(columns.state).empty() || field(columns.v).empty()) {
    std::memcpy(label, quanta.data(), std::min<size_t>(8, quanta.size()));
    return;
  }
  stateAbbreviation(field(columns.state), label);
  const std::string_view v = field(columns.v);
  // A v of "7" lands in label[5], the last of its three places. One of four or more characters
  // does not fit and is shown as stars.
  if (v.size() <= 3) std::memcpy(label + 3 + (3 - v.size()), v.data(), v.size());
  else std::memcpy(label + 3, "***", 3);
  const std::string_view parity = field(columns.parity);
  if (!parity.empty()) label[6] = parity.front();
  std::string_view omega = field(columns.omega);
  // Only the magnitude is kept: "-2.0" loses its sign, then its ".0", and gives '2'. What is still
  // longer than one character, such as "2.5" or "10", becomes '*'.
  if (!omega.empty() && (omega.front() == '-' || omega.front() == '+')) omega.remove_prefix(1);
  if (omega.size() > 2 && omega.substr(omega.size() - 2) == ".0") omega.remove_suffix(2);
  if (omega.size() == 1) label[7] = omega.front();
  else if (!omega.empty()) label[7] = '*';
}

std::optional<TransitionRow> parseTransitionRow(std::string_view row) {
  std::string_view fields[3];
  // A fourth column, the wavenumber, is ignored when present.
  if (splitFields(row, fields, 3) < 3) return std::nullopt;
  TransitionRow t;
  if (!numberOf(fields[0], &t.upper) || !numberOf(fields[1], &t.lower) || !realOf(fields[2], &t.einsteinA)) {
    return std::nullopt;
  }
  return t;
}

}  // namespace tiopack
