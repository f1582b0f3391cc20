#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>

#include "platform/openssl_error.h"
#include "platform/secret.h"

namespace vesk::platform {

namespace {

const EVP_MD* Sha256Md() {
  // Fetched once: OpenSSL 3 otherwise looks SHA-256 up by name on every use,
  // which costs more than hashing a frame.
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return md;
}

using MdCtx = std::unique_ptr<EVP_MD_CTX, HmacSha256Key::CtxFree>;

constexpr size_t kBlock = 64;

// A digest context that has absorbed the key block xored with pad (RFC 2104).
MdCtx Keyed(ByteView key, uint8_t pad) {
  std::array<uint8_t, kBlock> block{};
  if (key.size() > kBlock) {
    Digest d = Sha256(key);
    std::copy(d.begin(), d.end(), block.begin());
    Wipe(d);
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  for (uint8_t& b : block) b ^= pad;
  MdCtx ctx(EVP_MD_CTX_new());
  const bool ok = ctx && EVP_DigestInit_ex2(ctx.get(), Sha256Md(), nullptr) == 1 &&
                  EVP_DigestUpdate(ctx.get(), block.data(), block.size()) == 1;
  Wipe(block);
  if (!ok) OutOfMemory();
  return ctx;
}

// One HMAC-SHA-256 computation over plain digest contexts: OpenSSL 3's
// EVP_MAC costs three times as much for the short inputs of key derivation,
// which is a tenth of the cost of opening a sealed box. Only a failure to
// allocate fails a step, and a wrong MAC would be worse than none.
class Mac {
 public:
  explicit Mac(ByteView key) : inner_(Keyed(key, 0x36)), outer_(Keyed(key, 0x5c)) {}

  void Update(ByteView b) {
    if (!b.empty() && EVP_DigestUpdate(inner_.get(), b.data(), b.size()) != 1) OutOfMemory();
  }

  void Final(Digest& d) {
    Digest inner;
    const bool ok = EVP_DigestFinal_ex(inner_.get(), inner.data(), nullptr) == 1 &&
                    EVP_DigestUpdate(outer_.get(), inner.data(), inner.size()) == 1 &&
                    EVP_DigestFinal_ex(outer_.get(), d.data(), nullptr) == 1;
    Wipe(inner);
    if (!ok) OutOfMemory();
  }

 private:
  MdCtx inner_, outer_;
};

}  // namespace

Digest Sha256(ByteView data) {
  thread_local const MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx) OutOfMemory();
  Digest d;
  unsigned int len = 0;
  // Only a failure to allocate can get here; a wrong digest would be worse.
  if (EVP_DigestInit_ex2(ctx.get(), Sha256Md(), nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), d.data(), &len) != 1 || len != d.size()) {
    OutOfMemory();
  }
  return d;
}

Digest HmacSha256(ByteView key, ByteView data) {
  Mac mac(key);
  mac.Update(data);
  Digest d;
  mac.Final(d);
  return d;
}

void HmacSha256Key::CtxFree::operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }

Result<HmacSha256Key> HmacSha256Key::New(ByteView key) {
  HmacSha256Key k;
  k.inner_ = Keyed(key, 0x36);
  k.outer_ = Keyed(key, 0x5c);
  k.work_.reset(EVP_MD_CTX_new());
  if (!k.work_) OutOfMemory();
  return k;
}

Digest HmacSha256Key::Sum(ByteView data) const {
  Digest inner, d;
  // Each message starts from copies of the keyed states.
  if (EVP_MD_CTX_copy_ex(work_.get(), inner_.get()) != 1 ||
      EVP_DigestUpdate(work_.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(work_.get(), inner.data(), nullptr) != 1 ||
      EVP_MD_CTX_copy_ex(work_.get(), outer_.get()) != 1 ||
      EVP_DigestUpdate(work_.get(), inner.data(), inner.size()) != 1 ||
      EVP_DigestFinal_ex(work_.get(), d.data(), nullptr) != 1) {
    OutOfMemory();
  }
  return d;
}

Error HkdfExpand(ByteView prk, ByteView info, std::span<uint8_t> out) {
  constexpr size_t kMaxOut = 255 * sizeof(Digest);
  if (out.size() > kMaxOut) {
    return Errorf("hkdf: %d output bytes, at most %d", {out.size(), kMaxOut});
  }
  Digest t;
  for (size_t done = 0, n = 1; done < out.size(); ++n) {
    const uint8_t counter = static_cast<uint8_t>(n);
    Mac mac(prk);
    if (n > 1) mac.Update(t);
    mac.Update(info);
    mac.Update(ByteView(&counter, 1));
    mac.Final(t);
    size_t take = std::min(t.size(), out.size() - done);
    std::copy_n(t.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(done));
    done += take;
  }
  Wipe(t);
  return {};
}

Error Hkdf(ByteView ikm, ByteView salt, ByteView info, std::span<uint8_t> out) {
  static const uint8_t kNoSalt[sizeof(Digest)] = {};
  Mac extract(salt.empty() ? ByteView(kNoSalt) : salt);
  extract.Update(ikm);
  Digest prk;
  extract.Final(prk);
  Error err = HkdfExpand(prk, info, out);
  Wipe(prk);
  return err;
}

Error Pbkdf2Sha256(ByteView password, ByteView salt, int iterations, std::span<uint8_t> out) {
  static const char kEmpty = 0;
  const char* pass = password.empty() ? &kEmpty : reinterpret_cast<const char*>(password.data());
  constexpr size_t kMax = std::numeric_limits<int>::max();
  if (iterations < 1) return Errorf("pbkdf2: %d iterations, at least 1", {iterations});
  if (password.size() > kMax || salt.size() > kMax || out.empty() || out.size() > kMax) {
    return Error::New("pbkdf2: a length out of range");
  }
  // On arguments it takes, only a failure to allocate fails it, which OpenSSL
  // may call an internal error.
  if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1) {
    OutOfMemory();
  }
  return {};
}

// libsodium's source, the one the X25519 key pairs come from: a getrandom
// call, a good deal cheaper than OpenSSL's DRBG for a nonce.
Error RandomBytes(std::span<uint8_t> out) {
  static const bool ready = sodium_init() >= 0;
  if (!ready) return Error::New("random: library not initialised");
  randombytes_buf(out.data(), out.size());
  return {};
}

bool ConstantTimeEqual(ByteView a, ByteView b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void Wipe(std::span<uint8_t> b) {
  if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
}

}  // namespace vesk::platform
