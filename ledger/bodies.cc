/*
 * Slot bookkeeping for Bodies. put reuses the most recently dropped slot before handing out a new
 * one. drop clears a slot and frees it. Reset lays out the slots from an image without making any
 * chunks.
 */
#include "ledger/bodies.h"

#include <utility>

namespace vesk::ledger {

uint32_t Bodies::put(event::Signed s) {
  uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    if (used_ % kChunk == 0) chunks_.emplace_back();
    slot = used_++;
  }
  writable(slot) = std::move(s);
  return slot;
}

void Bodies::drop(uint32_t slot) {
  if (chunks_[slot / kChunk]) writable(slot) = event::Signed{};
  if (slot < places_.size()) places_[slot] = kHere;
  free_.push_back(slot);
}

void Bodies::Reset(uint32_t used, std::vector<uint32_t> dropped) {
  chunks_.clear();
  // Rounds up, so 257 used slots with 256-slot chunks give two empty chunk pointers.
  chunks_.resize((size_t{used} + kChunk - 1) / kChunk);
  used_ = used;
  free_ = std::move(dropped);
  places_.clear();
}

}  // namespace vesk::ledger
