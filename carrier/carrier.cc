/*
 * Opens a carrier from its store and holds its keys. Open checks the descriptor, stretches the
 * passphrase with the descriptor's KDF parameters, and unseals the block that holds the master key
 * and the named secrets. It then lays them into one secret buffer, and deriveKeys fills that
 * buffer's object-key and name-key slots from the master. The other methods serve keys from that
 * buffer until Close wipes it; after that Derive fails, Secret finds nothing and objName gives "".
 */
#include "carrier/carrier.h"

#include <algorithm>

#include "base/base64.h"
#include "carrier/keys.h"

namespace vesk::carrier {

namespace {

constexpr std::string_view kAlg = "pbkdf2-hmac-sha256";

// Opens the sealed block and decodes it. A block that does not open or
// decode is ErrWrongPassphrase: a wrong passphrase and a tampered descriptor
// must read alike. A failure of the machine (no memory) is itself.
Result<SealedBlock> unseal(ByteView key, ByteView sealed, ByteView ad) {
  Result<Bytes> plain = open(key, sealed, ad);
  if (!plain) {
    // Only a refusal by authentication or decoding is folded into ErrWrongPassphrase; other errors
    // keep their own error.
    bool refused = Is(plain.error(), platform::ErrAuth) || Is(plain.error(), ErrCorrupt);
    return std::unexpected(refused ? ErrWrongPassphrase : plain.error());
  }
  // The decoded text holds the keys, so it is moved into a buffer that is wiped when dropped.
  platform::SecretBytes text(std::move(*plain));
  Result<SealedBlock> block = DecodeSealedBlock(AsText(text.view()));
  // A block that decodes but carries a master key of the wrong length is refused in the same way.
  if (!block || block->master.size() != kKeySize) return std::unexpected(ErrWrongPassphrase);
  return block;
}

}  // namespace

Result<Carrier> Open(std::unique_ptr<Store> store, std::string_view passphrase) {
  Result<Bytes> raw = store->Read("vesk.json", kDescriptorLimit);
  if (!raw) {
    // A store with no descriptor is no carrier, but other read failures are reported as they are.
    if (Is(raw.error(), ErrNotFound)) return std::unexpected(ErrNotCarrier);
    return std::unexpected(raw.error());
  }
  Result<Descriptor> desc = DecodeDescriptor(AsText(*raw));
  if (!desc) return std::unexpected(Errorf("%w: %v", {ErrNotCarrier, desc.error()}));
  if (desc->version != 1) {
    return std::unexpected(Errorf("carrier: unknown version (%d)", {desc->version}));
  }
  if (desc->kdf.alg != kAlg) {
    return std::unexpected(Errorf("carrier: unknown kdf (%q)", {desc->kdf.alg}));
  }
  // Bounding the round count keeps a bad descriptor from asking for zero rounds, or for a stretch
  // that never ends.
  if (desc->kdf.iter < 1 || desc->kdf.iter > kMaxIter) {
    return std::unexpected(Errorf("carrier: bad kdf round count (%d)", {desc->kdf.iter}));
  }
  Result<frame::ID> anchor = frame::ParseID(desc->anchor);
  if (!anchor) return std::unexpected(Errorf("carrier: bad anchor: %w", {anchor.error()}));
  Result<Bytes> salt = Base64Decode(desc->kdf.salt);
  if (!salt) return std::unexpected(Errorf("carrier: bad salt: %w", {salt.error()}));
  Result<Bytes> sealed = Base64Decode(desc->sealed);
  if (!sealed) return std::unexpected(Errorf("carrier: bad sealed block: %w", {sealed.error()}));

  platform::SecretBytes pkey{Bytes(kKeySize)};
  if (Error e = kdfKey(passphrase, *salt, desc->kdf.iter, pkey.mutable_view().first<kKeySize>())) {
    return std::unexpected(e);
  }
  // The anchor text is the associated data, so a sealed block moved under another anchor does not
  // open.
  Result<SealedBlock> block = unseal(pkey.view(), *sealed, AsBytes(desc->anchor));
  if (!block) return std::unexpected(block.error());

  Carrier c;
  c.store_ = std::move(store);
  c.anchor_ = *anchor;
  c.desc_ = std::move(*desc);
  // The buffer holds kSecrets fixed bytes, then each secret in turn. For secrets of 32 and 16
  // bytes, total is kSecrets+48 and they sit at kSecrets and kSecrets+32.
  size_t total = Carrier::kSecrets;
  for (const auto& [name, bytes] : block->secrets) total += bytes.size();
  c.keys_ = platform::SecretBytes(Bytes(total));
  std::span<uint8_t> keys = c.keys_.mutable_view();
  std::ranges::copy(block->master.view(), keys.begin() + Carrier::kMaster);
  size_t at = Carrier::kSecrets;
  for (const auto& [name, bytes] : block->secrets) {
    std::ranges::copy(bytes.view(), keys.begin() + static_cast<std::ptrdiff_t>(at));
    c.secrets_.emplace(name, std::pair(at, bytes.size()));
    at += bytes.size();
  }
  if (Error e = c.deriveKeys()) return std::unexpected(e);
  return c;
}

Error Carrier::deriveKeys() {
  std::span<uint8_t> keys = keys_.mutable_view();
  if (Error e = derive(key(kMaster), kObjectsLabel, keys.subspan<kObjKey, kKeySize>())) return e;
  if (Error e = derive(key(kMaster), kNamesLabel, keys.subspan<kNameKey, kKeySize>())) return e;
  Result<platform::Aes256Gcm> gcm = platform::Aes256Gcm::New(key(kObjKey));
  if (!gcm) return gcm.error();
  Result<platform::HmacSha256Key> names = platform::HmacSha256Key::New(key(kNameKey));
  if (!names) return names.error();
  // Both members are set only after both keys have been built, so a failure leaves the carrier
  // with neither.
  objects_ = std::move(*gcm);
  names_ = std::move(*names);
  return {};
}

Result<platform::SecretBytes> Carrier::Derive(std::string_view label) const {
  // An empty objects_ means Close has run, or the keys were never derived.
  if (!objects_) return std::unexpected(ErrClosed);
  platform::SecretBytes out{Bytes(kKeySize)};
  if (Error e = derive(key(kMaster), label, out.mutable_view().first<kKeySize>())) {
    return std::unexpected(e);
  }
  return out;
}

std::optional<platform::SecretBytes> Carrier::Secret(std::string_view name) const {
  auto it = secrets_.find(name);
  if (it == secrets_.end()) return std::nullopt;
  auto [at, len] = it->second;
  return platform::SecretBytes(keys_.view().subspan(at, len));
}

Error Carrier::Close() {
  platform::Wipe(keys_.mutable_view());
  // Clearing the map means Secret cannot hand out the wiped bytes later.
  secrets_.clear();
  objects_.reset();
  names_.reset();
  return {};
}

std::string Carrier::objName(const frame::ID& id) const {
  std::string name;
  // Without a name key, as after Close, the name stays empty.
  if (names_) carrier::objName(*names_, id, name);
  return name;
}

}  // namespace vesk::carrier
