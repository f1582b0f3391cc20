// Arena: copies of many small byte strings that live about as long as each
// other, kept in large blocks. A copy costs no allocation of its own, and a
// block's pages are made at once instead of one fault at a time. A block is
// freed when the last pointer into it goes, whether or not the arena lives.
//
// One thread uses an Arena; the pointers it hands out may go anywhere.
#ifndef VESK_PLATFORM_ARENA_H_
#define VESK_PLATFORM_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/bytes.h"

namespace vesk::platform {

// A copy of b in an allocation of its own, the count and the bytes together.
std::shared_ptr<const uint8_t[]> SharedCopy(ByteView b);

class Arena {
 public:
  // Blocks grow from the first size to the last, doubling, so that a few
  // copies take little room.
  static constexpr size_t kFirstBlock = size_t{64} << 10;
  static constexpr size_t kBlock = size_t{1} << 20;

  // A copy of b. One larger than an eighth of the first block gets its own
  // allocation.
  // Throws std::bad_alloc when no memory is to be had.
  std::shared_ptr<const uint8_t[]> Copy(ByteView b);

 private:
  std::shared_ptr<uint8_t[]> block_;
  size_t size_ = 0;  // of block_
  size_t used_ = 0;
};

}  // namespace vesk::platform

#endif  // VESK_PLATFORM_ARENA_H_
