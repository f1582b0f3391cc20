#include "platform/arena.h"

#include <sys/mman.h>

#include <cstring>
#include <new>

namespace vesk::platform {

namespace {

std::shared_ptr<uint8_t[]> newBlock() {
  void* p = ::mmap(nullptr, Arena::kBlock, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return std::shared_ptr<uint8_t[]>(static_cast<uint8_t*>(p),
                                    [](uint8_t* b) { ::munmap(b, Arena::kBlock); });
}

}  // namespace

std::shared_ptr<const uint8_t[]> Arena::Copy(ByteView b) {
  if (b.size() > kBlock / 8) {
    std::shared_ptr<uint8_t[]> own = std::make_shared_for_overwrite<uint8_t[]>(b.size());
    if (!b.empty()) std::memcpy(own.get(), b.data(), b.size());
    return own;
  }
  if (!block_ || kBlock - used_ < b.size()) {
    block_ = newBlock();
    used_ = 0;
  }
  uint8_t* at = block_.get() + used_;
  if (!b.empty()) std::memcpy(at, b.data(), b.size());
  used_ += b.size();
  return std::shared_ptr<const uint8_t[]>(block_, at);
}

}  // namespace vesk::platform
