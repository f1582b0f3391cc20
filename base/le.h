// Little-endian fixed-width integers: the one byte order of every binary
// format this program writes for itself (the object cache, the ledger image).
#ifndef VESK_BASE_LE_H_
#define VESK_BASE_LE_H_

#include <cstdint>

#include "base/bytes.h"

namespace vesk {

inline void StoreLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void StoreLE64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutLE32(Bytes& out, uint32_t v) {
  out.resize(out.size() + 4);
  StoreLE32(out.data() + out.size() - 4, v);
}
inline void PutLE64(Bytes& out, uint64_t v) {
  out.resize(out.size() + 8);
  StoreLE64(out.data() + out.size() - 8, v);
}
inline uint32_t LE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline uint64_t LE64(const uint8_t* p) { return LE32(p) | uint64_t{LE32(p + 4)} << 32; }

}  // namespace vesk

#endif  // VESK_BASE_LE_H_
