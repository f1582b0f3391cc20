// The records of "vesk.json": the descriptor and, inside its sealed block, the
// master key and the named secrets.
//
// Decoding follows the JSON record rules: one value per document, keys matched
// exactly first and then without regard to case, unknown keys ignored, absent
// or null reading as empty, a wrong type or a number outside 32 bits failing.
#ifndef VESK_CARRIER_DESCRIPTOR_H_
#define VESK_CARRIER_DESCRIPTOR_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/error.h"
#include "platform/secret.h"

namespace vesk::carrier {

struct KdfParams {
  std::string alg;   // "alg"
  std::string salt;  // "salt", base64
  int32_t iter = 0;  // "iter"
};

struct Descriptor {
  int32_t version = 0;  // "vesk"
  std::string anchor;   // "anchor", 64 hexadecimal digits
  KdfParams kdf;        // "kdf"
  std::string sealed;   // "sealed", base64
  std::string note;     // "note"
};

Result<Descriptor> DecodeDescriptor(std::string_view doc);

// The plaintext of the sealed block, its base64 values decoded.
struct SealedBlock {
  platform::SecretBytes master;                                       // "master"
  std::map<std::string, platform::SecretBytes, std::less<>> secrets;  // "secrets"
};

// Decodes {"master": base64, "secrets": {name: base64, ...}}. The text of the
// parsed document is wiped before it returns.
Result<SealedBlock> DecodeSealedBlock(std::string_view doc);

}  // namespace vesk::carrier

#endif  // VESK_CARRIER_DESCRIPTOR_H_
