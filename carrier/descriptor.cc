/*
 * Turns the text of vesk.json and of its opened sealed block into Descriptor and SealedBlock
 * records using the platform JSON helpers. DecodeDescriptor reads the fields in a fixed order and
 * returns the first failure, so that order decides which error is reported. DecodeSealedBlock
 * decodes its base64 values into SecretBytes, then overwrites every string of the parsed tree
 * whether decoding succeeded or not.
 */
#include "carrier/descriptor.h"

#include "base/base64.h"
#include "platform/json.h"

namespace vesk::carrier {

namespace {

void wipe(std::string& s) {
  // Overwrites the string's own characters in place, up to its size.
  platform::Wipe(std::span(reinterpret_cast<uint8_t*>(s.data()), s.size()));
}

// Overwrites every text of a parsed document: the sealed block's texts are
// the secrets themselves in base64.
void wipe(json::Value& v) {
  // Recurses through items and members, so object keys are wiped as well as values.
  wipe(v.text);
  for (json::Value& item : v.items) wipe(item);
  for (json::Member& m : v.members) {
    wipe(m.key);
    wipe(m.value);
  }
}

// Decodes base64 straight into a secret, so that no other copy outlives it.
Result<platform::SecretBytes> secretBase64(const std::string& text) {
  Result<Bytes> b = Base64Decode(text);
  if (!b) return std::unexpected(b.error());
  return platform::SecretBytes(std::move(*b));
}

Result<SealedBlock> decodeSealedBlock(const json::Value& doc) {
  SealedBlock out;
  // A null block decodes to an empty SealedBlock rather than an error.
  if (Error e = json::RecordOrNull(doc.type, "a value of type sealedBlock")) return std::unexpected(e);
  if (doc.is_null()) return out;
  Result<std::string> master = json::Text(json::Find(doc, "master"), "master");
  if (!master) return std::unexpected(master.error());
  Result<platform::SecretBytes> m = secretBase64(*master);
  // The extracted base64 copy is wiped before the decoding result is checked, so failure paths
  // wipe it too.
  wipe(*master);
  if (!m) return std::unexpected(m.error());
  out.master = std::move(*m);

  const json::Value* secrets = json::Find(doc, "secrets");
  // An absent or null secrets member means no secrets; any other non-object fails.
  if (Error e = json::ObjectOrNull(secrets, "secrets")) return std::unexpected(e);
  if (!secrets) return out;
  for (const json::Member& entry : secrets->members) {
    Result<std::string> text = json::Text(&entry.value, "secrets");
    if (!text) return std::unexpected(text.error());
    Result<platform::SecretBytes> s = secretBase64(*text);
    wipe(*text);
    if (!s) return std::unexpected(s.error());
    // Should a name appear twice among the members, the later value replaces the earlier one.
    out.secrets.insert_or_assign(entry.key, std::move(*s));
  }
  return out;
}

}  // namespace

Result<Descriptor> DecodeDescriptor(std::string_view doc) {
  Result<json::Value> v = json::Parse(doc);
  if (!v) return std::unexpected(v.error());
  if (Error e = json::RecordOrNull(v->type, "a value of type Descriptor")) return std::unexpected(e);
  Descriptor d;
  // A null document gives a zero Descriptor; its version 0 is what Open reports as "unknown
  // version (0)".
  if (v->is_null()) return d;

  Result<int32_t> version = json::Int32(json::Find(*v, "vesk"), "vesk");
  if (!version) return std::unexpected(version.error());
  d.version = *version;
  Result<std::string> anchor = json::Text(json::Find(*v, "anchor"), "anchor");
  if (!anchor) return std::unexpected(anchor.error());
  d.anchor = std::move(*anchor);

  const json::Value* kdf = json::Find(*v, "kdf");
  if (Error e = json::ObjectOrNull(kdf, "kdf")) return std::unexpected(e);
  // An absent or null kdf leaves alg and salt empty and iter 0.
  if (kdf) {
    Result<std::string> alg = json::Text(json::Find(*kdf, "alg"), "kdf.alg");
    if (!alg) return std::unexpected(alg.error());
    d.kdf.alg = std::move(*alg);
    Result<std::string> salt = json::Text(json::Find(*kdf, "salt"), "kdf.salt");
    if (!salt) return std::unexpected(salt.error());
    d.kdf.salt = std::move(*salt);
    Result<int32_t> iter = json::Int32(json::Find(*kdf, "iter"), "kdf.iter");
    if (!iter) return std::unexpected(iter.error());
    d.kdf.iter = *iter;
  }

  Result<std::string> sealed = json::Text(json::Find(*v, "sealed"), "sealed");
  if (!sealed) return std::unexpected(sealed.error());
  d.sealed = std::move(*sealed);
  Result<std::string> note = json::Text(json::Find(*v, "note"), "note");
  if (!note) return std::unexpected(note.error());
  d.note = std::move(*note);
  return d;
}

Result<SealedBlock> DecodeSealedBlock(std::string_view doc) {
  Result<json::Value> v = json::Parse(doc);
  if (!v) return std::unexpected(v.error());
  Result<SealedBlock> out = decodeSealedBlock(*v);
  // The tree is wiped after decodeSealedBlock has moved out what it keeps, on success and on
  // failure alike.
  wipe(*v);
  return out;
}

}  // namespace vesk::carrier
