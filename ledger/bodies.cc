#include "ledger/bodies.h"

#include <utility>

namespace vesk::ledger {

uint32_t Bodies::put(event::Signed s) {
  uint32_t slot;
  if (!free_.empty()) {
    slot = free_.back();
    free_.pop_back();
  } else {
    if (used_ % kChunk == 0) chunks_.push_back(std::make_unique<event::Signed[]>(kChunk));
    slot = used_++;
  }
  chunks_[slot / kChunk][slot % kChunk] = std::move(s);
  return slot;
}

void Bodies::drop(uint32_t slot) {
  chunks_[slot / kChunk][slot % kChunk] = event::Signed{};
  if (slot < places_.size()) places_[slot] = kHere;
  free_.push_back(slot);
}

void Bodies::Reset(uint32_t used, std::vector<uint32_t> dropped) {
  chunks_.clear();
  for (uint32_t s = 0; s < used; s += kChunk) {
    chunks_.push_back(std::make_unique<event::Signed[]>(kChunk));
  }
  used_ = used;
  free_ = std::move(dropped);
  places_.clear();
}

}  // namespace vesk::ledger
