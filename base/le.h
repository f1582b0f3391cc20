// Little-endian fixed-width integers: the one byte order of every binary
// format this program writes for itself (the object cache, the ledger image).
#ifndef VESK_BASE_LE_H_
#define VESK_BASE_LE_H_

#include <cstdint>

#include "base/bytes.h"

namespace vesk {

inline void PutLE32(Bytes& out, uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<uint8_t>(v >> s));
}
inline void PutLE64(Bytes& out, uint64_t v) {
  for (int s = 0; s < 64; s += 8) out.push_back(static_cast<uint8_t>(v >> s));
}
inline uint32_t LE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t LE64(const uint8_t* p) { return LE32(p) | uint64_t{LE32(p + 4)} << 32; }

}  // namespace vesk

#endif  // VESK_BASE_LE_H_
