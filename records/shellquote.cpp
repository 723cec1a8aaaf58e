/*
 * Returns the text untouched when a first pass finds no character that needs quoting, else copies
 * it between single quotes.
 */
#include "records/shellquote.h"

#include <cstring>

namespace tio {

namespace {

bool needsNoQuotes(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr would also match the terminator, so '\0' is ruled out first.
  return c != '\0' && std::strchr("_./+,:@%=-", c) != nullptr;
}

}  // namespace

std::string shellQuoted(const std::string& text) {
  // An empty text is quoted too, as '', since without quotes it would be no word at all.
  bool plain = !text.empty();
  for (const char c : text) plain = plain && needsNoQuotes(c);
  if (plain) return text;
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

}  // namespace tio
