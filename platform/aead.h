// AES-256-GCM with 12-byte nonces and 16-byte tags, over OpenSSL libcrypto.
#ifndef VESK_PLATFORM_AEAD_H_
#define VESK_PLATFORM_AEAD_H_

#include <memory>

#include "base/bytes.h"
#include "base/error.h"

struct evp_cipher_ctx_st;

namespace vesk::platform {

class Aes256Gcm {
 public:
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kNonceSize = 12;
  static constexpr size_t kTagSize = 16;

  // Fails unless the key is 32 bytes. The key schedule is kept for reuse.
  // Each call throws std::bad_alloc when out of memory.
  static Result<Aes256Gcm> New(ByteView key);

  // Ciphertext followed by the tag.
  Result<Bytes> Seal(ByteView nonce, ByteView plaintext, ByteView ad) const;

  // Opens ciphertext-and-tag; every failure is ErrAuth.
  Result<Bytes> Open(ByteView nonce, ByteView sealed, ByteView ad) const;
  // Open into out, whose storage is reused; on failure it is wiped.
  Error OpenInto(ByteView nonce, ByteView sealed, ByteView ad, Bytes& out) const;

 private:
  struct CtxFree {
    void operator()(evp_cipher_ctx_st* c) const;
  };
  explicit Aes256Gcm(evp_cipher_ctx_st* ctx) : ctx_(ctx) {}
  std::unique_ptr<evp_cipher_ctx_st, CtxFree> ctx_;
};

inline const Error ErrAuth = Error::New("cipher: message authentication failed");

}  // namespace vesk::platform

#endif  // VESK_PLATFORM_AEAD_H_
