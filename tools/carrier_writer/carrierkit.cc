/*
 * Builds carrier directories for tests. Writer::New refuses a directory that already holds a
 * carrier, then takes or draws a master key and derives the object key and the HMAC name key from
 * it. Put and PutAt seal each object under the object key with its name as associated data.
 * Describe seals the JSON block holding the master key and secrets under a passphrase-derived key,
 * bound to the anchor text, and Lock writes the result as vesk.json.
 */
#include "tools/carrier_writer/carrierkit.h"

#include <algorithm>

#include "base/base64.h"
#include "carrier/keys.h"
#include "platform/aead.h"
#include "platform/crypto.h"
#include "platform/json.h"

namespace vesk::carrierkit {

Result<Bytes> Seal(ByteView key, ByteView plaintext, ByteView ad) {
  Result<platform::Aes256Gcm> gcm = platform::Aes256Gcm::New(key);
  if (!gcm) return std::unexpected(gcm.error());
  // The nonce is drawn into the front of out and Seal's ciphertext and tag are appended, giving 12
  // + n + 16 bytes.
  Bytes out(platform::Aes256Gcm::kNonceSize);
  if (Error e = platform::RandomBytes(out)) return std::unexpected(e);
  Result<Bytes> body = gcm->Seal(out, plaintext, ad);
  if (!body) return std::unexpected(body.error());
  out.insert(out.end(), body->begin(), body->end());
  return out;
}

std::string EncodeSealedBlock(ByteView master, const std::map<std::string, Bytes>& secrets) {
  std::string out = "{\"master\":";
  json::AppendString(out, Base64Encode(master));
  out += ",\"secrets\":{";
  bool first = true;
  // std::map iterates in name order, so the same master and secrets encode to the same text; first
  // keeps the comma off the first entry.
  for (const auto& [name, bytes] : secrets) {
    if (!first) out += ',';
    first = false;
    json::AppendString(out, name);
    out += ':';
    json::AppendString(out, Base64Encode(bytes));
  }
  out += "}}";
  return out;
}

std::string EncodeDescriptor(const carrier::Descriptor& d) {
  std::string out = "{\n  \"vesk\": " + std::to_string(d.version) + ",\n  \"anchor\": ";
  json::AppendString(out, d.anchor);
  out += ",\n  \"kdf\": {\n    \"alg\": ";
  json::AppendString(out, d.kdf.alg);
  out += ",\n    \"salt\": ";
  json::AppendString(out, d.kdf.salt);
  out += ",\n    \"iter\": " + std::to_string(d.kdf.iter) + "\n  },\n  \"sealed\": ";
  json::AppendString(out, d.sealed);
  out += ",\n  \"note\": ";
  json::AppendString(out, d.note);
  out += "\n}\n";
  return out;
}

Result<Writer> Writer::New(std::string dir, std::optional<ByteView> master) {
  Writer w(std::move(dir));
  // Objects under another master key would make the carrier unreadable.
  for (std::string_view name : {"vesk.json", ".vesk"}) {
    Result<bool> there = w.fs_.Exists(name);
    if (!there) return std::unexpected(there.error());
    if (*there) return std::unexpected(Errorf("%s already holds a carrier", {w.fs_.root()}));
  }
  w.master_ = platform::SecretBytes(Bytes(carrier::kKeySize));
  w.object_key_ = platform::SecretBytes(Bytes(carrier::kKeySize));
  platform::SecretBytes name_key{Bytes(carrier::kKeySize)};
  if (master) {
    if (master->size() != carrier::kKeySize) {
      return std::unexpected(Error::New("carrierkit: a master key is 32 bytes"));
    }
    std::ranges::copy(*master, w.master_.mutable_view().begin());
  } else if (Error e = platform::RandomBytes(w.master_.mutable_view())) {
    return std::unexpected(e);
  }
  // Object and name keys come from the master under different labels, so the same master gives the
  // same object names again.
  if (Error e = carrier::derive(w.master(), carrier::kObjectsLabel,
                                w.object_key_.mutable_view().first<carrier::kKeySize>())) {
    return std::unexpected(e);
  }
  if (Error e = carrier::derive(w.master(), carrier::kNamesLabel,
                                name_key.mutable_view().first<carrier::kKeySize>())) {
    return std::unexpected(e);
  }
  Result<platform::HmacSha256Key> names = platform::HmacSha256Key::New(name_key.view());
  if (!names) return std::unexpected(names.error());
  w.names_ = std::move(*names);
  return w;
}

std::string Writer::objName(const frame::ID& id) const {
  std::string name;
  carrier::objName(*names_, id, name);
  return name;
}

// The object name comes from the frame's hash, so a given frame under a given master lands at the
// same name.
Error Writer::Put(ByteView frame) { return PutAt(objName(frame::Hash(frame)), frame); }

Error Writer::PutAt(const std::string& name, ByteView plaintext) {
  // The name is the associated data, so the sealed bytes open only when read under that same name.
  Result<Bytes> sealed = Seal(object_key(), plaintext, AsBytes(name));
  if (!sealed) return sealed.error();
  return fs_.Write(name, *sealed);
}

Result<carrier::Descriptor> Writer::Describe(const frame::ID& anchor, const Recipe& r) const {
  carrier::Descriptor d;
  d.version = 1;
  d.anchor = anchor.String();
  // Upper-casing happens before the anchor serves as associated data below, so the block is bound
  // to the text as stored.
  if (r.upper_anchor) std::ranges::transform(d.anchor, d.anchor.begin(), ::toupper);
  d.kdf.alg = "pbkdf2-hmac-sha256";
  d.kdf.iter = r.iter;
  // An unset salt becomes 16 random bytes; a salt that is given, even an empty one, is used as it
  // is.
  Bytes salt = r.salt.value_or(Bytes(16));
  if (!r.salt) {
    if (Error e = platform::RandomBytes(salt)) return std::unexpected(e);
  }
  d.kdf.salt = Base64Encode(salt);
  d.note = r.note;

  platform::SecretBytes key{Bytes(carrier::kKeySize)};
  if (Error e = carrier::kdfKey(r.passphrase, salt, r.iter,
                                key.mutable_view().first<carrier::kKeySize>())) {
    return std::unexpected(e);
  }
  std::string block = r.block.value_or(EncodeSealedBlock(master(), r.secrets));
  Result<Bytes> sealed = Seal(key.view(), AsBytes(block), AsBytes(d.anchor));
  // The block text holds the master key in base64, so it is wiped whether or not sealing
  // succeeded.
  platform::Wipe(std::span(reinterpret_cast<uint8_t*>(block.data()), block.size()));
  if (!sealed) return std::unexpected(sealed.error());
  d.sealed = Base64Encode(*sealed);
  return d;
}

Error Writer::WriteDescriptor(const carrier::Descriptor& d) const {
  return fs_.Write("vesk.json", AsBytes(EncodeDescriptor(d)));
}

Error Writer::Lock(const frame::ID& anchor, const Recipe& r) const {
  Result<carrier::Descriptor> d = Describe(anchor, r);
  if (!d) return d.error();
  return WriteDescriptor(*d);
}

}  // namespace vesk::carrierkit
