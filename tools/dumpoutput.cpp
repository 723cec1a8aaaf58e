/*
 * Turns values into text, lays them out as aligned columns or CSV, and gathers the result in one
 * buffer shared by the whole process. Table hands over each row as it ends, FieldList a whole
 * record at end(). Both go through out(), which empties the buffer once it holds OUT_BLOCK bytes;
 * a smaller remainder leaves only through flushOut(). sendOutputThrough() has to come first:
 * without a channel, flushed text is dropped and still reported as arrived.
 */
#include "tools/dumpoutput.h"

#include <charconv>
#include <cstring>

namespace tiodump {

namespace {

constexpr size_t OUT_BLOCK = 1 << 20;
std::string OUT;
bool OUT_DISCARDED = false;
// Standard output, set once by main.
tio::StandardOutput* OUT_CHANNEL = nullptr;

template <typename T>
std::string shortest(T value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value);
  // to_chars writes no terminating null, so the length comes from result.ptr; a double's shortest
  // form fits easily in 64 characters.
  return std::string(text, result.ptr);
}

// Text between double quotes, appended piece by piece: g++ 12 at -O3 takes a
// one-character literal + std::string for an overlapping copy (-Wrestrict).
std::string inQuotes(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(text).push_back('"');
  return quoted;
}

std::string csvQuoted(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string exactText(float value) { return shortest(value); }
std::string exactText(double value) { return shortest(value); }

std::string readableText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string bytesText(const unsigned char* bytes, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = bytes[i];
    // The backslash is escaped too, as \x5c, so that the four characters \x00 in the data cannot
    // be mistaken for a zero byte.
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    }
  }
  return text;
}

Table::Table(std::vector<Column> columns, bool csv) : columns_(std::move(columns)), csv_(csv) {}

void Table::header() {
  for (const Column& column : columns_) put(column.name, false);
  endRow();
}

void Table::cell(std::string_view text) { put(text, false); }
void Table::textCell(std::string_view text) { put(text, true); }

void Table::put(std::string_view text, bool quoted) {
  if (csv_) {
    if (at_ > 0) line_ += ',';
    line_ += quoted ? csvQuoted(text) : std::string(text);
  } else {
    if (at_ > 0) line_ += ' ';
    // A cell beyond the last column gets width 0: it is printed unpadded instead of reading past
    // columns_.
    const int width = at_ < columns_.size() ? columns_[at_].width : 0;
    const std::string shown = quoted ? inQuotes(text) : std::string(text);
    if (static_cast<int>(shown.size()) < width) line_.append(static_cast<size_t>(width) - shown.size(), ' ');
    line_ += shown;
  }
  ++at_;
}

void Table::endRow() {
  line_ += '\n';
  out(line_);
  line_.clear();
  at_ = 0;
}

void FieldList::field(std::string_view name, std::string_view value, std::string_view note) {
  // CSV drops the note and takes the value as it stands; textField() quotes its text before it
  // gets here.
  if (csv_) {
    names_.emplace_back(name);
    values_.emplace_back(value);
    return;
  }
  constexpr size_t NAME_WIDTH = 15;
  std::string line = "  " + std::string(name);
  // The two leading spaces count towards NAME_WIDTH: a name of 4 characters gets 9 spaces, then
  // the separator, so values start at offset 16.
  if (line.size() < NAME_WIDTH) line.append(NAME_WIDTH - line.size(), ' ');
  line += ' ';
  line += value;
  if (!note.empty()) line += "  (" + std::string(note) + ")";
  lines_ += line + '\n';
}

void FieldList::textField(std::string_view name, std::string_view value) {
  field(name, csv_ ? csvQuoted(value) : inQuotes(value));
}

void FieldList::end(bool withHeader) {
  if (csv_) {
    std::string line;
    if (withHeader) {
      for (size_t i = 0; i < names_.size(); ++i) line += (i > 0 ? "," : "") + names_[i];
      line += '\n';
    }
    for (size_t i = 0; i < values_.size(); ++i) line += (i > 0 ? "," : "") + values_[i];
    line += '\n';
    out(line);
  } else {
    out(lines_);
  }
  names_.clear();
  values_.clear();
  lines_.clear();
}

void out(std::string_view text) {
  if (OUT_DISCARDED) return;
  OUT.append(text);
  // Nobody reads the rest (a full disk, a closed pipe): walking on through
  // the file would only cost time.
  if (OUT.size() >= OUT_BLOCK && !flushOut()) throw OutputRefused{};
}

bool flushOut() {
  const bool arrived = OUT_CHANNEL == nullptr || OUT_CHANNEL->write(OUT);
  // Cleared even after a refusal, so refused text is never sent twice.
  OUT.clear();
  return arrived;
}

void discardOut() {
  OUT_DISCARDED = true;
  OUT.clear();
}

void sendOutputThrough(tio::StandardOutput& output) { OUT_CHANNEL = &output; }

}  // namespace tiodump
