/*
 * Trims a setting's text and looks it up among the on words, then the off words, leaving a value
 * in neither list to the caller; a separate function maps the choice to a run's block sizes.
 */
#include "run/bufferedsetting.h"

#include <string>

#include "units/linereader.h"
#include "units/linewriter.h"

namespace tio {

namespace {

constexpr const char* ON_WORDS[] = {"1", "yes", "true", "on"};
constexpr const char* OFF_WORDS[] = {"", "0", "no", "false", "off"};

// ASCII letters only: the words are English and the setting's value bytes.
bool sameWordIgnoringCase(const std::string& value, const char* word) {
  size_t i = 0;
  for (; i < value.size() && word[i] != '\0'; ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(value[i]) != lower(word[i])) return false;
  }
  // Both must end together, so "o" and "onn" each fail against "on".
  return i == value.size() && word[i] == '\0';
}

bool isOneOf(const std::string& value, const auto& words) {
  for (const char* word : words) {
    if (sameWordIgnoringCase(value, word)) return true;
  }
  return false;
}

std::string withoutBlanksAround(const char* value) {
  const std::string text = value;
  const size_t first = text.find_first_not_of(' ');
  // A value of blanks alone becomes the empty word, which OFF_WORDS holds, so it reads as off.
  if (first == std::string::npos) return std::string();
  // For " on " first is 1 and the last non-blank is at 2, so 2 - 1 + 1 = 2 characters are kept.
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::optional<bool> parseBufferedSetting(const char* value) {
  if (value == nullptr) return false;
  const std::string word = withoutBlanksAround(value);
  if (isOneOf(word, ON_WORDS)) return true;
  if (isOneOf(word, OFF_WORDS)) return false;
  return std::nullopt;
}

TransferBlocks transferBlocksFor(bool buffered) {
  if (buffered) return {LINE_BLOCK_RECORDS, OUTPUT_BLOCK_LENGTH, true};
  return {LINE_BLOCK_RECORDS, RECORD_BY_RECORD, false};
}

}  // namespace tio
