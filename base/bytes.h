// Byte strings: owned as Bytes, viewed as ByteView.
#ifndef VESK_BASE_BYTES_H_
#define VESK_BASE_BYTES_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesk {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Reinterprets the text's characters as bytes without copying; the view is valid only while s's
// storage is.
inline ByteView AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view AsText(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
// Unlike AsBytes, copies into an owned vector, so the result outlives s.
inline Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes ToBytes(ByteView b) { return Bytes(b.begin(), b.end()); }

}  // namespace vesk

#endif  // VESK_BASE_BYTES_H_
