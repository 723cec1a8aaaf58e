#include "kernel/batchconversion.h"

#include <algorithm>
#include <cstdint>

#include "records/leveltables.h"
#include "records/linelist.h"
#include "records/recordframe.h"
#include "kernel/lineconversionlanes.h"
#include "tables/portablemath.h"
#include "tables/tables.h"

namespace tio {

namespace {

// Lines whose wavelengths are computed in one loop before they are converted:
// independent iterations, so the processor overlaps their long chains.
constexpr int64_t WAVELENGTH_BATCH = 32;
// How many records ahead the table entries are asked for.
constexpr int64_t PREFETCH_DISTANCE = 12;

// A decoded record with full records, and what the prefetch and the
// record both take from its codes, computed once.
struct DecodedLine {
  PackedLine line;
  LevelIndices levels;
  int slot;    // ISOSLOT, where the isotope code is valid
  bool valid;  // every code indexes its table
};

DecodedLine decodedLineOf(const unsigned char* packed) {
  const PackedLine line = decodePackedLine(packed);
  const LevelIndices levels{ILEV1(line.LEVCODE1, line.LEVCODE2), ILEV2(line.LEVCODE1, line.LEVCODE2)};
  const bool valid = compactCodesValid(line) && isValidLevelIndex(levels.ilev1) && isValidLevelIndex(levels.ilev2);
  return {line, levels, ISOSLOT(line.ISOCODE), valid};
}

// A line's levels pick entries all over the level tables (22.6 MB); asked
// for a few records ahead, they arrive while other lines are computed.
// Only a hint. TABLOG (128 KB) stays in the cache. Inlined into its
// caller: left a function of its own, it has no effect the compiler must
// keep, and g++ drops every call to it.
[[gnu::always_inline]] inline void prefetchTablesOf(const DecodedLine& decoded, const LevelTables& levels) {
  // The level entries' addresses as integers, unchecked: a prefetch of an
  // address outside the tables (a code skipped later) asks for nothing
  // that matters and never faults, and integer arithmetic wraps where
  // pointer arithmetic would be undefined.
  const auto entry = [](const void* table, uintptr_t index, uintptr_t size) {
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(table) + index * size);
  };
  const uintptr_t slotStart = static_cast<uintptr_t>(decoded.slot - 1) * NLEVELS;
  const uintptr_t index1 = static_cast<uintptr_t>(decoded.levels.ilev1) - 1;
  const uintptr_t index2 = static_cast<uintptr_t>(decoded.levels.ilev2) - 1;
  __builtin_prefetch(entry(levels.ETIO, slotStart + index1, sizeof(double)));
  __builtin_prefetch(entry(levels.STATETIO, slotStart + index1, LEVEL_LABEL_LENGTH));
  __builtin_prefetch(entry(levels.XJTIO, index1, sizeof(float)));
  __builtin_prefetch(entry(levels.ETIO, slotStart + index2, sizeof(double)));
  __builtin_prefetch(entry(levels.STATETIO, slotStart + index2, LEVEL_LABEL_LENGTH));
  __builtin_prefetch(entry(levels.XJTIO, index2, sizeof(float)));
}

// Records decoded ahead of the one converted: the wavelength loop's batch
// and the prefetch distance beyond it fit.
constexpr int64_t DECODED_AHEAD = 64;
static_assert(WAVELENGTH_BATCH + PREFETCH_DISTANCE < DECODED_AHEAD &&
              (DECODED_AHEAD & (DECODED_AHEAD - 1)) == 0);

// What full records take from their codes: entry n of both arrays is a
// code's (whole groups of lanes fit past the last).
struct CodeWavelengths {
  Wavelengths wavelengths[1 + WAVELENGTH_BATCH + WIDE_CODE_LANES];
  CodeValues values[1 + WAVELENGTH_BATCH + WIDE_CODE_LANES];
};

// portableExp of each argument, in the widest lanes the processor has.
void exponentialsOf(const double* x, double* result, int count) {
  if (wideExpLanes()) {
    portableExpEachWide(x, result, count);
  } else {
    portableExpEach(x, result, count);
  }
}

// The wavelengths and code values of `count` new codes with full records
// into entries 0 .. count - 1, a group of lanes at a time from their WLVAC
// (wide where the processor has them), and those of a lane the lanes leave
// by the scalar path. A code beyond the window is never converted: the
// scalar path gives it no code values. `codes` and `wlvacs` hold whole
// groups past the last.
void fullCodeValuesOfNewCodes(const int32_t* codes, const double* wlvacs, int count, const LineSettings& settings,
                              Wavelengths* w, CodeValues* values) {
  const uint64_t taken = wideCodeLanes()
                             ? fullCodeValuesOfEachWide(codes, wlvacs, count, settings, w, values)
                             : fullCodeValuesOfEach<CODE_LANES>(codes, wlvacs, count, settings, w, values);
  if (count == 0 || (~taken & (~uint64_t{0} >> (64 - count))) == 0) return;
  for (int i = 0; i < count; ++i) {
    if ((taken >> i & 1u) != 0) continue;
    const int32_t iwl = codes[i];
    w[i] = wavelengthsFrom(iwl, settings.IFVAC, wlvacs[i]);
    values[i] = iwl > settings.IWLEND ? CodeValues{} : codeValuesOf(iwl, settings, w[i]);
  }
}

// The wavelengths and code values of records from .. from + count - 1,
// decoded in the ring `decoded` (record at in entry at % DECODED_AHEAD):
// entry 0 of `codes` holds those of the code met last before them, and
// each new code gets the next entry, its exponential computed with those
// of the others in lanes; used[i] is the entry of record from + i.
// `previous` goes on to the last.
void codeWavelengthsOfBatch(const DecodedLine* decoded, int64_t from, int64_t count, const LineSettings& settings,
                            LastWavelengths& previous, CodeWavelengths& codes, uint8_t* used) {
  codes.wavelengths[0] = previous.wavelengths;
  codes.values[0] = previous.codeValues;
  int32_t newCodes[WAVELENGTH_BATCH + WIDE_CODE_LANES];
  double exponents[WAVELENGTH_BATCH];
  double wlvacs[WAVELENGTH_BATCH + WIDE_CODE_LANES];
  int filled = 0;
  for (int64_t i = 0; i < count; ++i) {
    const int32_t iwl = decoded[(from + i) % DECODED_AHEAD].line.IWL;
    if (!previous.known || iwl != previous.iwl) {
      newCodes[filled] = iwl;
      exponents[filled] = static_cast<double>(iwl) * WLCODESTEP;  // WLVAC's argument
      ++filled;
      previous.iwl = iwl;
      previous.known = true;
    }
    used[i] = static_cast<uint8_t>(filled);
  }
  exponentialsOf(exponents, wlvacs, filled);
  for (int k = filled; k < filled + WIDE_CODE_LANES; ++k) {
    newCodes[k] = filled > 0 ? newCodes[filled - 1] : 0;
    wlvacs[k] = filled > 0 ? wlvacs[filled - 1] : 1.0;
  }
  fullCodeValuesOfNewCodes(newCodes, wlvacs, filled, settings, codes.wavelengths + 1, codes.values + 1);
  previous.wavelengths = codes.wavelengths[filled];
  previous.codeValues = codes.values[filled];
}

// The state carried between calls must be for these settings: a change of
// IFVAC, of the output or of the grid starts afresh.
void startFrom(const LineSettings& settings, LastWavelengths& previous) {
  if (previous.ifvac != settings.IFVAC || previous.fullOutput != settings.fullOutput ||
      previous.ratiolg != settings.RATIOLG || previous.igridbeg != settings.IGRIDBEG) {
    previous.known = false;
  }
  previous.ifvac = settings.IFVAC;
  previous.fullOutput = settings.fullOutput;
  previous.ratiolg = settings.RATIOLG;
  previous.igridbeg = settings.IGRIDBEG;
}

// A record converted by convertLine itself, its slots filled as the batch's
// own: the rare records the kernels do not take.
void convertOneLine(const PackedLine& line, int64_t at, const LineSettings& settings, const Wavelengths& w,
                    BatchOutput& output, FullRecords* full) {
  const ConvertedLine converted = convertLine(line, settings, w);
  output.outcomes[at] = converted.outcome;
  if (converted.outcome == LineOutcome::Skipped) output.rejections[at] = converted.rejection;
  if (converted.outcome != LineOutcome::Converted) return;
  encodeCompactLine(converted.compact, output.compact[at] + FRAME_COUNT_LENGTH);
  closeFrame(output.compact[at], COMPACT_LINE_LENGTH);
  if (settings.fullOutput == FullOutput::On) {
    encodeFullLine(converted.full, (*full)[at] + FRAME_COUNT_LENGTH);
    closeFrame((*full)[at], FULL_LINE_LENGTH);
  }
}

// The code values of `count` new codes into values[0 .. count - 1], a
// group of lanes at a time from the anchor (wide where the processor has
// them), and those of a lane the lanes leave by the scalar path, which may
// move the anchor. A code beyond the window is never converted: it gets no
// values. `codes` holds whole groups past the last.
void codeValuesOfNewCodes(const int32_t* codes, int count, const LineSettings& settings, WavelengthAnchor& anchor,
                          CodeValues* values) {
  const bool wide = wideCodeLanes();
  const int lanes = wide ? WIDE_CODE_LANES : CODE_LANES;
  for (int group = 0; group < count; group += lanes) {
    unsigned taken = 0;
    group += wide ? codeValuesFromAnchorWhileWide(codes + group, count - group, anchor, settings, values + group, &taken)
                  : codeValuesFromAnchorWhile<CODE_LANES>(codes + group, count - group, anchor, settings,
                                                          values + group, &taken);
    if (group >= count) return;
    for (int k = 0; k < lanes && group + k < count; ++k) {
      const int32_t iwl = codes[group + k];
      if ((taken >> k & 1u) != 0) continue;
      values[group + k] = iwl > settings.IWLEND
                              ? CodeValues{}
                              : codeValuesOf(iwl, settings, compactWavelengthsOf(iwl, settings.IFVAC, anchor));
    }
  }
}

// Without full records: the code values (CodeValues) of the new codes of
// WAVELENGTH_BATCH records are computed first, CODE_LANES at a time, and
// each record then takes its code's values and computes its strength and
// first width alone. A record beyond the window takes nothing; one with a
// code outside the tables, or with no grid position, goes through
// convertLine for its rejection.
void convertCompactRange(const unsigned char* packed, int64_t first, int64_t last, const LineSettings& settings,
                         BatchOutput& output, LastWavelengths& previous) {
  for (int64_t from = first; from < last; from += WAVELENGTH_BATCH) {
    const int64_t batch = std::min(last - from, WAVELENGTH_BATCH);
    const unsigned char* records = packed + from * int64_t{PACKED_LINE_LENGTH};
    // Entry 0 holds the values of the code met last; new code n is entry n
    // (whole groups of lanes fit past the last).
    CodeValues values[1 + WAVELENGTH_BATCH + WIDE_CODE_LANES];
    int32_t newCodes[WAVELENGTH_BATCH + WIDE_CODE_LANES];
    uint8_t used[WAVELENGTH_BATCH];
    values[0] = previous.codeValues;
    // Kept in locals: the stores into the outputs may alias `previous`.
    int32_t lastCode = previous.iwl;
    bool known = previous.known;
    int filled = 0;
    for (int64_t i = 0; i < batch; ++i) {
      const int32_t iwl = loadI32(records + i * int64_t{PACKED_LINE_LENGTH} + OFFSET_IWL);
      output.codes[from + i] = iwl;
      if (!known || iwl != lastCode) {
        newCodes[filled++] = iwl;
        lastCode = iwl;
        known = true;
      }
      used[i] = static_cast<uint8_t>(filled);
    }
    previous.iwl = lastCode;
    previous.known = known;
    for (int k = filled; k < filled + WIDE_CODE_LANES; ++k) newCodes[k] = filled > 0 ? newCodes[filled - 1] : 0;
    codeValuesOfNewCodes(newCodes, filled, settings, previous.anchor, values + 1);
    previous.codeValues = values[filled];
    // Each record decoded where it is converted: its 16 bytes are at hand,
    // and a copy of its fields would cost a store and a load each.
    for (int64_t i = 0; i < batch; ++i) {
      const int64_t at = from + i;
      const PackedLine line = decodePackedLine(records + i * int64_t{PACKED_LINE_LENGTH});
      if (line.IWL > settings.IWLEND) {
        output.outcomes[at] = LineOutcome::BeyondWindow;
        continue;
      }
      const CodeValues& code = values[used[i]];
      if (!code.placed || !compactCodesValid(line)) {
        // Decoded again: the fast path keeps its fields in registers.
        const PackedLine rare = decodePackedLine(records + i * int64_t{PACKED_LINE_LENGTH});
        convertOneLine(rare, at, settings, wavelengthsOf(rare.IWL, settings.IFVAC), output, nullptr);
        continue;
      }
      output.outcomes[at] = LineOutcome::Converted;
      unsigned char* compact = output.compact[at];
      encodeCompactLine(compactLineOf(line, code), compact + FRAME_COUNT_LENGTH);
      closeFrame(compact, COMPACT_LINE_LENGTH);
    }
  }
}

// With full records: each record is decoded once, with its level indices,
// a wavelength batch and PREFETCH_DISTANCE ahead of its conversion. Its
// table entries are asked for PREFETCH_DISTANCE records ahead of its
// conversion, and those of the first records before anything is computed,
// so that they arrive while the wavelengths are (record by record, the
// system call before a line has pushed them out of the cache). Asked for
// earlier, they would only crowd out each other. A record whose codes all
// index their tables and whose code has a grid position takes its code's
// values and wavelengths and reads its table entries; the others go
// through convertLine for their rejection.
void convertFullRange(const unsigned char* packed, int64_t first, int64_t last, const LineSettings& settings,
                      BatchOutput& output, FullRecords& full, LastWavelengths& previous) {
  const LevelTables& levels = *settings.levels;
  DecodedLine decoded[DECODED_AHEAD];  // record at in entry at % DECODED_AHEAD
  int64_t decodedTo = first;           // records [first, decodedTo) are decoded
  const auto decodeUpTo = [&](int64_t end) {
    for (end = std::min(end, last); decodedTo < end; ++decodedTo) {
      const DecodedLine& record = decoded[decodedTo % DECODED_AHEAD] =
          decodedLineOf(packed + decodedTo * static_cast<int64_t>(PACKED_LINE_LENGTH));
      output.codes[decodedTo] = record.line.IWL;
    }
  };
  decodeUpTo(first + PREFETCH_DISTANCE);
  for (int64_t at = first; at < decodedTo; ++at) prefetchTablesOf(decoded[at % DECODED_AHEAD], levels);
  for (int64_t from = first; from < last; from += WAVELENGTH_BATCH) {
    const int64_t batch = std::min(last - from, WAVELENGTH_BATCH);
    decodeUpTo(from + batch + PREFETCH_DISTANCE);
    CodeWavelengths codes;
    uint8_t used[WAVELENGTH_BATCH];
    codeWavelengthsOfBatch(decoded, from, batch, settings, previous, codes, used);
    for (int64_t i = 0; i < batch; ++i) {
      const int64_t at = from + i;
      if (at + PREFETCH_DISTANCE < last) prefetchTablesOf(decoded[(at + PREFETCH_DISTANCE) % DECODED_AHEAD], levels);
      const DecodedLine& record = decoded[at % DECODED_AHEAD];
      const PackedLine& line = record.line;
      if (line.IWL > settings.IWLEND) {
        output.outcomes[at] = LineOutcome::BeyondWindow;
        continue;
      }
      const Wavelengths& w = codes.wavelengths[used[i]];
      const CodeValues& code = codes.values[used[i]];
      if (!code.placed || !record.valid) {
        convertOneLine(line, at, settings, w, output, &full);
        continue;
      }
      // Both records' values first: a store into a record may alias the
      // tables for all the compiler knows, and would make it read again
      // what the other record shares.
      const CompactLine compactValues = compactLineOf(line, code, record.slot);
      FullLine fullValues;
      fullLineOf(line, record.levels, record.slot, w.wlair, settings.IFVAC == 1 ? w.wlvac : w.wlair, levels,
                 fullValues);
      output.outcomes[at] = LineOutcome::Converted;
      unsigned char* compact = output.compact[at];
      encodeCompactLine(compactValues, compact + FRAME_COUNT_LENGTH);
      closeFrame(compact, COMPACT_LINE_LENGTH);
      encodeFullLine(fullValues, full[at] + FRAME_COUNT_LENGTH);
      closeFrame(full[at], FULL_LINE_LENGTH);
    }
  }
}

}  // namespace

// Converts records [first, last) of a batch into its slots, by the kernel
// of its output.
void convertBatchRange(const unsigned char* packed, int64_t first, int64_t last, const LineSettings& settings,
                       BatchOutput& output, FullRecords* full, LastWavelengths& previous) {
  startFrom(settings, previous);
  if (settings.fullOutput == FullOutput::Off) {
    convertCompactRange(packed, first, last, settings, output, previous);
  } else {
    convertFullRange(packed, first, last, settings, output, *full, previous);
  }
}

}  // namespace tio
