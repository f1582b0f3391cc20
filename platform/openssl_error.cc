/*
 * Both functions drain OpenSSL's error queue for this thread. ClearErrors throws only after
 * reading every entry, so no stale code is left behind.
 */
#include "platform/openssl_error.h"

#include <openssl/err.h>

#include <new>

namespace vesk::platform {

void ClearErrors() {
  bool memory = false;
  while (unsigned long code = ERR_get_error()) {
    memory = memory || ERR_GET_REASON(code) == ERR_R_MALLOC_FAILURE;
  }
  if (memory) throw std::bad_alloc();
}

void OutOfMemory() {
  ERR_clear_error();
  throw std::bad_alloc();
}

}  // namespace vesk::platform
