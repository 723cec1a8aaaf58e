/*
 * Turns a journal note into text and back, and judges the text it is given. Writing builds a body,
 * fingerprints it and appends the fingerprint, for the begin block and the commit line alike.
 * Reading splits the text into fields by patterns, converts them with range checks and compares
 * the fingerprint. The begin block is also rendered again and compared with what was read, so the
 * text builders and the patterns have to be changed together.
 */
#include "units/journalformat.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "records/littleendian.h"

namespace tio {

namespace {

// The titles differ only in the version digit. A version 1 block carries neither a window nor a
// previous line, so the reader picks its pattern by the title.
constexpr const char* TITLE = "tioconv rerun journal 2\n";
constexpr const char* FIRST_TITLE = "tioconv rerun journal 1\n";
// The journal's lines as patterns: '#' a decimal number (a minus sign
// allowed), '%' a fingerprint of 16 hexadecimal digits, anything else
// itself.
std::string repeated(const char* field, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += field;
  return text;
}

// A unit line for each line output.
std::string unitLinesPattern() {
  std::string pattern;
  for (int unit : LINE_OUTPUTS) pattern += "unit " + std::to_string(unit) + " # # # # %\n";
  return pattern;
}

// Each made once, when first matched.
const std::string& beginPattern() {
  static const std::string pattern =
      std::string(TITLE) + "NLINES #\ncontrol # # %\nwindow % %\n" + unitLinesPattern();
  return pattern;
}
// The begin block of version 1: no window.
const std::string& firstBeginPattern() {
  static const std::string pattern = std::string(FIRST_TITLE) + "NLINES #\ncontrol # # %\n" + unitLinesPattern();
  return pattern;
}
// NLINES, each output's length and tail, the control record's fingerprint, the window.
const std::string& previousPattern() {
  static const std::string pattern =
      "previous #" + repeated(" #", LINE_OUTPUT_COUNT) + repeated(" %", LINE_OUTPUT_COUNT) + " % % %\n";
  return pattern;
}
constexpr const char* BEGIN_LINE_PATTERN = "begin %\n";
const std::string& commitPattern() {
  static const std::string pattern = [] {
    std::string text = "commit #" + repeated(" #", LINE_OUTPUT_COUNT) + repeated(" %", LINE_OUTPUT_COUNT);
    for (int unit : NOTED_INPUTS) text += " input " + std::to_string(unit) + " # # # # #";
    return text + " %\n";
  }();
  return pattern;
}
// The commit line of an earlier version: no tails, no inputs.
const std::string& shortCommitPattern() {
  static const std::string pattern = "commit #" + repeated(" #", LINE_OUTPUT_COUNT) + " %\n";
  return pattern;
}
constexpr size_t FINGERPRINT_DIGITS = 16;

enum class Match { Whole, Prefix, No };

// Matches text from `at` against the pattern, collecting its fields; on a
// whole match `at` moves past it. Prefix: the text ends inside the pattern,
// in agreement with it so far.
Match matchPattern(const std::string& text, size_t& at, const char* pattern, std::vector<std::string>& fields) {
  // Works on a copy of the position, so a failed match leaves `at` where it was and another
  // pattern can be tried from there. Fields already collected stay in the vector, so each attempt
  // needs its own.
  size_t i = at;
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (i == text.size()) return Match::Prefix;
    if (*p == '#' || *p == '%') {
      std::string field;
      if (*p == '#' && text[i] == '-') field += text[i++];
      // Twenty characters hold the longest 64-bit values: 18446744073709551615 has 20 digits,
      // -9223372036854775808 has 19 and its sign. A longer run leaves a digit where the pattern
      // wants a separator, which gives No.
      const size_t most = *p == '%' ? FINGERPRINT_DIGITS : 20;
      // strchr also finds the terminating zero of its string, so a zero byte in the text has to be
      // excluded separately.
      while (i < text.size() && field.size() < most &&
             (*p == '%' ? std::strchr("0123456789abcdef", text[i]) != nullptr && text[i] != '\0'
                        : text[i] >= '0' && text[i] <= '9')) {
        field += text[i++];
      }
      const size_t digits = field.size() - (field.starts_with("-") ? 1 : 0);
      // A number that runs to the end of the text may have lost digits, so it counts as cut off:
      // "NLINES 12" could have been 123. A fingerprint has a fixed width and is unfinished only
      // below 16 digits.
      if (i == text.size() && (*p == '#' || digits < FINGERPRINT_DIGITS)) return Match::Prefix;
      if (digits == 0 || (*p == '%' && digits != FINGERPRINT_DIGITS)) return Match::No;
      fields.push_back(field);
      continue;
    }
    if (text[i] != *p) return Match::No;
    ++i;
  }
  at = i;
  return Match::Whole;
}

// Reads the fields in order, each range-checked; false when one does not fit.
class FieldReader {
 public:
  explicit FieldReader(const std::vector<std::string>& fields) : fields_(fields) {}
  template <typename Integer>
  bool decimal(Integer& value) {
    if (next_ >= fields_.size()) return false;
    const std::string& text = fields_[next_++];
    // strtoll signals overflow through errno and does not clear it on success, so an old value
    // must go first. The limits check below then covers types narrower than long long.
    errno = 0;
    char* end = nullptr;
    if constexpr (std::is_signed_v<Integer>) {
      const long long read = std::strtoll(text.c_str(), &end, 10);
      if (errno != 0 || read < std::numeric_limits<Integer>::min() || read > std::numeric_limits<Integer>::max()) {
        return false;
      }
      value = static_cast<Integer>(read);
    } else {
      // strtoull accepts a minus sign and wraps the value, so -1 would read as the largest number;
      // the sign is refused before the call.
      if (text.starts_with("-")) return false;
      const unsigned long long read = std::strtoull(text.c_str(), &end, 10);
      if (errno != 0 || read > std::numeric_limits<Integer>::max()) return false;
      value = static_cast<Integer>(read);
    }
    return true;
  }
  bool hex(uint64_t& value) {
    if (next_ >= fields_.size()) return false;
    value = std::strtoull(fields_[next_++].c_str(), nullptr, 16);
    return true;
  }

 private:
  const std::vector<std::string>& fields_;
  size_t next_ = 0;
};

std::string hexText(uint64_t value) {
  char text[FINGERPRINT_DIGITS + 1];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

uint64_t textFingerprint(const std::string& text) { return fingerprintOf(text.data(), text.size()); }

// Window ends travel as the bit pattern of the double, 1.0 as 3ff0000000000000, so reading gives
// back exactly the value written, with no decimal rounding.
uint64_t bitsOf(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

double doubleOf(uint64_t bits) {
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The begin block's lines before its begin line, in the version the note
// was read from.
std::string beginBodyText(const JournalNote& note) {
  std::string text = note.knowsWindow ? TITLE : FIRST_TITLE;
  text += "NLINES " + std::to_string(note.NLINES) + "\n";
  text += "control " + std::to_string(note.controlDevice) + " " + std::to_string(note.controlInode) + " " +
          hexText(note.controlFingerprint) + "\n";
  if (note.knowsWindow) text += "window " + hexText(bitsOf(note.WLBEG)) + " " + hexText(bitsOf(note.WLEND)) + "\n";
  for (const NotedUnit& unit : note.units) {
    text += "unit " + std::to_string(unit.unit) + " " + std::to_string(unit.regular) + " " +
            std::to_string(unit.device) + " " + std::to_string(unit.inode) + " " + std::to_string(unit.length) + " " +
            hexText(unit.tail) + "\n";
  }
  if (note.previous.has_value()) {
    const PreviousRun& previous = *note.previous;
    text += "previous " + std::to_string(previous.NLINES);
    for (int64_t length : previous.length) text += " " + std::to_string(length);
    for (uint64_t tail : previous.tail) text += " " + hexText(tail);
    text += " " + hexText(previous.controlFingerprint) + " " + hexText(bitsOf(previous.WLBEG)) + " " +
            hexText(bitsOf(previous.WLEND)) + "\n";
  }
  return text;
}

std::string inputText(const NotedInput& input) {
  return "input " + std::to_string(input.unit) + " " + std::to_string(input.device) + " " +
         std::to_string(input.inode) + " " + std::to_string(input.length) + " " + std::to_string(input.modifiedNs) +
         " " + std::to_string(input.changedNs);
}

// The commit line before its fingerprint.
std::string commitBodyText(const JournalCommit& commit) {
  std::string text = "commit " + std::to_string(commit.NLINES);
  for (int64_t length : commit.length) text += " " + std::to_string(length);
  if (!commit.knowsEnd) return text;
  for (uint64_t tail : commit.tail) text += " " + hexText(tail);
  for (const NotedInput& input : commit.inputs) text.append(" ").append(inputText(input));
  return text;
}

bool readBeginFields(const std::vector<std::string>& fields, JournalNote& note) {
  FieldReader read(fields);
  bool sound = read.decimal(note.NLINES) && read.decimal(note.controlDevice) && read.decimal(note.controlInode) &&
               read.hex(note.controlFingerprint);
  if (sound && note.knowsWindow) {
    uint64_t start = 0;
    uint64_t end = 0;
    sound = read.hex(start) && read.hex(end);
    note.WLBEG = doubleOf(start);
    note.WLEND = doubleOf(end);
  }
  // The pattern alone would let through a regular flag of 7 or a length of -5, so both are
  // range-checked here. The loop ends at the first field that does not fit.
  for (int i = 0; i < LINE_OUTPUT_COUNT && sound; ++i) {
    NotedUnit& unit = note.units[i];
    unit.unit = LINE_OUTPUTS[i];
    sound = read.decimal(unit.regular) && read.decimal(unit.device) && read.decimal(unit.inode) &&
            read.decimal(unit.length) && read.hex(unit.tail) && (unit.regular == 0 || unit.regular == 1) &&
            unit.length >= 0;
  }
  return sound;
}

bool readPreviousFields(const std::vector<std::string>& fields, PreviousRun& previous) {
  FieldReader read(fields);
  uint64_t start = 0;
  uint64_t end = 0;
  bool sound = read.decimal(previous.NLINES);
  for (int64_t& length : previous.length) sound = sound && read.decimal(length) && length >= 0;
  for (uint64_t& tail : previous.tail) sound = sound && read.hex(tail);
  sound = sound && read.hex(previous.controlFingerprint) && read.hex(start) && read.hex(end);
  previous.WLBEG = doubleOf(start);
  previous.WLEND = doubleOf(end);
  return sound;
}

bool readCommitFields(const std::vector<std::string>& fields, bool knowsEnd, JournalCommit& commit) {
  FieldReader read(fields);
  commit.knowsEnd = knowsEnd;
  bool sound = read.decimal(commit.NLINES);
  for (int64_t& length : commit.length) sound = sound && read.decimal(length);
  if (sound && knowsEnd) {
    for (uint64_t& tail : commit.tail) sound = sound && read.hex(tail);
    for (int i = 0; i < NOTED_INPUT_COUNT && sound; ++i) {
      NotedInput& input = commit.inputs[i];
      input.unit = NOTED_INPUTS[i];
      sound = read.decimal(input.device) && read.decimal(input.inode) && read.decimal(input.length) &&
              read.decimal(input.modifiedNs) && read.decimal(input.changedNs);
    }
  }
  uint64_t print = 0;
  // The fingerprint is taken over the line rendered again from the parsed values, not over the
  // bytes read. knowsEnd and the input unit numbers are part of that rendering, so they have to be
  // set before this point.
  return sound && read.hex(print) && print == textFingerprint(commitBodyText(commit));
}

// What follows a sound begin block: nothing, a commit line cut short (its
// rewrite never began), or one whole commit line.
JournalShape readCommit(const std::string& text, size_t at, JournalNote& note) {
  if (at == text.size()) return JournalShape::Whole;
  // Both forms agree up to the first fingerprint; after it the long one wants a space where the
  // short one has its line feed. A complete short line therefore gives No on the first pass and is
  // taken on the second.
  for (const bool knowsEnd : {true, false}) {
    const char* pattern = (knowsEnd ? commitPattern() : shortCommitPattern()).c_str();
    size_t end = at;
    std::vector<std::string> fields;
    const Match match = matchPattern(text, end, pattern, fields);
    // An unfinished commit line leaves note.commit unset while the shape is still Whole, so a
    // caller has to look at the commit, not the shape, to know whether one was read.
    if (match == Match::Prefix) return JournalShape::Whole;
    if (match == Match::No) continue;
    JournalCommit commit;
    if (end != text.size() || !readCommitFields(fields, knowsEnd, commit)) {
      return JournalShape::Edited;
    }
    note.commit = commit;
    return JournalShape::Whole;
  }
  return JournalShape::Edited;
}

}  // namespace

// 64-bit FNV-1a: each byte is xored in before the multiplication, which wraps modulo 2^64.
// Journals already on disk are checked against it, so a changed step would make them read as
// Edited.
uint64_t fingerprintOf(const void* bytes, size_t length) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (size_t i = 0; i < length; ++i) {
    hash ^= data[i];
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

uint64_t controlFingerprint(const ControlRecord& control) {
  // The count is set to 0 before hashing, so records that differ only in NLINES, say 100 and 250,
  // have the same fingerprint.
  return fingerprintOf(withNlines(control, 0).bytes, CONTROL_RECORD_LENGTH);
}

std::string beginBlockText(const JournalNote& note) {
  const std::string body = beginBodyText(note);
  return body + "begin " + hexText(textFingerprint(body)) + "\n";
}

std::string commitLineText(const JournalCommit& commit) {
  const std::string body = commitBodyText(commit);
  return body + " " + hexText(textFingerprint(body)) + "\n";
}

// Goes through the text in order, each whole match moving `at` past what it took, and returns at
// the first part that decides the shape. The note is filled on the way, so it may be half filled
// when the shape is not Whole.
ReadJournal readJournalText(const std::string& found) {
  // Zeros at the end are a write whose length reached the disk and whose
  // bytes did not: what is read is what came before them.
  const std::string text = found.substr(0, found.find_last_not_of('\0') + 1);
  // A text of nothing but zeros is empty by now, since npos + 1 is 0; an empty text matches as
  // Prefix and ends as CutShort.
  ReadJournal read;
  size_t at = 0;
  std::vector<std::string> fields;
  const bool first = text.starts_with(FIRST_TITLE);
  read.note.knowsWindow = !first;
  const Match begin = matchPattern(text, at, (first ? firstBeginPattern() : beginPattern()).c_str(), fields);
  const bool titled = text.starts_with(TITLE) || first || std::string(TITLE).starts_with(text);
  if (begin == Match::No) {
    read.shape = titled ? JournalShape::Edited : JournalShape::Foreign;
    return read;
  }
  // The previous line is optional. If the begin line follows instead, the match gives No and `at`
  // has not moved. If the text stops right after the units it gives Prefix, which is right either
  // way because a begin line was still due.
  std::vector<std::string> previousFields;
  const Match previous =
      begin == Match::Whole && !first ? matchPattern(text, at, previousPattern().c_str(), previousFields) : Match::No;
  if (previous == Match::Prefix) {
    read.shape = JournalShape::CutShort;
    return read;
  }
  if (previous == Match::Whole) {
    read.note.previous = PreviousRun{};
    if (!readPreviousFields(previousFields, *read.note.previous)) {
      read.shape = JournalShape::Edited;
      return read;
    }
  }
  // The begin line's fingerprint covers everything before it, the previous line included, so the
  // end of the body is noted before the next match moves `at`.
  const size_t bodyEnd = at;
  std::vector<std::string> printField;
  const Match beginLine = begin == Match::Whole ? matchPattern(text, at, BEGIN_LINE_PATTERN, printField) : begin;
  if (beginLine == Match::Prefix) {
    read.shape = JournalShape::CutShort;
    return read;
  }
  uint64_t print = 0;
  // The body is tested twice: its bytes against the fingerprint, then against the note rendered
  // again. The second test refuses spellings the first cannot, such as "NLINES 007" under a
  // matching fingerprint, which renders as "NLINES 7". The fields must be read before it, as the
  // rendering uses them.
  if (beginLine == Match::No || !readBeginFields(fields, read.note) || !FieldReader(printField).hex(print) ||
      print != textFingerprint(text.substr(0, bodyEnd)) || beginBodyText(read.note) != text.substr(0, bodyEnd)) {
    read.shape = JournalShape::Edited;
    return read;
  }
  read.shape = readCommit(text, at, read.note);
  return read;
}

}  // namespace tio
