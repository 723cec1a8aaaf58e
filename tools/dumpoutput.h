#pragma once
// tiodump's text output: numbers as text, and tables either as aligned
// columns (for people) or CSV (for programs).

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "console/standardoutput.h"
#include "os/systemdoor.h"

namespace tiodump {

// The shortest text that reads back as exactly the same value.
std::string exactText(float value);
std::string exactText(double value);
// Ten significant digits: wavelengths to a few 1e-7 nm, energies to 1e-5 cm-1.
std::string readableText(double value);
// Raw bytes as text: printable ASCII as is, anything else as \xNN.
std::string bytesText(const unsigned char* bytes, size_t length);

struct Column {
  std::string name;
  int width;  // aligned view: cells are right-aligned to at least this width
};

// Streams one table to standard output. Text cells are quoted in CSV.
class Table {
 public:
  Table(std::vector<Column> columns, bool csv);
  void header();
  void cell(std::string_view text);
  void textCell(std::string_view text);
  void endRow();

 private:
  void put(std::string_view text, bool quoted);
  std::vector<Column> columns_;
  bool csv_;
  size_t at_ = 0;
  std::string line_;
};

// Field-per-line view of one record: "  NAME   value" (aligned) or, in CSV,
// one header row and one value row for the whole record.
class FieldList {
 public:
  explicit FieldList(bool csv) : csv_(csv) {}
  void field(std::string_view name, std::string_view value, std::string_view note = {});
  void textField(std::string_view name, std::string_view value);
  // Ends the record: prints it (CSV: the header first when `withHeader`).
  void end(bool withHeader);

 private:
  bool csv_;
  std::vector<std::string> names_;
  std::vector<std::string> values_;
  std::string lines_;
};

// Thrown by out() once standard output has refused a block: the dump stops
// there, and main ends with the refusal's line and EXIT_OUTPUT_REFUSED.
struct OutputRefused {};

// Everything printed goes through here, in large blocks.
void out(std::string_view text);
// Hands what out() holds to standard output; false when standard output has
// refused this or an earlier block (never throws).
bool flushOut();
// From now on out() drops its text, and what it holds is dropped too: a plot
// asked for alone prints nothing, nor does a range that selects no record.
void discardOut();
// Standard output is `output` (main's, which outlives the dump).
void sendOutputThrough(tio::StandardOutput& output);

}  // namespace tiodump
