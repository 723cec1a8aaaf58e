/*
 * Merges the levels of several isotopologues into one list of keys, then gives the used keys their
 * shared indices. The states of one isotopologue must all pass through keyOf before the next
 * one's, because the slot that last took a key is what tells a repeated label from the same level
 * in another isotopologue. numberLevels comes after all of them, since a more abundant
 * isotopologue read later can still replace the energy a level is ordered by.
 */
#include "tools/pack/levelnumbering.h"

#include <algorithm>
#include <numeric>

namespace tiopack {

namespace {

constexpr int SLOTS_BY_ABUNDANCE[] = {3, 1, 2, 4, 5};

// Text of a key: J and the labels, with single blanks.
std::string keyText(int twiceJ, std::string_view quanta) {
  // J leads the text, so equal labels at different J stay apart. Leading and trailing blanks are
  // dropped, which lets rows padded differently give the same key.
  std::string text = std::to_string(twiceJ);
  text.push_back('|');
  bool blank = false;
  for (char c : quanta) {
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank && text.back() != '|') text.push_back(' ');
    blank = false;
    text.push_back(c);
  }
  return text;
}

}  // namespace

int abundanceRank(int slot) {
  for (int rank = 0; rank < 5; ++rank) {
    if (SLOTS_BY_ABUNDANCE[rank] == slot) return rank;
  }
  // An unknown slot ranks after the five known ones.
  return 5;
}

uint32_t LevelKeys::keyOf(int twiceJ, std::string_view quanta, double energy, int slot) {
  const std::string labels = keyText(twiceJ, quanta);
  std::string text = labels;
  for (int occurrence = 2;; ++occurrence) {
    const auto found = byText_.find(text);
    if (found == byText_.end()) break;
    const uint32_t id = found->second;
    // Another isotopologue took this key last, so this is the same level seen again. If the
    // current slot already has it, the loop tries the text with "\t2", then "\t3", until a key is
    // free for this slot.
    if (lastSlot_[id] != slot) {
      LevelKey& key = keys_[id];
      lastSlot_[id] = slot;
      if (abundanceRank(slot) < abundanceRank(key.energySlot)) {
        key.energy = energy;
        key.energySlot = slot;
      }
      return id;
    }
    // Counted on the first clash only, so a third level with the same labels adds one, not two.
    if (occurrence == 2) ++repeated_;
    text = labels + "\t" + std::to_string(occurrence);  // no label holds a tab
  }
  const uint32_t id = static_cast<uint32_t>(keys_.size());
  LevelKey key;
  key.twiceJ = twiceJ;
  key.quanta = labels.substr(labels.find('|') + 1);
  key.energy = energy;
  key.energySlot = slot;
  keys_.push_back(std::move(key));
  lastSlot_.push_back(slot);
  byText_.emplace(std::move(text), id);
  return id;
}

int32_t numberLevels(std::vector<LevelKey>& keys, int32_t most) {
  std::vector<uint32_t> order;
  order.reserve(keys.size());
  for (uint32_t k = 0; k < keys.size(); ++k) {
    keys[k].index = 0;
    if (keys[k].used) order.push_back(k);
  }
  // Rank of each J among those present: even ranks rise in energy, odd fall.
  std::vector<int> js;
  for (uint32_t k : order) js.push_back(keys[k].twiceJ);
  std::sort(js.begin(), js.end());
  js.erase(std::unique(js.begin(), js.end()), js.end());
  // The direction follows the position of J among those present, not J itself, so gaps keep the
  // alternation. With twiceJ of 0, 2 and 6, the levels rise, fall and rise.
  const auto falls = [&js](int twiceJ) {
    return ((std::lower_bound(js.begin(), js.end(), twiceJ) - js.begin()) & 1) != 0;
  };
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const LevelKey& x = keys[a];
    const LevelKey& y = keys[b];
    if (x.twiceJ != y.twiceJ) return x.twiceJ < y.twiceJ;
    if (x.energy != y.energy) return falls(x.twiceJ) ? x.energy > y.energy : x.energy < y.energy;
    return x.quanta < y.quanta;
  });
  // When the used keys outnumber most, those left at index 0 come from the end of the order, the
  // highest J. most must not be negative, as the cast would make it huge.
  const int32_t given = static_cast<int32_t>(std::min<size_t>(order.size(), static_cast<size_t>(most)));
  for (int32_t i = 0; i < given; ++i) keys[order[static_cast<size_t>(i)]].index = i + 1;
  return given;
}

}  // namespace tiopack
