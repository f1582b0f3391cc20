#include "platform/curve.h"

#include <sodium.h>

namespace vesk::platform {

namespace {
bool Init() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}
}  // namespace

bool Ed25519Verify(ByteView public_key, ByteView message, ByteView signature) {
  if (!Init() || public_key.size() != crypto_sign_PUBLICKEYBYTES ||
      signature.size() != crypto_sign_BYTES) {
    return false;
  }
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     public_key.data()) == 0;
}

Result<X25519KeyPair> X25519Generate() {
  if (!Init()) return std::unexpected(Error::New("x25519: library not initialised"));
  Bytes priv(crypto_scalarmult_SCALARBYTES);
  randombytes_buf(priv.data(), priv.size());
  X25519KeyPair kp{SecretBytes(std::move(priv)), {}};
  crypto_scalarmult_base(kp.public_key.data(), kp.private_key.view().data());
  return kp;
}

Result<X25519Key> X25519Public(ByteView private_key) {
  if (!Init()) return std::unexpected(Error::New("x25519: library not initialised"));
  if (private_key.size() != crypto_scalarmult_SCALARBYTES) {
    return std::unexpected(Errorf("x25519: bad private key length: %d", {private_key.size()}));
  }
  X25519Key pub;
  crypto_scalarmult_base(pub.data(), private_key.data());
  return pub;
}

Result<SecretBytes> X25519(ByteView private_key, ByteView peer_public) {
  if (!Init()) return std::unexpected(Error::New("x25519: library not initialised"));
  if (private_key.size() != crypto_scalarmult_SCALARBYTES) {
    return std::unexpected(Errorf("x25519: bad private key length: %d", {private_key.size()}));
  }
  if (peer_public.size() != crypto_scalarmult_BYTES) {
    return std::unexpected(Errorf("x25519: bad public key length: %d", {peer_public.size()}));
  }
  Bytes shared(crypto_scalarmult_BYTES);
  if (crypto_scalarmult(shared.data(), private_key.data(), peer_public.data()) != 0) {
    Wipe(shared);
    return std::unexpected(Error::New("x25519: bad input point: low order point"));
  }
  return SecretBytes(std::move(shared));
}

}  // namespace vesk::platform
