// Bodies holds the parsed events of a ledger in numbered slots. Slots live in
// fixed chunks that never move, so a record's address stays valid while it is
// held, and a dropped slot is reused by the next put.
#ifndef VESK_LEDGER_BODIES_H_
#define VESK_LEDGER_BODIES_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "event/event.h"

namespace vesk::ledger {

class Bodies {
 public:
  // Stores s and returns its slot.
  uint32_t put(event::Signed s);

  // Frees the record in a slot and lets the slot be reused.
  void drop(uint32_t slot);

  // The record in a slot; an empty one when its chunk was never written.
  const event::Signed& operator[](uint32_t slot) const {
    const std::unique_ptr<event::Signed[]>& c = chunks_[slot / kChunk];
    return c ? c[slot % kChunk] : kEmpty;
  }
  // The record in a slot, to be written: its chunk is made if need be.
  event::Signed& writable(uint32_t slot) {
    std::unique_ptr<event::Signed[]>& c = chunks_[slot / kChunk];
    if (!c) c = std::make_unique<event::Signed[]>(kChunk);
    return c[slot % kChunk];
  }

  // Marks a slot away, its body at place.
  void away(uint32_t slot, uint32_t place) {
    if (places_.size() <= slot) places_.resize(used_, kHere);
    places_[slot] = place;
  }
  // Whether a slot's body is away, and where; a slot read in is here again.
  bool isAway(uint32_t slot) const { return slot < places_.size() && places_[slot] != kHere; }
  uint32_t place(uint32_t slot) const { return places_[slot]; }
  void here(uint32_t slot) { places_[slot] = kHere; }

  // For an image: the slots handed out and the dropped ones among them; and
  // empty slots laid out so, for the records to be put back in. A chunk is
  // made only when a record is: a restored ledger leaves most bodies away.
  uint32_t used() const { return used_; }
  const std::vector<uint32_t>& dropped() const { return free_; }
  void Reset(uint32_t used, std::vector<uint32_t> dropped);

 private:
  static constexpr uint32_t kChunk = 256;
  static constexpr uint32_t kHere = UINT32_MAX;
  static inline const event::Signed kEmpty{};

  std::vector<std::unique_ptr<event::Signed[]>> chunks_;
  uint32_t used_ = 0;             // slots handed out at least once
  std::vector<uint32_t> free_;    // dropped slots
  std::vector<uint32_t> places_;  // by slot, where one is away; kHere for the rest
};

}  // namespace vesk::ledger

#endif  // VESK_LEDGER_BODIES_H_
