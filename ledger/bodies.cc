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
  free_.push_back(slot);
}

}  // namespace vesk::ledger
