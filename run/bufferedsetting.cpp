#include "run/bufferedsetting.h"

#include <strings.h>

#include "records/linereader.h"
#include "records/linewriter.h"

namespace tio {

namespace {

constexpr const char* ON_WORDS[] = {"1", "yes", "true", "on"};
constexpr const char* OFF_WORDS[] = {"", "0", "no", "false", "off"};

bool isOneOf(const char* value, const auto& words) {
  for (const char* word : words) {
    if (strcasecmp(value, word) == 0) return true;
  }
  return false;
}

}  // namespace

std::optional<bool> parseBufferedSetting(const char* value) {
  if (value == nullptr) return false;
  if (isOneOf(value, ON_WORDS)) return true;
  if (isOneOf(value, OFF_WORDS)) return false;
  return std::nullopt;
}

TransferBlocks transferBlocksFor(bool buffered) {
  if (buffered) return {LINE_BLOCK_RECORDS, OUTPUT_BLOCK_LENGTH, true};
  return {LINE_BLOCK_RECORDS, RECORD_BY_RECORD, false};
}

}  // namespace tio
