// Hashing, key derivation and random bytes over OpenSSL libcrypto. Each call
// throws std::bad_alloc when out of memory.
#ifndef VESK_PLATFORM_CRYPTO_H_
#define VESK_PLATFORM_CRYPTO_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytes.h"
#include "base/error.h"

struct evp_md_ctx_st;

namespace vesk::platform {

using Digest = std::array<uint8_t, 32>;

// SHA-256 (FIPS 180-4).
Digest Sha256(ByteView data);

// HMAC-SHA-256 (RFC 2104).
Digest HmacSha256(ByteView key, ByteView data);

// HMAC-SHA-256 under one key, keyed once for many messages: the cost that
// repeats is the hashing alone. The keyed states are wiped when dropped. Sum
// reuses one context, so a key serves one thread at a time.
class HmacSha256Key {
 public:
  static Result<HmacSha256Key> New(ByteView key);
  Digest Sum(ByteView data) const;

  struct CtxFree {
    void operator()(evp_md_ctx_st* c) const;
  };

 private:
  HmacSha256Key() = default;
  std::unique_ptr<evp_md_ctx_st, CtxFree> inner_, outer_, work_;
};

// HKDF-Expand with SHA-256 (RFC 5869), writing out.size() bytes, at most
// 255 * 32.
Error HkdfExpand(ByteView prk, ByteView info, std::span<uint8_t> out);

// HKDF extract-and-expand with SHA-256; an empty salt means 32 zero bytes.
Error Hkdf(ByteView ikm, ByteView salt, ByteView info, std::span<uint8_t> out);

// PBKDF2 with HMAC-SHA-256 (RFC 8018); iterations must be at least 1.
Error Pbkdf2Sha256(ByteView password, ByteView salt, int iterations, std::span<uint8_t> out);

// Fills out from the system's cryptographically secure random source.
Error RandomBytes(std::span<uint8_t> out);

// Compares in time independent of where the bytes differ; false for
// different lengths.
bool ConstantTimeEqual(ByteView a, ByteView b);

}  // namespace vesk::platform

#endif  // VESK_PLATFORM_CRYPTO_H_
