/*
 * Derives the carrier's keys, opens sealed values, and converts between object ids, their 16-byte
 * keys and their names under kObjectsDir. objName hashes an id into a key, and KeyName spells that
 * key as a path. NameKey is KeyName's inverse and takes only names of exactly that shape.
 */
#include "carrier/keys.h"

#include <algorithm>
#include <array>

#include "carrier/errors.h"
#include "platform/crypto.h"

namespace vesk::carrier {

Error kdfKey(std::string_view passphrase, ByteView salt, int32_t iter,
             std::span<uint8_t, kKeySize> out) {
  return platform::Pbkdf2Sha256(AsBytes(passphrase), salt, iter, out);
}

Error derive(ByteView master, std::string_view label, std::span<uint8_t, kKeySize> out) {
  return platform::HkdfExpand(master, AsBytes(label), out);
}

Result<Bytes> open(ByteView key, ByteView sealed, ByteView ad) {
  Result<platform::Aes256Gcm> gcm = platform::Aes256Gcm::New(key);
  if (!gcm) return std::unexpected(gcm.error());
  return open(*gcm, sealed, ad);
}

Result<Bytes> open(const platform::Aes256Gcm& gcm, ByteView sealed, ByteView ad) {
  // The first n bytes are the nonce and the rest is ciphertext with its tag. Checking the length
  // first keeps first(n) and subspan(n) in range.
  constexpr size_t n = platform::Aes256Gcm::kNonceSize;
  if (sealed.size() < n) return std::unexpected(ErrCorrupt);
  return gcm.Open(sealed.first(n), sealed.subspan(n), ad);
}

void objName(const platform::HmacSha256Key& name_key, const frame::ID& id, std::string& out) {
  static constexpr std::string_view kPrefix = "object:";
  uint8_t msg[kPrefix.size() + frame::ID::kSize];
  std::copy(kPrefix.begin(), kPrefix.end(), msg);
  std::copy(id.bytes().begin(), id.bytes().end(), msg + kPrefix.size());
  platform::Digest mac = name_key.Sum(msg);
  ObjectKey key;
  // Only the first 16 of the MAC's bytes form the key.
  std::copy_n(mac.begin(), key.size(), key.begin());
  KeyName(key, out);
}

void KeyName(const ObjectKey& key, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.assign(kObjectsDir);
  out += '/';
  for (size_t i = 0; i < key.size(); ++i) {
    // The slash goes after the first byte's two digits, so 16 bytes give a two-digit directory
    // followed by thirty digits.
    if (i == 1) out += '/';
    out += kHex[key[i] >> 4];
    out += kHex[key[i] & 15];
  }
}

std::optional<ObjectKey> NameKey(std::string_view name) {
  // ".vesk/objects/" h[0:2] "/" h[2:32], lower-case h.
  constexpr size_t kDir = kObjectsDir.size() + 1;
  // 33 is two digits, the slash and thirty digits.
  if (name.size() != kDir + 33 || !name.starts_with(kObjectsDir) || name[kDir - 1] != '/' ||
      name[kDir + 2] != '/') {
    return std::nullopt;
  }
  // Each lower-case hexadecimal digit's value; 16 for any other byte. A run
  // asks this of every object, so a table it is.
  static constexpr std::array<uint8_t, 256> kDigit = [] {
    std::array<uint8_t, 256> t;
    t.fill(16);
    for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<uint8_t>(c);
    for (int c = 0; c < 6; ++c) t['a' + c] = static_cast<uint8_t>(10 + c);
    return t;
  }();
  ObjectKey key{};
  uint8_t bad = 0;
  size_t digits = 0;
  for (size_t i = kDir; i < name.size(); ++i) {
    if (i == kDir + 2) continue;
    uint8_t v = kDigit[static_cast<uint8_t>(name[i])];
    // Digits are 0 to 15 and never set bit 4, while any other byte's 16 does. One test after the
    // loop therefore catches every bad byte.
    bad |= v;
    // Each pair of digits fills one byte, high nibble first: "3f" gives 0x3f.
    key[digits / 2] = static_cast<uint8_t>(key[digits / 2] << 4 | (v & 15));
    ++digits;
  }
  if (bad & 16) return std::nullopt;
  return key;
}

}  // namespace vesk::carrier
