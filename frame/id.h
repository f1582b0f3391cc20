// ID: the SHA-256 of a frame's complete bytes, the name of every event.
//
// A plain 32-byte value, ordered bytewise (unsigned), printed as 64 lowercase
// hexadecimal digits and read back in either case. The zero ID means "none".
#ifndef VESK_FRAME_ID_H_
#define VESK_FRAME_ID_H_

#include <array>
#include <compare>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"

namespace vesk::frame {

class ID {
 public:
  static constexpr size_t kSize = 32;

  constexpr ID() = default;
  explicit ID(const std::array<uint8_t, kSize>& b) : b_(b) {}
  // The first 32 bytes of b; b must hold at least 32.
  static ID FromBytes(ByteView b) {
    ID id;
    std::memcpy(id.b_.data(), b.data(), kSize);
    return id;
  }

  std::string String() const;  // 64 lowercase digits
  std::string Short() const;   // the first 4 bytes as 8 digits
  bool IsZero() const;
  // -1, 0 or +1 by unsigned bytewise order.
  int Compare(const ID& o) const;

  ByteView bytes() const { return b_; }
  const uint8_t* data() const { return b_.data(); }
  uint8_t operator[](size_t i) const { return b_[i]; }

  // Word by word, inline: IDs are compared on every table probe.
  friend bool operator==(const ID& a, const ID& b) {
    uint64_t x[4], y[4];
    std::memcpy(x, a.b_.data(), kSize);
    std::memcpy(y, b.b_.data(), kSize);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3])) == 0;
  }
  friend std::strong_ordering operator<=>(const ID& a, const ID& b) { return a.Compare(b) <=> 0; }

 private:
  std::array<uint8_t, kSize> b_{};
};

// SHA-256 of the bytes.
ID Hash(ByteView b);

// 64 hexadecimal digits (either case) to an ID; counts bytes, not characters.
Result<ID> ParseID(std::string_view text);

struct IDHash {
  size_t operator()(const ID& id) const {
    // The bytes are a SHA-256 digest, already uniformly spread.
    size_t h;
    std::memcpy(&h, id.data(), sizeof h);
    return h;
  }
};

}  // namespace vesk::frame

template <>
struct std::hash<vesk::frame::ID> : vesk::frame::IDHash {};

#endif  // VESK_FRAME_ID_H_
