// tablegen OUT: writes the C++ source of TABLOG_VALUES and AIRSHIFT_VALUES
// to OUT, run when the program is built. Every entry is written as a
// hexadecimal float literal, which the compiler reads back bit for bit, so
// the tables in the program are exactly what buildTABLOG and TABVACAIR make.

#include <cstdio>

#include "tables/airshift.h"
#include "tables/tablog.h"

namespace {

float tablog[tio::TABLOG_SIZE];
float airshift[tio::AIRSHIFT_SIZE];

void writeTable(std::FILE* out, const char* name, const char* size, const float* values, int count) {
  std::fprintf(out, "alignas(64) extern const float %s[%s] = {\n", name, size);
  for (int i = 0; i < count; ++i) {
    std::fprintf(out, "%s%af,%s", i % 8 == 0 ? "    " : "", static_cast<double>(values[i]), i % 8 == 7 ? "\n" : " ");
  }
  std::fprintf(out, "\n};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tablegen OUT\n");
    return 2;
  }
  tio::buildTABLOG(tablog);
  tio::TABVACAIR(airshift);
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "// Written by tables/tablegen.cpp when the program is built: do not edit.\n\n");
  std::fprintf(out, "#include \"tables/airshift.h\"\n#include \"tables/tablog.h\"\n\nnamespace tio {\n\n");
  writeTable(out, "TABLOG_VALUES", "TABLOG_SIZE", tablog, tio::TABLOG_SIZE);
  writeTable(out, "AIRSHIFT_VALUES", "AIRSHIFT_SIZE", airshift, tio::AIRSHIFT_SIZE);
  std::fprintf(out, "}  // namespace tio\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
