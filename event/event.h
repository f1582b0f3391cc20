// Events: one signed entry of a ledger, carried in a frame of kind 1.
//
// Fields by tag: 1 carrier (the genesis ID; absent only in the genesis),
// 2 author key, 3 authority (a grant's ID), 4 parents (1 to 16 IDs, strictly
// ascending), 5 address, 6 verb, 7 payload (at most 4096 bytes), 8
// attestations (at most 8, strictly ascending), 9 freshness (4 bytes).
// Whatever Parse returns is well-formed, validly named, signed by its author
// and canonical; whether the author may write it is the ledger's question.
#ifndef VESK_EVENT_EVENT_H_
#define VESK_EVENT_EVENT_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/error.h"
#include "event/errors.h"
#include "event/grant.h"
#include "event/name.h"
#include "frame/frame.h"
#include "frame/id.h"

namespace vesk::event {

namespace tag {
inline constexpr frame::Tag kCarrier = 1;
inline constexpr frame::Tag kAuthor = 2;
inline constexpr frame::Tag kAuthority = 3;
inline constexpr frame::Tag kParents = 4;
inline constexpr frame::Tag kAddress = 5;
inline constexpr frame::Tag kVerb = 6;
inline constexpr frame::Tag kPayload = 7;
inline constexpr frame::Tag kAttest = 8;
inline constexpr frame::Tag kFresh = 9;
}  // namespace tag

inline constexpr size_t kMaxParents = 16;
inline constexpr size_t kMaxPayload = 4096;
inline constexpr size_t kMaxAttest = 8;
inline constexpr size_t kFreshSize = 4;

// An oracle's claim. On the wire: a 1-byte name length, the name, a 4-byte
// big-endian claim length, the claim. Entries ascend by name, then claim.
struct Attestation {
  std::string oracle;  // 1 to 255 bytes, not validated
  Bytes claim;         // at least 1 byte

  friend bool operator==(const Attestation&, const Attestation&) = default;
};

struct Event {
  std::optional<frame::ID> carrier;  // absent exactly in the genesis
  Key author{};
  std::optional<frame::ID> authority;
  std::vector<frame::ID> parents;  // strictly ascending; empty only in the genesis
  std::string address;
  std::string verb;
  Bytes payload;
  std::vector<Attestation> attest;
  std::array<uint8_t, kFreshSize> fresh{};
};

// The unit a ledger stores. Never changed after Parse.
struct Signed {
  frame::ID id;  // Hash(raw)
  Bytes raw;     // the complete frame
  Event event;

  bool IsGenesis() const { return !event.carrier && event.verb == kGenesisVerb; }
};

// Decodes and verifies one event frame. Faults come in this order: frame,
// fields, freshness, required fields, shape, signature, canonical encoding.
// Frame errors pass through unchanged; a bad signature is ErrBadSignature
// itself; every other fault wraps ErrBadShape, ErrBadName or
// ErrUnexpectedField.
Result<Signed> Parse(ByteView bytes);

}  // namespace vesk::event

#endif  // VESK_EVENT_EVENT_H_
