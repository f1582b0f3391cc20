// IDTable numbers IDs densely: each ID it is given gets the next small
// integer, so per-event records can live in plain vectors indexed by it.
//
// Open addressing with linear probing; a slot is 4 bytes and the IDs are kept
// once, in insertion order. The hash is keyed per table, so IDs chosen by
// someone else (parents named but never added) cannot be made to collide.
#ifndef VESK_LEDGER_TABLE_H_
#define VESK_LEDGER_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/id.h"

namespace vesk::ledger {

// Spreads the bits of x over the whole word; the hash step of the tables here.
inline uint64_t Mix(uint64_t x) {
  x ^= x >> 32;
  x *= 0xd6e8feb86659fd93ull;
  x ^= x >> 32;
  return x;
}

class IDTable {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  IDTable();

  // The number of id, or kNone.
  uint32_t find(const frame::ID& id) const;

  // The number of id, giving it the next number when it has none.
  uint32_t insert(const frame::ID& id);

  // Makes room for n IDs in all, so that inserting up to that many moves
  // none of them; the slots grow as they would.
  void reserve(size_t n) { ids_.reserve(n); }

  const frame::ID& id(uint32_t n) const { return ids_[n]; }
  uint32_t size() const { return static_cast<uint32_t>(ids_.size()); }

 private:
  size_t home(const frame::ID& id) const;
  void grow();

  uint64_t key_[2];
  std::vector<frame::ID> ids_;
  std::vector<uint32_t> slots_;  // number + 1; 0 is an empty slot
};

}  // namespace vesk::ledger

#endif  // VESK_LEDGER_TABLE_H_
