#include "carrier/keys.h"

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
  constexpr size_t n = platform::Aes256Gcm::kNonceSize;
  if (sealed.size() < n) return std::unexpected(ErrCorrupt);
  return gcm.Open(sealed.first(n), sealed.subspan(n), ad);
}

void objName(const platform::HmacSha256Key& name_key, const frame::ID& id, std::string& out) {
  static constexpr std::string_view kPrefix = "object:";
  static constexpr char kHex[] = "0123456789abcdef";
  uint8_t msg[kPrefix.size() + frame::ID::kSize];
  std::copy(kPrefix.begin(), kPrefix.end(), msg);
  std::copy(id.bytes().begin(), id.bytes().end(), msg + kPrefix.size());
  platform::Digest mac = name_key.Sum(msg);
  out.assign(kObjectsDir);
  out += '/';
  for (size_t i = 0; i < 16; ++i) {
    if (i == 1) out += '/';
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 15];
  }
}

}  // namespace vesk::carrier
