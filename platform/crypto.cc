#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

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

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};

Error HkdfMode(int mode, ByteView key, ByteView salt, ByteView info, std::span<uint8_t> out) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
  static const uint8_t kNoSalt[32] = {};
  if (salt.empty()) salt = ByteView(kNoSalt, sizeof kNoSalt);
  size_t len = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_hkdf_mode(ctx.get(), mode) <= 0 ||
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), key.data(), static_cast<int>(key.size())) <= 0 ||
      (mode != EVP_PKEY_HKDEF_MODE_EXPAND_ONLY &&
       EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.data(), static_cast<int>(salt.size())) <= 0) ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info.data(), static_cast<int>(info.size())) <= 0 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) <= 0 || len != out.size()) {
    return OpenSslError("hkdf");
  }
  return {};
}

}  // namespace

Digest Sha256(ByteView data) {
  Digest d;
  SHA256(data.data(), data.size(), d.data());
  return d;
}

Digest HmacSha256(ByteView key, ByteView data) {
  Digest d;
  unsigned int len = 0;
  static const uint8_t kEmpty = 0;
  HMAC(EVP_sha256(), key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()),
       data.data(), data.size(), d.data(), &len);
  return d;
}

Error HkdfExpand(ByteView prk, ByteView info, std::span<uint8_t> out) {
  return HkdfMode(EVP_PKEY_HKDEF_MODE_EXPAND_ONLY, prk, {}, info, out);
}

Error Hkdf(ByteView ikm, ByteView salt, ByteView info, std::span<uint8_t> out) {
  return HkdfMode(EVP_PKEY_HKDEF_MODE_EXTRACT_AND_EXPAND, ikm, salt, info, out);
}

Error Pbkdf2Sha256(ByteView password, ByteView salt, int iterations, std::span<uint8_t> out) {
  static const char kEmpty = 0;
  const char* pass = password.empty() ? &kEmpty : reinterpret_cast<const char*>(password.data());
  if (iterations < 1 ||
      PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1) {
    return OpenSslError("pbkdf2");
  }
  return {};
}

Error RandomBytes(std::span<uint8_t> out) {
  if (out.empty()) return {};
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) return OpenSslError("random");
  return {};
}

bool ConstantTimeEqual(ByteView a, ByteView b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void Wipe(std::span<uint8_t> b) {
  if (!b.empty()) OPENSSL_cleanse(b.data(), b.size());
}

}  // namespace vesk::platform
