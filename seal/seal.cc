/*
 * Seals bytes to an X25519 public key and opens them again. sealWith agrees a secret between a
 * one-time key pair and the reader, gcm turns that secret and both public keys into an AES-256-GCM
 * cipher, and the box is laid out as nonce, ciphertext and tag. To draws a fresh key pair per
 * call, while Sealer::To slices key and nonce from a shared random batch and wipes each slice.
 * Open agrees the same secret from the private key and lets the tag decide.
 */
#include "seal/seal.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "platform/aead.h"
#include "platform/crypto.h"
#include "seal/internal.h"

namespace vesk::seal {

namespace {

constexpr size_t kKeySize = 32;
constexpr std::string_view kInfoPrefix = "vesk/seal/v1|";
constexpr size_t kNonceSize = platform::Aes256Gcm::kNonceSize;
// 12 nonce bytes plus 16 tag bytes, so a 28-byte box holds an empty plaintext.
constexpr size_t kMinBox = kNonceSize + platform::Aes256Gcm::kTagSize;
// A one-time private key and a nonce per box; a batch serves 64 boxes.
constexpr size_t kPerBox = kKeySize + kNonceSize;
// 64 slices of 32 + 12 = 44 bytes each, 2816 bytes per batch.
constexpr size_t kBatch = 64 * kPerBox;

}  // namespace

Result<platform::Aes256Gcm> gcm(ByteView shared, const platform::X25519Key& ephemeral,
                                const platform::X25519Key& reader) {
  // 13 prefix bytes and two 32-byte keys give 77 bytes, the size the known-answer test checks.
  std::array<uint8_t, kInfoPrefix.size() + 2 * kKeySize> info;
  auto at = std::copy(kInfoPrefix.begin(), kInfoPrefix.end(), info.begin());
  at = std::copy(ephemeral.begin(), ephemeral.end(), at);
  std::copy(reader.begin(), reader.end(), at);
  std::array<uint8_t, platform::Aes256Gcm::kKeySize> key;
  if (Error err = platform::Hkdf(shared, {}, info, key)) return std::unexpected(err);
  auto cipher = platform::Aes256Gcm::New(key);
  platform::Wipe(key);
  return cipher;
}

Result<Sealed> sealWith(const Reader& reader, const platform::X25519KeyPair& onetime,
                        const NonceSource& nonce, ByteView plaintext, ByteView ad) {
  auto shared = platform::X25519(onetime.private_key.view(), reader.key());
  // A reader key with which no secret can be agreed wraps ErrNotReadingKey, so Is matches it and
  // the message keeps the curve's detail.
  if (!shared) return std::unexpected(Errorf("%w: %v", {ErrNotReadingKey, shared.error()}));
  auto cipher = gcm(shared->view(), onetime.public_key, reader.key());
  if (!cipher) return std::unexpected(cipher.error());
  // The box starts as kNonceSize zero bytes that the nonce source fills in place; Seal reads them
  // as the nonce and its output is appended after them.
  Sealed out{Bytes(onetime.public_key.begin(), onetime.public_key.end()), Bytes(kNonceSize)};
  if (Error err = nonce(out.box)) return std::unexpected(err);
  auto body = cipher->Seal(out.box, plaintext, ad);
  if (!body) return std::unexpected(body.error());
  out.box.insert(out.box.end(), body->begin(), body->end());
  return out;
}

Result<Reader> ReaderFrom(ByteView b) {
  // Only the size is checked here; a low-order key is accepted and fails later in sealWith.
  if (b.size() != kKeySize) {
    return std::unexpected(Errorf("%w: %d bytes, want %d", {ErrNotReadingKey, b.size(), kKeySize}));
  }
  // Every 32-byte string is an X25519 public key; low-order points are
  // refused when a secret is agreed.
  platform::X25519Key key;
  std::copy(b.begin(), b.end(), key.begin());
  return Reader(key);
}

Result<ReadingKey> ReadingFrom(ByteView b) {
  if (b.size() != kKeySize) {
    return std::unexpected(
        Errorf("%w: a reading key is %d bytes, got %d", {ErrNotReadingKey, kKeySize, b.size()}));
  }
  auto pub = platform::X25519Public(b);
  if (!pub) return std::unexpected(pub.error());
  return ReadingKey(platform::SecretBytes(b), *pub);
}

Result<Sealed> To(const Reader& reader, ByteView plaintext, ByteView ad) {
  auto onetime = platform::X25519Generate();
  if (!onetime) return std::unexpected(onetime.error());
  return sealWith(reader, *onetime, platform::RandomBytes, plaintext, ad);
}

Result<Sealed> Sealer::To(ByteView plaintext, ByteView ad) {
  // used_ and the batch size are both 0 in a new Sealer, so the first call allocates; after 64
  // boxes used_ reaches 2816 and the whole batch is refilled. If RandomBytes fails, used_ stays at
  // the end and the next call tries again.
  if (used_ == batch_.size()) {
    if (batch_.empty()) batch_ = platform::SecretBytes(Bytes(kBatch));
    if (Error err = platform::RandomBytes(batch_.mutable_view())) return std::unexpected(err);
    used_ = 0;
  }
  std::span<uint8_t> fresh = batch_.mutable_view().subspan(used_, kPerBox);
  // The slice is counted as spent before anything below can fail, so its key and nonce are never
  // handed out a second time.
  used_ += kPerBox;
  platform::X25519KeyPair onetime{platform::SecretBytes(fresh.first(kKeySize)), {}};
  std::array<uint8_t, kNonceSize> nonce;
  std::copy(fresh.begin() + kKeySize, fresh.end(), nonce.begin());
  platform::Wipe(fresh);
  auto pub = platform::X25519Public(onetime.private_key.view());
  if (!pub) return std::unexpected(pub.error());
  onetime.public_key = *pub;
  return sealWith(
      reader_, onetime,
      [&nonce](std::span<uint8_t> out) -> Error {
        std::copy(nonce.begin(), nonce.end(), out.begin());
        return {};
      },
      plaintext, ad);
}

Result<Bytes> Open(const ReadingKey& key, const Sealed& sealed, ByteView ad) {
  if (sealed.ephemeral.size() != kKeySize) {
    return std::unexpected(
        Errorf("%w: ephemeral key is %d bytes", {ErrBadBox, sealed.ephemeral.size()}));
  }
  if (sealed.box.size() < kMinBox) {
    return std::unexpected(Errorf("%w: the box is too short to hold anything", {ErrBadBox}));
  }
  // Any 32 bytes are a public key; a low-order one agrees no secret and is
  // reported like every other box that does not open.
  platform::X25519Key ephemeral;
  std::copy(sealed.ephemeral.begin(), sealed.ephemeral.end(), ephemeral.begin());
  auto shared = platform::X25519(key.private_.view(), ephemeral);
  // A failed agreement returns the bare sentinel, the same error as a failed tag check, so callers
  // cannot tell the two apart.
  if (!shared) return std::unexpected(ErrNotForThisKey);
  auto cipher = gcm(shared->view(), ephemeral, key.public_);
  if (!cipher) return std::unexpected(cipher.error());
  ByteView box = sealed.box;
  auto plain = cipher->Open(box.first(kNonceSize), box.subspan(kNonceSize), ad);
  if (!plain) return std::unexpected(ErrNotForThisKey);
  return plain;
}

}  // namespace vesk::seal
