// Ed25519 verification over libsodium and OpenSSL libcrypto, and X25519 over
// libsodium.
#ifndef VESK_PLATFORM_CURVE_H_
#define VESK_PLATFORM_CURVE_H_

#include <array>

#include "base/bytes.h"
#include "base/error.h"
#include "platform/secret.h"

namespace vesk::platform {

// Pure Ed25519 (RFC 8032, no context), accepting exactly what section 5.1.7
// accepts with the cofactorless equation: A and R must be canonical encodings
// (y < p, no sign bit on x = 0) and S < L; low-order A and R are points like
// any other. Refuses wrong sizes.
bool Ed25519Verify(ByteView public_key, ByteView message, ByteView signature);

using X25519Key = std::array<uint8_t, 32>;

struct X25519KeyPair {
  SecretBytes private_key;  // 32 bytes
  X25519Key public_key;
};

// A fresh key pair from the secure random source.
Result<X25519KeyPair> X25519Generate();

// The public half of a 32-byte private key.
Result<X25519Key> X25519Public(ByteView private_key);

// The shared secret; an all-zero result (a low-order peer key) is refused.
Result<SecretBytes> X25519(ByteView private_key, ByteView peer_public);

}  // namespace vesk::platform

#endif  // VESK_PLATFORM_CURVE_H_
