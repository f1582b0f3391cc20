// The pieces of To and Open that tests reach directly.
#ifndef VESK_SEAL_INTERNAL_H_
#define VESK_SEAL_INTERNAL_H_

#include <functional>
#include <span>

#include "platform/aead.h"
#include "seal/seal.h"

namespace vesk::seal {

// The box cipher for a shared secret, the one-time public key and the
// reader's public key: AES-256-GCM under HKDF-SHA-256 (no salt) of the secret
// with info "vesk/seal/v1|" || ephemeral || reader.
Result<platform::Aes256Gcm> gcm(ByteView shared, const platform::X25519Key& ephemeral,
                                const platform::X25519Key& reader);

// Fills a nonce; To uses the secure random source.
using NonceSource = std::function<Error(std::span<uint8_t>)>;

// To with the one-time key pair and the source of the nonce given.
Result<Sealed> sealWith(const Reader& reader, const platform::X25519KeyPair& onetime,
                        const NonceSource& nonce, ByteView plaintext, ByteView ad);

}  // namespace vesk::seal

#endif  // VESK_SEAL_INTERNAL_H_
