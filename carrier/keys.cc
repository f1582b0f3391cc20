#include "carrier/keys.h"

#include "base/hex.h"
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

std::string objName(ByteView name_key, const frame::ID& id) {
  static constexpr std::string_view kPrefix = "object:";
  uint8_t msg[kPrefix.size() + frame::ID::kSize];
  std::copy(kPrefix.begin(), kPrefix.end(), msg);
  std::copy(id.bytes().begin(), id.bytes().end(), msg + kPrefix.size());
  platform::Digest mac = platform::HmacSha256(name_key, msg);
  std::string h = HexEncode(ByteView(mac).first(16));
  std::string name;
  name.reserve(kObjectsDir.size() + 2 + h.size());
  name.append(kObjectsDir).append("/").append(h, 0, 2).append("/").append(h, 2);
  return name;
}

}  // namespace vesk::carrier
