#include "platform/curve.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <memory>

#include "platform/openssl_error.h"

namespace vesk::platform {

namespace {
bool Init() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

// Whether a 32-byte point encoding passes RFC 8032's decoding as far as the
// bytes alone decide it: y < p = 2^255 - 19, and no sign bit on x = 0, the
// points with y = 1 and y = p - 1. Whether y is on the curve at all is left
// to the verifier.
bool CanonicalPoint(ByteView e) {
  const bool sign = (e[31] & 0x80) != 0;
  const uint8_t top = e[31] & 0x7f;
  // y >= 2^255 - 256: bytes 1 to 31 all ones, the sign bit aside.
  const bool high = top == 0x7f && std::all_of(e.begin() + 1, e.begin() + 31,
                                               [](uint8_t b) { return b == 0xff; });
  if (high && e[0] >= 0xed) return false;  // y >= p
  if (!sign) return true;
  const bool one = e[0] == 1 && top == 0 &&
                   std::all_of(e.begin() + 1, e.begin() + 31, [](uint8_t b) { return b == 0; });
  const bool minus_one = high && e[0] == 0xec;
  return !one && !minus_one;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// OpenSSL's verifier: S < L and the cofactorless equation, with A decoded
// leniently (y >= p is reduced) and R compared by its bytes.
bool OpenSslVerify(ByteView public_key, ByteView message, ByteView signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // With 32 bytes of key, only a failure to allocate can get here.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    OutOfMemory();
  }
  const bool ok = EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  ClearErrors();
  return ok;
}
}  // namespace

bool Ed25519Verify(ByteView public_key, ByteView message, ByteView signature) {
  if (!Init() || public_key.size() != crypto_sign_PUBLICKEYBYTES ||
      signature.size() != crypto_sign_BYTES) {
    return false;
  }
  // libsodium accepts a subset of RFC 8032's set (it refuses low-order A and
  // R besides), so its yes is final and the common case costs one check.
  if (crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                  public_key.data()) == 0) {
    return true;
  }
  // Its no is decided again by the RFC: strict decoding of A and R here, then
  // S < L and [S]B = R + [k]A by OpenSSL. OpenSSL compares R by its bytes,
  // which refuses a non-canonical R too; checking it here keeps the verdict
  // from resting on that.
  return CanonicalPoint(public_key) && CanonicalPoint(signature.first(32)) &&
         OpenSslVerify(public_key, message, signature);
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
