// The failures OpenSSL reports through its error queue, as this program's.
#ifndef VESK_PLATFORM_OPENSSL_ERROR_H_
#define VESK_PLATFORM_OPENSSL_ERROR_H_

#include "base/error.h"

namespace vesk::platform {

// Empties the error queue; throws std::bad_alloc when it says an allocation
// failed, so that running out of memory reads as itself and never as a wrong
// key or a failed check.
void ClearErrors();

// ClearErrors, then "what: the first queued error".
Error OpenSslError(const char* what);

// Throws std::bad_alloc: for a library call that returns no object only when
// it cannot allocate one.
[[noreturn]] void OutOfMemory();

}  // namespace vesk::platform

#endif  // VESK_PLATFORM_OPENSSL_ERROR_H_
