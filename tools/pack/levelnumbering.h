#pragma once
// The numbering of the levels of every isotopologue in one index space of
// 1..269300, as the level tables need it: one J per index for all five
// isotope slots, and the two levels of a line within reach of LEVCODE2
// (about 3275 indices either way).
//
// A level is known by its key, J and its quantum labels, so the same level
// of two isotopologues gets the same index. Labels that do not tell two
// levels of one isotopologue apart (a data set whose labels repeat) give
// the second its own key, the nth such level of each isotopologue sharing
// the nth: two levels of one isotopologue never share an index. Indices run by J; within one J
// the levels run by energy, rising for the first J, falling for the next,
// and so on. A line joins J to J or J +- 1, so its two levels lie at most
// the length of two neighbouring blocks apart; falling every other block
// brings the low levels of one J nearer the high levels of the next, which
// the electronic bands join (on the benchmark's fixture the largest
// distance is 2770 this way, 2795 with every block rising).

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tiopack {

struct LevelKey {
  int twiceJ = 0;
  std::string quanta;     // the labels, single blanks between them
  double energy = 0.0;    // of the most abundant isotopologue that has it (cm-1)
  int energySlot = 0;     // that isotopologue's slot
  bool used = true;       // a line needs it (all are, unless a count of them was asked for)
  int32_t index = 0;      // 1..269300; 0 when the level has none
};

// The keys of every isotopologue read so far.
class LevelKeys {
 public:
  // The key of a level; made at its first sight. Slot: the isotopologue
  // whose states are being read (one after the other, each whole); the
  // most abundant one's energy orders the levels.
  uint32_t keyOf(int twiceJ, std::string_view quanta, double energy, int slot);
  std::vector<LevelKey>& keys() { return keys_; }
  const std::vector<LevelKey>& keys() const { return keys_; }
  // Levels whose J and labels an earlier level of their isotopologue had.
  int64_t repeatedLabels() const { return repeated_; }

 private:
  std::unordered_map<std::string, uint32_t> byText_;
  std::vector<LevelKey> keys_;
  std::vector<int> lastSlot_;  // by key: the isotopologue that took it last
  int64_t repeated_ = 0;
};

// The order of the isotope slots by abundance, most abundant first (48, 46,
// 47, 49, 50): the energy of the first that has a level orders it.
int abundanceRank(int slot);

// Gives every used key an index by the order above, up to `most` (the
// levels beyond it keep index 0). Returns the number of keys given one.
int32_t numberLevels(std::vector<LevelKey>& keys, int32_t most);

}  // namespace tiopack
