/*
 * Gives each distinct ID a dense number by open addressing: insert probes linearly from a keyed
 * hash and appends new IDs to ids_, find walks the same probe path without adding, and grow
 * doubles the slots and reinserts every ID by its number.
 */
#include "ledger/table.h"

#include <cstring>

#include "platform/crypto.h"

namespace vesk::ledger {

using frame::ID;

IDTable::IDTable() : slots_(16, 0) {
  // A zero key still hashes well; it only loses the protection from crafted IDs.
  key_[0] = key_[1] = 0;
  uint8_t seed[sizeof key_];
  if (platform::RandomBytes(seed).ok()) std::memcpy(key_, seed, sizeof key_);
}

size_t IDTable::home(const ID& id) const {
  uint64_t h = key_[0];
  for (size_t i = 0; i < ID::kSize; i += 8) {
    uint64_t w;
    std::memcpy(&w, id.data() + i, sizeof w);
    h = Mix(h ^ w ^ key_[1]);
  }
  // The mask works because the slot count starts at 16 and only ever doubles.
  return h & (slots_.size() - 1);
}

uint32_t IDTable::find(const ID& id) const {
  // This ends because insert keeps the slots at most half full, so an empty slot always stops the
  // probe.
  for (size_t s = home(id);; s = (s + 1) & (slots_.size() - 1)) {
    uint32_t v = slots_[s];
    if (v == 0) return kNone;
    if (ids_[v - 1] == id) return v - 1;
  }
}

uint32_t IDTable::insert(const ID& id) {
  // Kept at most half full, so probes stay short.
  if (2 * (ids_.size() + 1) > slots_.size()) grow();
  size_t s = home(id);
  for (; slots_[s] != 0; s = (s + 1) & (slots_.size() - 1)) {
    if (ids_[slots_[s] - 1] == id) return slots_[s] - 1;
  }
  ids_.push_back(id);
  // The slot holds the number plus one, so 0 still means empty: the first ID stores 1 and returns
  // 0.
  slots_[s] = static_cast<uint32_t>(ids_.size());
  return static_cast<uint32_t>(ids_.size() - 1);
}

void IDTable::grow() {
  slots_.assign(slots_.size() * 2, 0);
  for (uint32_t n = 0; n < ids_.size(); ++n) {
    size_t s = home(ids_[n]);
    while (slots_[s] != 0) s = (s + 1) & (slots_.size() - 1);
    slots_[s] = n + 1;
  }
}

}  // namespace vesk::ledger
