// Test and demo support: Ed25519 key pairs, and real signed event frames
// built from parts, well-formed or not.
//
//   testkit::KeyPair root = testkit::KeyPair::Named("root");
//   testkit::SignedFrame g = testkit::Genesis(root);
//   testkit::SignedFrame e =
//       testkit::EventBuilder(g.id).Parents({g.id}).Verb("note").Sign(root);
//
// The builder writes exactly what it is given (parents and attestations in
// the given order), so tests can make malformed events too. It throws
// std::logic_error only when the frame cannot be built at all.
#ifndef VESK_TOOLS_TESTKIT_TESTKIT_H_
#define VESK_TOOLS_TESTKIT_TESTKIT_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "covenant/covenant.h"
#include "event/event.h"
#include "event/grant.h"
#include "frame/frame.h"
#include "frame/id.h"

namespace vesk::testkit {

using Signature = std::array<uint8_t, 64>;

class KeyPair {
 public:
  // The key pair of a 32-byte seed (RFC 8032).
  static KeyPair FromSeed(ByteView seed);
  // The key pair whose seed is SHA-256 of the name: stable across runs.
  static KeyPair Named(std::string_view name);

  const event::Key& public_key() const { return public_; }
  Signature Sign(ByteView message) const;

 private:
  event::Key public_{};
  std::array<uint8_t, 64> secret_{};
};

// The identity point as a key, canonical and of order 1, and a signature
// (R the identity, S = 0) that verifies under it for every message: a key
// anyone can sign as.
inline constexpr event::Key kIdentityKey = {1};
inline constexpr Signature kIdentitySignature = {1};

// A complete frame and its ID.
struct SignedFrame {
  frame::ID id;
  Bytes raw;
};

class EventBuilder {
 public:
  // An event without carrier (a genesis, once it has the genesis verb).
  EventBuilder() = default;
  // An ordinary event of the ledger whose genesis is carrier.
  explicit EventBuilder(const frame::ID& carrier) : carrier_(carrier) {}

  EventBuilder& Carrier(const frame::ID& id);
  EventBuilder& Author(const event::Key& key);  // default: the signing key
  EventBuilder& Authority(const frame::ID& id);
  EventBuilder& Parents(std::vector<frame::ID> ids);
  EventBuilder& Address(std::string address);  // default "app"
  EventBuilder& Verb(std::string verb);        // default "note"
  EventBuilder& Payload(Bytes payload);
  EventBuilder& Attest(std::vector<event::Attestation> list);
  EventBuilder& Fresh(std::array<uint8_t, 4> fresh);  // default 00000000

  // A grant or revoke at "vesk" with its payload.
  EventBuilder& Grant(const event::Grant& grant);
  EventBuilder& Revoke(const frame::ID& target);
  // A share or unshare at "peer" with its payload.
  EventBuilder& Share(const covenant::Share& share);
  EventBuilder& Unshare(const frame::ID& target);

  // Raw overrides for malformed events: Set replaces or adds a field's value
  // as given, Drop leaves the field out.
  EventBuilder& Set(frame::Tag tag, Bytes value);
  EventBuilder& Drop(frame::Tag tag);

  // The event's fields with the given author key.
  frame::Fields Fields(const event::Key& author) const;

  // Builds the frame and signs it with key.
  SignedFrame Sign(const KeyPair& key) const;
  // Builds the frame with sig as its signature, whatever it signs: for an
  // Author that has no secret key, such as the identity point.
  SignedFrame Sign(const Signature& sig) const;

 private:
  // The frame's bytes up to its signature, and the frame they make with sig.
  Bytes Unsigned(const event::Key& author) const;
  static SignedFrame Sealed(Bytes part, const Signature& sig);

  std::optional<frame::ID> carrier_;
  std::optional<event::Key> author_;
  std::optional<frame::ID> authority_;
  std::vector<frame::ID> parents_;
  std::string address_ = "app";
  std::string verb_ = "note";
  Bytes payload_;
  std::vector<event::Attestation> attest_;
  std::array<uint8_t, 4> fresh_{};
  std::map<frame::Tag, std::optional<Bytes>> overrides_;  // nullopt: dropped
};

// Parses an event frame as event::Parse does but for the signature, which it
// never looks at: benchmarks use it to hand the ledger events whose
// signatures they did not pay for. Never for bytes from outside.
class Unverified {
 public:
  static Result<event::Signed> Parse(ByteView frame);

  // s with other frame bytes under the same ID, as only a hash collision
  // could make; raw must hold s's frame as a prefix.
  static event::Signed Reframed(event::Signed s, Bytes raw);
};

// The genesis of a ledger rooted at root: "vesk.genesis" at "vesk".
SignedFrame Genesis(const KeyPair& root);

// The value of field 8 for the entries, in the given order.
Bytes AttestValue(const std::vector<event::Attestation>& list);

// A grant payload holding the parts of g that differ from their defaults.
Bytes GrantPayload(const event::Grant& g);

// The value of grant field 3 for the verbs, in the given order.
Bytes VerbList(const std::vector<std::string>& verbs);

Bytes RevokePayload(const frame::ID& target);

// A share payload holding the parts of s that differ from their defaults.
Bytes SharePayload(const covenant::Share& s);

Bytes UnsharePayload(const frame::ID& target);

}  // namespace vesk::testkit

#endif  // VESK_TOOLS_TESTKIT_TESTKIT_H_
