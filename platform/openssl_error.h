// The failures OpenSSL reports through its error queue, as this program's.
#ifndef VESK_PLATFORM_OPENSSL_ERROR_H_
#define VESK_PLATFORM_OPENSSL_ERROR_H_

namespace vesk::platform {

// Empties the error queue; throws std::bad_alloc when it says an allocation
// failed, so that running out of memory reads as itself and never as a wrong
// key or a failed check.
void ClearErrors();

// Empties the error queue and throws std::bad_alloc: for a library call that
// failed on arguments it takes, which only a failed allocation does. OpenSSL
// names that failure in many ways ("internal error", "initialization error",
// "not able to copy ctx"), or not at all.
[[noreturn]] void OutOfMemory();

}  // namespace vesk::platform

#endif  // VESK_PLATFORM_OPENSSL_ERROR_H_
