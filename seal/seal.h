// Sealed boxes: bytes encrypted to a reader known only by an X25519 public key.
//
// Every box has its own one-time key pair; the AES-256-GCM key is derived with
// HKDF-SHA-256 from the agreed secret and both public keys. A box is the nonce,
// the ciphertext and the tag; the associated data is authenticated, not sent.
#ifndef VESK_SEAL_SEAL_H_
#define VESK_SEAL_SEAL_H_

#include "base/bytes.h"
#include "base/error.h"
#include "platform/curve.h"
#include "platform/secret.h"

namespace vesk::seal {

inline const Error ErrBadBox = Error::New("seal: bad shape");
inline const Error ErrNotReadingKey = Error::New("seal: not a reading key");
inline const Error ErrNotForThisKey = Error::New("seal: this is not open to that key");

// One sealed message: the sender's one-time public key, and the 12-byte nonce,
// ciphertext and 16-byte tag.
struct Sealed {
  Bytes ephemeral;
  Bytes box;
};

// A reader's seal key.
class Reader {
 public:
  // A fresh copy of the 32 key bytes.
  vesk::Bytes Bytes() const { return vesk::Bytes(key_.begin(), key_.end()); }
  const platform::X25519Key& key() const { return key_; }

 private:
  friend Result<Reader> ReaderFrom(ByteView b);
  explicit Reader(const platform::X25519Key& key) : key_(key) {}
  platform::X25519Key key_;
};

// A reader's private key with its public half, computed once when made.
class ReadingKey {
 public:
  const platform::X25519Key& public_key() const { return public_; }

 private:
  friend Result<ReadingKey> ReadingFrom(ByteView b);
  friend Result<vesk::Bytes> Open(const ReadingKey& key, const Sealed& sealed, ByteView ad);
  ReadingKey(platform::SecretBytes priv, const platform::X25519Key& pub)
      : private_(std::move(priv)), public_(pub) {}
  platform::SecretBytes private_;
  platform::X25519Key public_;
};

// A seal key of 32 bytes; any other size is ErrNotReadingKey.
Result<Reader> ReaderFrom(ByteView b);

// A reading key from its 32-byte private half; any other size is ErrNotReadingKey.
Result<ReadingKey> ReadingFrom(ByteView b);

// Seals plaintext to the reader, binding ad. A seal key with which no secret
// can be agreed (a low-order point) is ErrNotReadingKey.
Result<Sealed> To(const Reader& reader, ByteView plaintext, ByteView ad);

// Seals many boxes to one reader, drawing the random bytes of their one-time
// keys and nonces from the secure source in batches, not per box. Each box
// still has bytes of its own, used once and wiped as soon as they are used;
// the unused rest of a batch is wiped when the sealer is dropped. The boxes
// are those To makes. One thread at a time.
class Sealer {
 public:
  explicit Sealer(const Reader& reader) : reader_(reader) {}

  // To, with the next fresh bytes of the batch.
  Result<Sealed> To(ByteView plaintext, ByteView ad);

 private:
  friend class SealerPeer;  // tests look at the wiped bytes
  Reader reader_;
  platform::SecretBytes batch_;
  size_t used_ = 0;
};

// The plaintext of a box. A malformed box is ErrBadBox with detail; a box that
// does not open with this key and ad is ErrNotForThisKey itself.
Result<vesk::Bytes> Open(const ReadingKey& key, const Sealed& sealed, ByteView ad);

}  // namespace vesk::seal

#endif  // VESK_SEAL_SEAL_H_
