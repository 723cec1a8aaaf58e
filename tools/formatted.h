#pragma once
// A line of the companion programs' output, printf-formatted into a string
// so that it goes to standard output through the one checked path
// (console/standardoutput.h).

#include <cstdio>
#include <string>

namespace tools {

template <typename... Values>
std::string formatted(const char* format, Values... values) {
  char line[1024];
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

}  // namespace tools
