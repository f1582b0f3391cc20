// Support for the fuzz targets: an invariant that must hold for every input.
// A broken one aborts, which the fuzzer reports as a crash with its input.
#ifndef VESK_FUZZ_CHECK_H_
#define VESK_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

#define VESK_CHECK(cond)                                                                \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                     \
    }                                                                                   \
  } while (0)

#endif  // VESK_FUZZ_CHECK_H_
