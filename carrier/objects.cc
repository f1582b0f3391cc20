/*
 * Reads the carrier's sealed objects back out of its store. Each object opens with the object key
 * and its own name as associated data, so a value copied under another name fails to authenticate.
 * Get checks the plaintext's hash against the id it was asked for. ObjectReader instead derives
 * the id from the plaintext and checks that the name built from it is the name it read.
 */
#include "carrier/carrier.h"
#include "carrier/keys.h"
#include "platform/crypto.h"

namespace vesk::carrier {

Result<Bytes> Carrier::Get(const frame::ID& id) const {
  if (!objects_) return std::unexpected(ErrClosed);
  std::string name = objName(id);
  Result<Bytes> sealed = store_->Read(name, kObjectLimit);
  if (!sealed) return std::unexpected(sealed.error());
  Result<Bytes> plain = open(*objects_, *sealed, AsBytes(name));
  // The cipher's own error is replaced, so any failure to open reads as corruption of this id.
  if (!plain) return std::unexpected(Errorf("%w: %s", {ErrCorrupt, id.Short()}));
  if (!platform::ConstantTimeEqual(frame::Hash(*plain).bytes(), id.bytes())) {
    return std::unexpected(Errorf("%w: hash mismatch for %s", {ErrCorrupt, id.Short()}));
  }
  return plain;
}

Result<std::vector<std::string>> Carrier::ObjectNames() const {
  if (!objects_) return std::unexpected(ErrClosed);
  return store_->List(kObjectsDir);
}

std::vector<std::string> Carrier::ObjectParts() const { return store_->Parts(kObjectsDir); }

Result<ObjectReader> Carrier::Objects() const {
  if (!objects_) return std::unexpected(ErrClosed);
  Result<platform::Aes256Gcm> gcm = platform::Aes256Gcm::New(key(kObjKey));
  if (!gcm) return std::unexpected(gcm.error());
  Result<platform::HmacSha256Key> names = platform::HmacSha256Key::New(key(kNameKey));
  if (!names) return std::unexpected(names.error());
  return ObjectReader(*store_, std::move(*gcm), std::move(*names));
}

// Builds n readers, each with its own cipher and name key. The first failure returns and drops the
// readers already made.
Result<std::vector<ObjectReader>> Carrier::Objects(unsigned n) const {
  std::vector<ObjectReader> readers;
  for (unsigned i = 0; i < n; ++i) {
    Result<ObjectReader> r = Objects();
    if (!r) return std::unexpected(r.error());
    readers.push_back(std::move(*r));
  }
  return readers;
}

Error ObjectReader::Read(const std::string& name, frame::ID& id, Bytes& frame, FileID* file) {
  // sealed_ and want_ are members reused across calls, so a reader keeps its buffers from one
  // object to the next.
  if (Error e = store_->ReadInto(name, kObjectLimit, sealed_, file)) return e;
  constexpr size_t n = platform::Aes256Gcm::kNonceSize;
  if (sealed_.size() < n || gcm_.OpenInto(ByteView(sealed_).first(n), ByteView(sealed_).subspan(n),
                                          AsBytes(name), frame)) {
    return Errorf("%w: %s", {ErrCorrupt, name});
  }
  id = frame::Hash(frame);
  objName(names_, id, want_);
  if (want_ != name) return Errorf("%w: object is not in its own place (%s)", {ErrCorrupt, name});
  return {};
}

Error Carrier::Each(const Visitor& visit) const {
  Result<std::vector<std::string>> names = ObjectNames();
  if (!names) return names.error();
  Result<ObjectReader> reader = Objects();
  if (!reader) return reader.error();
  frame::ID id;
  Bytes frame;
  for (const std::string& name : *names) {
    // The first failing read or visit ends the walk, and the names after it go unvisited.
    if (Error e = reader->Read(name, id, frame)) return e;
    if (Error e = visit(id, frame)) return e;
  }
  return {};
}

}  // namespace vesk::carrier
