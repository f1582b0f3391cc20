#include "platform/aead.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "platform/openssl_error.h"
#include "platform/secret.h"

namespace vesk::platform {

void Aes256Gcm::CtxFree::operator()(evp_cipher_ctx_st* c) const { EVP_CIPHER_CTX_free(c); }

namespace {
// Fetched once: OpenSSL 3 otherwise looks the cipher up on every New, which
// costs as much as the key schedule.
const EVP_CIPHER* Cipher() {
  struct Free {
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
  };
  static const std::unique_ptr<EVP_CIPHER, Free> cipher(
      EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  return cipher.get();
}
}  // namespace

Result<Aes256Gcm> Aes256Gcm::New(ByteView key) {
  if (key.size() != kKeySize) {
    return std::unexpected(Errorf("cipher: invalid key size %d", {key.size()}));
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx) OutOfMemory();
  Aes256Gcm gcm(ctx);
  // With a key of the right size, only a failure to allocate fails these
  // steps, here and below.
  if (!Cipher() || EVP_CipherInit_ex(ctx, Cipher(), nullptr, key.data(), nullptr, -1) != 1) {
    OutOfMemory();
  }
  return gcm;
}

Result<Bytes> Aes256Gcm::Seal(ByteView nonce, ByteView plaintext, ByteView ad) const {
  EVP_CIPHER_CTX* ctx = ctx_.get();
  if (nonce.size() != kNonceSize) {
    return std::unexpected(Errorf("cipher: a nonce of %d bytes", {nonce.size()}));
  }
  Bytes out(plaintext.size() + kTagSize);
  int len = 0;
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 1) != 1 ||
      (!ad.empty() &&
       EVP_CipherUpdate(ctx, nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) ||
      (!plaintext.empty() && EVP_CipherUpdate(ctx, out.data(), &len, plaintext.data(),
                                              static_cast<int>(plaintext.size())) != 1) ||
      EVP_CipherFinal_ex(ctx, out.data() + plaintext.size(), &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + plaintext.size()) !=
          1) {
    OutOfMemory();
  }
  return out;
}

Result<Bytes> Aes256Gcm::Open(ByteView nonce, ByteView sealed, ByteView ad) const {
  Bytes out;
  if (Error err = OpenInto(nonce, sealed, ad, out)) return std::unexpected(err);
  return out;
}

Error Aes256Gcm::OpenInto(ByteView nonce, ByteView sealed, ByteView ad, Bytes& out) const {
  EVP_CIPHER_CTX* ctx = ctx_.get();
  if (nonce.size() != kNonceSize || sealed.size() < kTagSize) return ErrAuth;
  size_t n = sealed.size() - kTagSize;
  out.resize(n);
  int len = 0;
  uint8_t tag[kTagSize];
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(n), sealed.end(), tag);
  if (EVP_CipherInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data(), 0) != 1 ||
      (!ad.empty() &&
       EVP_CipherUpdate(ctx, nullptr, &len, ad.data(), static_cast<int>(ad.size())) != 1) ||
      (n > 0 && EVP_CipherUpdate(ctx, out.data(), &len, sealed.data(), static_cast<int>(n)) != 1) ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1) {
    Wipe(out);
    OutOfMemory();
  }
  // Only the tag check fails here. What was decrypted is not authentic, and
  // is wiped before it is freed.
  if (EVP_CipherFinal_ex(ctx, out.data() + n, &len) != 1) {
    Wipe(out);
    ERR_clear_error();
    return ErrAuth;
  }
  return {};
}

}  // namespace vesk::platform
