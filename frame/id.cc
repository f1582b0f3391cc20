/*
 * Gives IDs hex text forms and an unsigned bytewise order, and builds them by hashing bytes or
 * parsing 64 hex digits. Compare reads four 64-bit words, stopping at the first pair that differs.
 */
#include "frame/id.h"

#include <bit>

#include "base/hex.h"
#include "platform/crypto.h"

namespace vesk::frame {

std::string ID::String() const { return HexEncode(b_); }

std::string ID::Short() const { return HexEncode(ByteView(b_).first(4)); }

bool ID::IsZero() const {
  for (uint8_t v : b_) {
    if (v != 0) return false;
  }
  return true;
}

int ID::Compare(const ID& o) const {
  // Words read big-endian compare as their bytes do.
  auto big = [](uint64_t v) {
    // On little-endian hosts the swap moves byte 0 to the top bits, so 0x80 in byte 0 outranks
    // 0x7f there.
    return std::endian::native == std::endian::little ? std::byteswap(v) : v;
  };
  for (size_t i = 0; i < kSize; i += 8) {
    uint64_t a, b;
    std::memcpy(&a, b_.data() + i, sizeof a);
    std::memcpy(&b, o.b_.data() + i, sizeof b);
    if (a != b) return big(a) < big(b) ? -1 : 1;
  }
  return 0;
}

ID Hash(ByteView b) { return ID(platform::Sha256(b)); }

Result<ID> ParseID(std::string_view text) {
  if (text.size() != 2 * ID::kSize) {
    return std::unexpected(Errorf("id: bad length (%d, want %d)", {text.size(), 64}));
  }
  std::array<uint8_t, ID::kSize> b;
  if (Error e = HexDecodeInto(text, b)) return std::unexpected(Errorf("id: %w", {e}));
  return ID(b);
}

}  // namespace vesk::frame
