#include "platform/openssl_error.h"

#include <openssl/err.h>

#include <new>

namespace vesk::platform {

void ClearErrors() {
  bool memory = false;
  while (unsigned long code = ERR_get_error()) {
    memory = memory || ERR_GET_REASON(code) == ERR_R_MALLOC_FAILURE;
  }
  if (memory) OutOfMemory();
}

Error OpenSslError(const char* what) {
  unsigned long first = ERR_peek_error();
  ClearErrors();
  char buf[256] = "unknown error";
  if (first != 0) ERR_error_string_n(first, buf, sizeof buf);
  return Errorf("%s: %s", {what, buf});
}

void OutOfMemory() { throw std::bad_alloc(); }

}  // namespace vesk::platform
