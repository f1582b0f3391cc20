// SharedCopy: a byte string copied into an allocation that shared owners
// hold, the count and the bytes together.
#ifndef VESK_PLATFORM_SHARED_COPY_H_
#define VESK_PLATFORM_SHARED_COPY_H_

#include <cstdint>
#include <memory>

#include "base/bytes.h"

namespace vesk::platform {

std::shared_ptr<const uint8_t[]> SharedCopy(ByteView b);

}  // namespace vesk::platform

#endif  // VESK_PLATFORM_SHARED_COPY_H_
