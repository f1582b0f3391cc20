/*
 * Copies the bytes into one shared allocation, skipping memcpy for empty input, where data() may
 * be null.
 */
#include "platform/shared_copy.h"

#include <cstring>

namespace vesk::platform {

std::shared_ptr<const uint8_t[]> SharedCopy(ByteView b) {
  std::shared_ptr<uint8_t[]> own = std::make_shared_for_overwrite<uint8_t[]>(b.size());
  if (!b.empty()) std::memcpy(own.get(), b.data(), b.size());
  return own;
}

}  // namespace vesk::platform
