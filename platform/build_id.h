// The identity of the running program's build: what tells a file this build
// wrote for itself from one an older or newer build left, whose rules may
// differ without anyone having said so.
#ifndef VESK_PLATFORM_BUILD_ID_H_
#define VESK_PLATFORM_BUILD_ID_H_

#include "base/bytes.h"

namespace vesk::platform {

// SHA-256 of the program's GNU build-id note, which the linker computes from
// everything linked in (so a reproducible build has a reproducible one); of
// the program file itself when it has no such note. Empty when neither can
// be read. Computed once.
ByteView BuildID();

}  // namespace vesk::platform

#endif  // VESK_PLATFORM_BUILD_ID_H_
