#include "platform/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/secret.h"

namespace vesk::platform {

namespace {

Error OpenSslError(const char* what) {
  unsigned long code = ERR_get_error();
  char buf[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return Errorf("%s: %s", {what, buf});
}

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// One HMAC-SHA-256 computation. Each is copied from a template made once:
// OpenSSL 3 otherwise looks HMAC and SHA-256 up by name on every call, which
// costs more than the hashing of the short inputs here.
class Mac {
 public:
  explicit Mac(ByteView key) : ctx_(EVP_MAC_CTX_dup(Template())) {
    static const uint8_t kEmpty = 0;
    ok_ = ctx_ &&
          EVP_MAC_init(ctx_.get(), key.empty() ? &kEmpty : key.data(), key.size(), nullptr) == 1;
  }

  void Update(ByteView b) {
    ok_ = ok_ && (b.empty() || EVP_MAC_update(ctx_.get(), b.data(), b.size()) == 1);
  }

  // False when any step failed.
  bool Final(Digest& d) {
    size_t len = 0;
    return ok_ && EVP_MAC_final(ctx_.get(), d.data(), &len, d.size()) == 1 && len == d.size();
  }

  // The keyless context that every computation is copied from.
  static const EVP_MAC_CTX* Template() {
    static const MacCtx tmpl = [] {
      EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
      MacCtx ctx(mac ? EVP_MAC_CTX_new(mac) : nullptr);
      EVP_MAC_free(mac);
      char digest[] = "SHA256";
      OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                             OSSL_PARAM_construct_end()};
      if (ctx && EVP_MAC_CTX_set_params(ctx.get(), params) != 1) ctx.reset();
      return ctx;
    }();
    return tmpl.get();
  }

 private:
  MacCtx ctx_;
  bool ok_;
};

}  // namespace

Digest Sha256(ByteView data) {
  // The one-shot SHA256() looks the algorithm up on every call, which costs
  // more than hashing a frame; a fetched digest and a kept context do not.
  struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  thread_local const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  Digest d;
  unsigned int len = 0;
  // Only a failure to allocate can get here; a wrong digest would be worse.
  if (!md || !ctx || EVP_DigestInit_ex2(ctx.get(), md, nullptr) != 1 ||
      EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
      EVP_DigestFinal_ex(ctx.get(), d.data(), &len) != 1 || len != d.size()) {
    std::abort();
  }
  return d;
}

Digest HmacSha256(ByteView key, ByteView data) {
  Mac mac(key);
  mac.Update(data);
  Digest d;
  // Only a failure to allocate can get here; a wrong MAC would be worse.
  if (!mac.Final(d)) std::abort();
  return d;
}

void HmacSha256Key::CtxFree::operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }

Result<HmacSha256Key> HmacSha256Key::New(ByteView key) {
  static const uint8_t kEmpty = 0;
  HmacSha256Key k(EVP_MAC_CTX_dup(Mac::Template()));
  if (!k.ctx_ ||
      EVP_MAC_init(k.ctx_.get(), key.empty() ? &kEmpty : key.data(), key.size(), nullptr) != 1) {
    return std::unexpected(OpenSslError("hmac"));
  }
  return k;
}

Digest HmacSha256Key::Sum(ByteView data) const {
  Digest d;
  size_t len = 0;
  // A null key starts a new message under the key already set.
  if (EVP_MAC_init(ctx_.get(), nullptr, 0, nullptr) != 1 ||
      (!data.empty() && EVP_MAC_update(ctx_.get(), data.data(), data.size()) != 1) ||
      EVP_MAC_final(ctx_.get(), d.data(), &len, d.size()) != 1 || len != d.size()) {
    std::abort();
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
    if (!mac.Final(t)) {
      Wipe(t);
      return OpenSslError("hkdf");
    }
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
  Error err = extract.Final(prk) ? HkdfExpand(prk, info, out) : OpenSslError("hkdf");
  Wipe(prk);
  return err;
}

Error Pbkdf2Sha256(ByteView password, ByteView salt, int iterations, std::span<uint8_t> out) {
  static const char kEmpty = 0;
  const char* pass = password.empty() ? &kEmpty : reinterpret_cast<const char*>(password.data());
  if (iterations < 1 || PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt.data(),
                                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                                          static_cast<int>(out.size()), out.data()) != 1) {
    return OpenSslError("pbkdf2");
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
