// carrierkit: writes carrier directories the way the carrier tool does, for
// tests, benchmarks and the demo. It is no part of the command.
//
// A Writer chooses a master key, puts one sealed object per frame at its
// object name, and locks the carrier by writing "vesk.json" around a sealed
// block that holds the master key and the secrets. The pieces are public so
// that tests can make the odd carriers they need.
#ifndef VESK_TOOLS_CARRIER_WRITER_CARRIERKIT_H_
#define VESK_TOOLS_CARRIER_WRITER_CARRIERKIT_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "base/error.h"
#include "carrier/descriptor.h"
#include "carrier/fs.h"
#include "frame/id.h"
#include "platform/crypto.h"
#include "platform/secret.h"

namespace vesk::carrierkit {

// How a carrier is locked, and what its sealed block holds.
struct Recipe {
  std::string passphrase = "";
  std::optional<Bytes> salt = std::nullopt;  // 16 random bytes when unset; may be empty
  int32_t iter = 1;                          // the carrier tool uses 600000; tests keep it cheap
  bool upper_anchor = false;                 // the anchor text in upper-case digits
  std::map<std::string, Bytes> secrets = {};
  std::optional<std::string> block = std::nullopt;  // replaces the sealed block's JSON
  std::string note = "";
};

// A sealed value: a random 12-byte nonce, then AES-256-GCM ciphertext and tag.
Result<Bytes> Seal(ByteView key, ByteView plaintext, ByteView ad);

// The JSON of a sealed block and of a descriptor.
std::string EncodeSealedBlock(ByteView master, const std::map<std::string, Bytes>& secrets);
std::string EncodeDescriptor(const carrier::Descriptor& d);

class Writer {
 public:
  // A new carrier in dir with a fresh random master key, or the one given
  // (32 bytes), for a test that must make the same object names again; dir
  // must not hold one already.
  static Result<Writer> New(std::string dir, std::optional<ByteView> master = std::nullopt);

  const carrier::FS& store() const { return fs_; }
  ByteView master() const { return master_.view(); }
  ByteView object_key() const { return object_key_.view(); }
  const platform::HmacSha256Key& name_key() const { return *names_; }
  std::string objName(const frame::ID& id) const;

  // Puts frame at the object name of its ID.
  Error Put(ByteView frame);
  // Seals plaintext for name (its associated data) and writes it there.
  Error PutAt(const std::string& name, ByteView plaintext);

  // The descriptor that locks this carrier for the ledger grown from anchor.
  Result<carrier::Descriptor> Describe(const frame::ID& anchor, const Recipe& r) const;
  Error WriteDescriptor(const carrier::Descriptor& d) const;
  // Describe, then WriteDescriptor.
  Error Lock(const frame::ID& anchor, const Recipe& r) const;

 private:
  explicit Writer(std::string dir) : fs_(std::move(dir)) {}

  carrier::FS fs_;
  platform::SecretBytes master_, object_key_;
  std::optional<platform::HmacSha256Key> names_;
};

}  // namespace vesk::carrierkit

#endif  // VESK_TOOLS_CARRIER_WRITER_CARRIERKIT_H_
