/*
 * Copies byte strings into mmap'd blocks, handing each copy out as a shared pointer that aliases
 * and co-owns its whole block, so a block is unmapped only when its last copy goes. Copies over an
 * eighth of the first block skip the blocks and go through SharedCopy.
 */
#include "platform/arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace vesk::platform {

namespace {

std::shared_ptr<uint8_t[]> newBlock(size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return std::shared_ptr<uint8_t[]>(static_cast<uint8_t*>(p),
                                    [size](uint8_t* b) { ::munmap(b, size); });
}

}  // namespace

std::shared_ptr<const uint8_t[]> SharedCopy(ByteView b) {
  std::shared_ptr<uint8_t[]> own = std::make_shared_for_overwrite<uint8_t[]>(b.size());
  if (!b.empty()) std::memcpy(own.get(), b.data(), b.size());
  return own;
}

std::shared_ptr<const uint8_t[]> Arena::Copy(ByteView b) {
  if (b.size() > kFirstBlock / 8) return SharedCopy(b);
  if (!block_ || size_ - used_ < b.size()) {
    // A copy that does not fit drops the rest of the block; sizes run 64 KiB, 128 KiB and so on up
    // to 1 MiB.
    size_ = block_ ? std::min(2 * size_, kBlock) : kFirstBlock;
    block_ = newBlock(size_);
    used_ = 0;
  }
  uint8_t* at = block_.get() + used_;
  if (!b.empty()) std::memcpy(at, b.data(), b.size());
  used_ += b.size();
  return std::shared_ptr<const uint8_t[]>(block_, at);
}

}  // namespace vesk::platform
