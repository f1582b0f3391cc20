// Carrier: the owner's passphrase-unlocked, encrypted store of a ledger.
//
// Open reads and checks "vesk.json", derives the passphrase key, opens the
// sealed block and derives the object and name keys from its master key. The
// Carrier alone holds the keys and secrets: Secret hands out copies, and
// Close (or the destructor) overwrites the carrier's own bytes in place.
//
// Each object file sits at objName of its event's ID, sealed with the object
// key and its own name as associated data; its plaintext is the frame, whose
// SHA-256 is the ID. Get and Each must not be used after Close.
#ifndef VESK_CARRIER_CARRIER_H_
#define VESK_CARRIER_CARRIER_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "carrier/descriptor.h"
#include "carrier/errors.h"
#include "carrier/store.h"
#include "frame/id.h"
#include "platform/aead.h"
#include "platform/crypto.h"
#include "platform/secret.h"

namespace vesk::carrier {

inline constexpr int64_t kDescriptorLimit = 65536;
inline constexpr int64_t kObjectLimit = 8256;  // the largest frame plus 64
inline constexpr int32_t kMaxIter = 10000000;

class Carrier;

// Reads object files for one thread: each reader has its own cipher and
// name-key state and its own buffer, so one per thread lets several threads
// read at once. Made by Carrier::Objects; must not outlive its carrier.
class ObjectReader {
 public:
  // The object file at name, opened under its name into frame (whose storage
  // is reused), and the frame's ID; with file, also the FileID of the file
  // read. The store's error when it does not read; ErrCorrupt when it does
  // not open or is not in its own place.
  Error Read(const std::string& name, frame::ID& id, Bytes& frame, FileID* file = nullptr);

  // The names of the files in a part of ObjectParts (see Store::List).
  Result<std::vector<std::string>> List(const std::string& part) const {
    return store_->List(part);
  }

  // The FileIDs of the object files at names, taken now (see Store::Identify).
  void Identify(std::span<const std::string> names, std::span<FileID> out) const {
    store_->Identify(names, out);
  }

 private:
  friend class Carrier;
  ObjectReader(const Store& store, platform::Aes256Gcm gcm, platform::HmacSha256Key names)
      : store_(&store), gcm_(std::move(gcm)), names_(std::move(names)) {}

  const Store* store_;
  platform::Aes256Gcm gcm_;
  platform::HmacSha256Key names_;
  Bytes sealed_;
  std::string want_;
};

// Unlocks the carrier kept in store. A sealed block that does not open, or
// whose secrets do not decode, is ErrWrongPassphrase itself; running out of
// memory throws std::bad_alloc.
Result<Carrier> Open(std::unique_ptr<Store> store, std::string_view passphrase);

class Carrier {
 public:
  Carrier(Carrier&&) noexcept = default;
  Carrier& operator=(Carrier&&) noexcept = default;
  ~Carrier() { (void)Close(); }

  frame::ID Anchor() const { return anchor_; }
  const Descriptor& descriptor() const { return desc_; }

  // A copy of the named secret, or nullopt when there is none by that name.
  std::optional<platform::SecretBytes> Secret(std::string_view name) const;

  // Wipes the keys and secrets in place; the error is always empty.
  Error Close();

  // The name of the object file of id ("" once closed).
  std::string objName(const frame::ID& id) const;

  // The frame of the event id: ErrNotFound when it has no object, ErrCorrupt
  // when the object does not open under its name or does not hash to id.
  Result<Bytes> Get(const frame::ID& id) const;

  // The visitor gets each object's ID and frame, in ascending order of the
  // object names; the bytes live only for the call. Stops at the first error,
  // an object that does not open or is not in its own place (ErrCorrupt) or
  // an error of the visitor (returned unchanged).
  using Visitor = std::function<Error(const frame::ID& id, ByteView frame)>;
  Error Each(const Visitor& visit) const;

  // The names of the object files, in the order Each visits them.
  Result<std::vector<std::string>> ObjectNames() const;
  // ObjectNames in parts, for readers to list apart (see Store::Parts).
  std::vector<std::string> ObjectParts() const;

  // A 32-byte key of this carrier's own for a use of the caller's: HKDF-Expand
  // of the master key with label, which must be none of the carrier's labels.
  Result<platform::SecretBytes> Derive(std::string_view label) const;

  // A reader of object files; one for each thread that reads.
  Result<ObjectReader> Objects() const;
  // n of them, for n threads.
  Result<std::vector<ObjectReader>> Objects(unsigned n) const;

 private:
  friend Result<Carrier> Open(std::unique_ptr<Store>, std::string_view);
  friend class CarrierPeer;  // tests look at the wiped bytes

  // Where each key lies in keys_.
  static constexpr size_t kMaster = 0;
  static constexpr size_t kObjKey = 32;
  static constexpr size_t kNameKey = 64;
  static constexpr size_t kSecrets = 96;

  Carrier() = default;
  ByteView key(size_t at) const { return keys_.view().subspan(at, 32); }
  Error deriveKeys();

  std::unique_ptr<Store> store_;
  frame::ID anchor_;
  Descriptor desc_;
  // Master, object and name keys, then the secrets: one buffer, so that
  // Close wipes every byte in place. It is freed (and wiped again) on drop.
  platform::SecretBytes keys_;
  // Each secret's offset and length in keys_.
  std::map<std::string, std::pair<size_t, size_t>, std::less<>> secrets_;
  // The object and name keys, set up once for every object; empty once closed.
  std::optional<platform::Aes256Gcm> objects_;
  std::optional<platform::HmacSha256Key> names_;
};

}  // namespace vesk::carrier

#endif  // VESK_CARRIER_CARRIER_H_
