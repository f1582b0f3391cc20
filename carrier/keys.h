// The carrier's key schedule, its sealed values and the names of its objects.
//
// A sealed value is a 12-byte nonce, then the AES-256-GCM ciphertext and its
// 16-byte tag. The passphrase key comes from PBKDF2-HMAC-SHA-256; the object
// and name keys are HKDF-Expand (SHA-256) of the master key with a label.
#ifndef VESK_CARRIER_KEYS_H_
#define VESK_CARRIER_KEYS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "frame/id.h"
#include "platform/aead.h"
#include "platform/crypto.h"

namespace vesk::carrier {

inline constexpr size_t kKeySize = 32;
inline constexpr std::string_view kObjectsLabel = "vesk/1/objects";
inline constexpr std::string_view kNamesLabel = "vesk/1/names";
inline constexpr std::string_view kObjectsDir = ".vesk/objects";

// The passphrase key: PBKDF2-HMAC-SHA-256 with iter rounds, 32 bytes.
Error kdfKey(std::string_view passphrase, ByteView salt, int32_t iter,
             std::span<uint8_t, kKeySize> out);

// HKDF-Expand of master with label as info, 32 bytes.
Error derive(ByteView master, std::string_view label, std::span<uint8_t, kKeySize> out);

// Opens a sealed value with ad as associated data. A value shorter than its
// nonce is ErrCorrupt; a failed authentication is the cipher's error.
Result<Bytes> open(ByteView key, ByteView sealed, ByteView ad);
Result<Bytes> open(const platform::Aes256Gcm& gcm, ByteView sealed, ByteView ad);

// Sets out (reusing its storage) to the object name of id: ".vesk/objects/"
// + h[0:2] + "/" + h[2:32], h the hex of the first 16 bytes of
// HMAC-SHA-256(name key, "object:" + id).
void objName(const platform::HmacSha256Key& name_key, const frame::ID& id, std::string& out);

// The 16 bytes of h in an object name, which order as the names do.
using ObjectKey = std::array<uint8_t, 16>;
// The key of a name of the form objName gives; none for any other name.
std::optional<ObjectKey> NameKey(std::string_view name);
// The name of the form objName gives whose key is key, into out.
void KeyName(const ObjectKey& key, std::string& out);

}  // namespace vesk::carrier

#endif  // VESK_CARRIER_KEYS_H_
