#pragma once
// A word as a POSIX shell reads it back unchanged: as it stands when it holds
// only characters that no shell treats specially, else in single quotes
// (a quote inside written '\''). For commands that a diagnostic prints to be
// run as printed.

#include <string>
#include <string_view>

namespace tio {

inline std::string shellQuoted(std::string_view word) {
  const auto plain = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("_./+,:@%=-").find(c) != std::string_view::npos;
  };
  bool allPlain = !word.empty();
  for (char c : word) allPlain = allPlain && plain(c);
  if (allPlain) return std::string(word);
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace tio
