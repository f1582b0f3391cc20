#include "carrier/carrier.h"
#include "carrier/keys.h"
#include "platform/crypto.h"

namespace vesk::carrier {

namespace {
const Error ErrClosed = Error::New("carrier: closed");
}  // namespace

Result<Bytes> Carrier::Get(const frame::ID& id) const {
  if (!objects_) return std::unexpected(ErrClosed);
  std::string name = objName(id);
  Result<Bytes> sealed = store_->Read(name, kObjectLimit);
  if (!sealed) return std::unexpected(sealed.error());
  Result<Bytes> plain = open(*objects_, *sealed, AsBytes(name));
  if (!plain) return std::unexpected(Errorf("%w: %s", {ErrCorrupt, id.Short()}));
  if (!platform::ConstantTimeEqual(frame::Hash(*plain).bytes(), id.bytes())) {
    return std::unexpected(Errorf("%w: hash mismatch for %s", {ErrCorrupt, id.Short()}));
  }
  return plain;
}

Error Carrier::Each(const Visitor& visit,
                    const std::function<void(size_t objects)>& counted) const {
  if (!objects_) return ErrClosed;
  Result<std::vector<std::string>> names = store_->List(kObjectsDir);
  if (!names) return names.error();
  if (counted) counted(names->size());
  std::string want;
  for (const std::string& name : *names) {
    Result<Bytes> sealed = store_->Read(name, kObjectLimit);
    if (!sealed) return sealed.error();
    Result<Bytes> plain = open(*objects_, *sealed, AsBytes(name));
    if (!plain) return Errorf("%w: %s", {ErrCorrupt, name});
    frame::ID id = frame::Hash(*plain);
    carrier::objName(*names_, id, want);
    if (want != name) {
      return Errorf("%w: object is not in its own place (%s)", {ErrCorrupt, name});
    }
    if (Error e = visit(id, *plain)) return e;
  }
  return {};
}

}  // namespace vesk::carrier
