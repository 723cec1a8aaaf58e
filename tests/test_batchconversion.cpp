// A batch converted by convertBatchRange, in one piece or in pieces that
// carry the code met last from one to the next, gives every line what
// convertPackedLine gives it alone: its outcome, its rejection and the
// bytes of its framed compact record, on a list of repeated and new codes,
// codes near and far from the one before, codes outside the tables, a line
// beyond the window's end between lines inside it, and grids that place
// none of them inside int32; in vacuum and in air; without full records
// and with them (their framed full records too, and levels outside the
// tables).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "records/fullline.h"
#include "records/leveltables.h"
#include "records/linelist.h"
#include "records/recordframe.h"
#include "kernel/batchconversion.h"
#include "kernel/lineconversion.h"

namespace {

// 500 nm and 700 nm as line-list codes.
constexpr int32_t CODE_500NM = 12429219;
constexpr int32_t CODE_700NM = 13102164;

tio::PackedLine validLine(int32_t iwl, int16_t logcode2) { return {iwl, 8952, 12000, logcode2, 5000, 1, 1}; }

// Lines that take every path of the compact kernel.
std::vector<tio::PackedLine> mixedLines(int32_t iwlend) {
  std::vector<tio::PackedLine> lines;
  int32_t code = CODE_500NM;
  for (int i = 0; i < 300; ++i) {
    // Runs of one code, steps of one to five codes, and now and then a jump
    // beyond the anchor's reach.
    code += i % 41 == 40 ? 5000 : i % 5;
    lines.push_back(validLine(code, static_cast<int16_t>(1000 + 97 * i)));
  }
  lines[17].ISOCODE = 8955;
  lines[18].ISOCODE = -8950;
  lines[33].LOGCODE1 = 0;
  lines[34].LOGCODE1 = 40000;
  lines[35].LOGCODE2 = -3;
  lines[36].LOGCODE3 = 0;
  for (int i = 0; i < 300; ++i) {
    lines[static_cast<size_t>(i)].LEVCODE1 = static_cast<int16_t>(1 + 89 * i);
    lines[static_cast<size_t>(i)].LEVCODE2 = static_cast<int16_t>(i % 2 == 0 ? 37 * i : -7 * i);
  }
  lines[50].LEVCODE1 = 0;  // ILEV1 0
  lines[51].LEVCODE1 = 30000;  // ILEV1 past the tables
  lines[52].LEVCODE2 = -400;  // ILEV2 below ILEV1 by more than it is
  lines[120].IWL = iwlend + 1;  // beyond the window, then inside it again
  lines[121].IWL = iwlend + 1;
  lines.push_back(validLine(CODE_700NM, 7));
  lines.push_back(validLine(std::numeric_limits<int32_t>::min(), 7));
  return lines;
}

std::vector<unsigned char> packed(const std::vector<tio::PackedLine>& lines) {
  std::vector<unsigned char> bytes(lines.size() * tio::PACKED_LINE_LENGTH);
  for (size_t i = 0; i < lines.size(); ++i) tio::encodePackedLine(lines[i], &bytes[i * tio::PACKED_LINE_LENGTH]);
  return bytes;
}

// Converts the batch in pieces of `piece` records, one LastWavelengths
// carried over all of them, and checks each line against its own conversion.
void expectLineByLine(const std::vector<unsigned char>& bytes, int64_t count, const tio::LineSettings& settings,
                      int64_t piece, const std::string& what) {
  auto output = std::make_unique<tio::BatchOutput>();
  struct FullSlots {
    tio::FullRecords records;
  };
  auto slots = std::make_unique<FullSlots>();
  tio::FullRecords* full = &slots->records;
  tio::LastWavelengths previous;
  for (int64_t first = 0; first < count; first += piece) {
    tio::convertBatchRange(bytes.data(), first, std::min(count, first + piece), settings, *output, full,
                           previous);
  }
  for (int64_t at = 0; at < count; ++at) {
    const tio::ConvertedLine alone =
        tio::convertPackedLine(&bytes[static_cast<size_t>(at) * tio::PACKED_LINE_LENGTH], settings);
    const std::string where = what + ", record " + std::to_string(at);
    ASSERT_EQ(output->outcomes[at], alone.outcome) << where;
    ASSERT_EQ(output->codes[at], tio::decodePackedLine(&bytes[static_cast<size_t>(at) * tio::PACKED_LINE_LENGTH]).IWL) << where;
    if (alone.outcome == tio::LineOutcome::Skipped) {
      EXPECT_STREQ(output->rejections[at].field, alone.rejection.field) << where;
      EXPECT_EQ(output->rejections[at].value, alone.rejection.value) << where;
    }
    if (alone.outcome != tio::LineOutcome::Converted) continue;
    unsigned char expected[tio::FRAMED_COMPACT_LENGTH];
    tio::encodeCompactLine(alone.compact, expected + tio::FRAME_COUNT_LENGTH);
    tio::closeFrame(expected, tio::COMPACT_LINE_LENGTH);
    ASSERT_EQ(std::memcmp(output->compact[at], expected, sizeof expected), 0) << where;
    if (settings.fullOutput == tio::FullOutput::Off) continue;
    unsigned char expectedFull[tio::FRAMED_FULL_LENGTH];
    tio::encodeFullLine(alone.full, expectedFull + tio::FRAME_COUNT_LENGTH);
    tio::closeFrame(expectedFull, tio::FULL_LINE_LENGTH);
    ASSERT_EQ(std::memcmp((*full)[at], expectedFull, sizeof expectedFull), 0) << where;
  }
}

// Level tables whose every entry differs from the others'.
std::unique_ptr<tio::LevelTables> patternedLevelTables() {
  auto tables = std::make_unique<tio::LevelTables>();
  for (int slot = 0; slot < tio::NISOSLOTS; ++slot) {
    for (int level = 0; level < tio::NLEVELS; ++level) {
      tables->ETIO[slot][level] = 1000.0 * slot + 0.25 * level;
      std::memcpy(tables->STATETIO[slot][level], "LABEL", 5);
      tables->STATETIO[slot][level][5] = static_cast<unsigned char>('0' + slot);
      tables->STATETIO[slot][level][6] = static_cast<unsigned char>(level % 251);
      tables->STATETIO[slot][level][7] = static_cast<unsigned char>(level / 251 % 251);
    }
  }
  for (int level = 0; level < tio::NLEVELS; ++level) tables->XJTIO[level] = 0.5f * static_cast<float>(level % 400);
  return tables;
}

TEST(BatchConversion, CompactRecordsOfABatchAreThoseOfEachLineAlone) {
  const int32_t iwlend = CODE_700NM;
  const std::vector<tio::PackedLine> lines = mixedLines(iwlend);
  const std::vector<unsigned char> bytes = packed(lines);
  const auto count = static_cast<int64_t>(lines.size());
  struct Grid {
    double ratiolg;
    int32_t igridbeg;
  };
  // A grid of 10^-6 from 400 nm; one whose indices pass int32 while the
  // positions fit; one whose first point leaves every position outside it.
  const std::unique_ptr<tio::LevelTables> levels = patternedLevelTables();
  for (const Grid grid : {Grid{1e-6, 5991464}, Grid{2e-9, 2000000000}, Grid{1e-9, -2000000000}}) {
    for (const int32_t ifvac : {0, 1}) {
      for (const tio::FullOutput fullOutput : {tio::FullOutput::Off, tio::FullOutput::On}) {
        const tio::LineSettings settings{ifvac, fullOutput, grid.ratiolg, grid.igridbeg, iwlend, levels.get()};
        for (const int64_t piece : {count, int64_t{7}, int64_t{1}}) {
          expectLineByLine(bytes, count, settings, piece,
                           "IFVAC " + std::to_string(ifvac) + ", RATIOLG " + std::to_string(grid.ratiolg) +
                               (fullOutput == tio::FullOutput::On ? ", full records" : "") + ", pieces of " +
                               std::to_string(piece));
        }
      }
    }
  }
}

}  // namespace
