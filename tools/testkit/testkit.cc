/*
 * Test helpers that make key pairs and signed event frames. KeyPair derives an Ed25519 pair with
 * libsodium from a 32-byte seed, or from the SHA-256 of a name. EventBuilder gathers fields
 * through chained setters; Fields merges them with any overrides, Unsigned encodes the frame, Sign
 * signs it, and Sealed appends the signature and takes the ID as the hash of the finished frame.
 * The payload encoders build the bodies of grant, revoke, share and unshare events, and Unverified
 * decodes frames.
 */
#include "tools/testkit/testkit.h"

#include <sodium.h>

#include <stdexcept>

#include "platform/crypto.h"

namespace vesk::testkit {

namespace {

// Copies an ID's bytes into a field value.
Bytes IDBytes(const frame::ID& id) { return Bytes(id.bytes().begin(), id.bytes().end()); }

// Big-endian: 0x01020304 appends 01 02 03 04.
void AppendU32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

}  // namespace

KeyPair KeyPair::FromSeed(ByteView seed) {
  // sodium_init must succeed before any libsodium call; a bad seed throws logic_error instead of
  // returning an error.
  if (sodium_init() < 0 || seed.size() != crypto_sign_SEEDBYTES) {
    throw std::logic_error("testkit: a key seed is 32 bytes");
  }
  KeyPair k;
  crypto_sign_seed_keypair(k.public_.data(), k.secret_.data(), seed.data());
  return k;
}

// SHA-256 yields exactly the 32 seed bytes, so one name always gives one key pair.
KeyPair KeyPair::Named(std::string_view name) { return FromSeed(platform::Sha256(AsBytes(name))); }

Signature KeyPair::Sign(ByteView message) const {
  Signature sig;
  // Ed25519 signatures from libsodium are deterministic, so signing the same bytes twice gives the
  // same frame.
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), secret_.data());
  return sig;
}

EventBuilder& EventBuilder::Carrier(const frame::ID& id) {
  carrier_ = id;
  return *this;
}

EventBuilder& EventBuilder::Author(const event::Key& key) {
  author_ = key;
  return *this;
}

EventBuilder& EventBuilder::Authority(const frame::ID& id) {
  authority_ = id;
  return *this;
}

EventBuilder& EventBuilder::Parents(std::vector<frame::ID> ids) {
  parents_ = std::move(ids);
  return *this;
}

EventBuilder& EventBuilder::Address(std::string address) {
  address_ = std::move(address);
  return *this;
}

EventBuilder& EventBuilder::Verb(std::string verb) {
  verb_ = std::move(verb);
  return *this;
}

EventBuilder& EventBuilder::Payload(Bytes payload) {
  payload_ = std::move(payload);
  return *this;
}

EventBuilder& EventBuilder::Attest(std::vector<event::Attestation> list) {
  attest_ = std::move(list);
  return *this;
}

EventBuilder& EventBuilder::Fresh(std::array<uint8_t, 4> fresh) {
  fresh_ = fresh;
  return *this;
}

// These helpers set address, verb and payload together; a later Address or Verb call overrides the
// value they set.
EventBuilder& EventBuilder::Grant(const event::Grant& grant) {
  return Address(std::string(event::kCoreAddress))
      .Verb(std::string(event::kGrantVerb))
      .Payload(GrantPayload(grant));
}

EventBuilder& EventBuilder::Revoke(const frame::ID& target) {
  return Address(std::string(event::kCoreAddress))
      .Verb(std::string(event::kRevokeVerb))
      .Payload(RevokePayload(target));
}

EventBuilder& EventBuilder::Share(const covenant::Share& share) {
  return Address(std::string(covenant::kPeerAddress))
      .Verb(std::string(covenant::kShareVerb))
      .Payload(SharePayload(share));
}

EventBuilder& EventBuilder::Unshare(const frame::ID& target) {
  return Address(std::string(covenant::kPeerAddress))
      .Verb(std::string(covenant::kUnshareVerb))
      .Payload(UnsharePayload(target));
}

// Overrides are applied after every other field, so Set can replace any field, author and fresh
// included.
EventBuilder& EventBuilder::Set(frame::Tag tag, Bytes value) {
  overrides_[tag] = std::move(value);
  return *this;
}

// A nullopt entry makes Fields erase the tag, so even a field that is always written can be
// dropped.
EventBuilder& EventBuilder::Drop(frame::Tag tag) {
  overrides_[tag] = std::nullopt;
  return *this;
}

frame::Fields EventBuilder::Fields(const event::Key& author) const {
  // A std::map keyed by tag hands fields to the frame in ascending tag order, whatever order the
  // setters ran in.
  std::map<frame::Tag, Bytes> fields;
  if (carrier_) fields[event::tag::kCarrier] = IDBytes(*carrier_);
  // An explicit Author wins over the signing key's public key, so a frame can name one author and
  // be signed by another.
  const event::Key& key = author_ ? *author_ : author;
  fields[event::tag::kAuthor] = Bytes(key.begin(), key.end());
  if (authority_) fields[event::tag::kAuthority] = IDBytes(*authority_);
  if (!parents_.empty()) {
    Bytes& v = fields[event::tag::kParents];
    // Parents are concatenated in the order stored; nothing here sorts them.
    for (const frame::ID& p : parents_) v.insert(v.end(), p.bytes().begin(), p.bytes().end());
  }
  fields[event::tag::kAddress] = ToBytes(address_);
  fields[event::tag::kVerb] = ToBytes(verb_);
  // An empty payload is left out, so Payload({}) encodes the same as never calling Payload.
  if (!payload_.empty()) fields[event::tag::kPayload] = payload_;
  if (!attest_.empty()) fields[event::tag::kAttest] = AttestValue(attest_);
  fields[event::tag::kFresh] = Bytes(fresh_.begin(), fresh_.end());
  for (const auto& [tag, value] : overrides_) {
    if (value) {
      fields[tag] = *value;
    } else {
      fields.erase(tag);
    }
  }
  frame::Fields out;
  for (auto& [tag, value] : fields) out.Add(tag, std::move(value));
  return out;
}

// Signs the unsigned encoding that names this key as author unless Author set another.
SignedFrame EventBuilder::Sign(const KeyPair& key) const {
  Bytes part = Unsigned(key.public_key());
  Signature sig = key.Sign(part);
  return Sealed(std::move(part), sig);
}

// With no key to take a public key from, the author must come from Author; the given signature is
// not checked.
SignedFrame EventBuilder::Sign(const Signature& sig) const {
  if (!author_) throw std::logic_error("testkit: a given signature needs an Author");
  return Sealed(Unsigned(*author_), sig);
}

Bytes EventBuilder::Unsigned(const event::Key& author) const {
  auto part = frame::Build(frame::kEventKind, Fields(author));
  if (!part) throw std::logic_error("testkit: " + part.error().Message());
  return std::move(*part);
}

SignedFrame EventBuilder::Sealed(Bytes part, const Signature& sig) {
  auto raw = frame::Seal(std::move(part), sig);
  if (!raw) throw std::logic_error("testkit: " + raw.error().Message());
  // The ID is the hash of the whole sealed frame, signature included.
  return {frame::Hash(*raw), std::move(*raw)};
}

// Has no parents or authority, so one root key always yields the same genesis frame and ID.
SignedFrame Genesis(const KeyPair& root) {
  return EventBuilder()
      .Address(std::string(event::kCoreAddress))
      .Verb(std::string(event::kGenesisVerb))
      .Sign(root);
}

// Each attestation is a one-byte oracle length, the oracle, a four-byte big-endian claim length,
// then the claim.
Bytes AttestValue(const std::vector<event::Attestation>& list) {
  Bytes out;
  for (const event::Attestation& a : list) {
    out.push_back(static_cast<uint8_t>(a.oracle.size()));
    out.insert(out.end(), a.oracle.begin(), a.oracle.end());
    AppendU32(out, static_cast<uint32_t>(a.claim.size()));
    out.insert(out.end(), a.claim.begin(), a.claim.end());
  }
  return out;
}

// Each verb gets a one-byte length prefix: {"a", "bc"} encodes as 01 'a' 02 'b' 'c'.
Bytes VerbList(const std::vector<std::string>& verbs) {
  Bytes out;
  for (const std::string& v : verbs) {
    out.push_back(static_cast<uint8_t>(v.size()));
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

Bytes GrantPayload(const event::Grant& g) {
  frame::Fields fields;
  fields.Add(event::grant_tag::kSubject, Bytes(g.subject.begin(), g.subject.end()));
  if (!g.scope.empty()) fields.Add(event::grant_tag::kScope, ToBytes(g.scope));
  if (!g.verbs.empty()) fields.Add(event::grant_tag::kVerbs, VerbList(g.verbs));
  // can_delegate is written only when true, as the single byte 0x01; an empty scope or verb list
  // is left out.
  if (g.can_delegate) fields.Add(event::grant_tag::kCanDelegate, {0x01});
  auto out = frame::EncodeFields(fields);
  if (!out) throw std::logic_error("testkit: " + out.error().Message());
  return *out;
}

Bytes RevokePayload(const frame::ID& target) {
  auto out = frame::EncodeFields({{event::revoke_tag::kTarget, IDBytes(target)}});
  if (!out) throw std::logic_error("testkit: " + out.error().Message());
  return *out;
}

Bytes SharePayload(const covenant::Share& s) {
  frame::Fields fields;
  fields.Add(covenant::share_tag::kSubject, Bytes(s.subject.begin(), s.subject.end()));
  if (!s.scope.empty()) fields.Add(covenant::share_tag::kScope, ToBytes(s.scope));
  // Empty seal_to and a zero room are left out, so a plain share carries only subject and scope.
  if (!s.seal_to.empty()) fields.Add(covenant::share_tag::kSealKey, s.seal_to);
  if (!s.room.IsZero()) fields.Add(covenant::share_tag::kRoom, IDBytes(s.room));
  auto out = frame::EncodeFields(fields);
  if (!out) throw std::logic_error("testkit: " + out.error().Message());
  return *out;
}

Bytes UnsharePayload(const frame::ID& target) {
  auto out = frame::EncodeFields({{covenant::unshare_tag::kTarget, IDBytes(target)}});
  if (!out) throw std::logic_error("testkit: " + out.error().Message());
  return *out;
}

// Parses the frame, then decodes it with event::internal::Decode.
Result<event::Signed> Unverified::Parse(ByteView frame) {
  Result<frame::Frame> f = frame::Parse(frame);
  if (!f) return std::unexpected(f.error());
  return event::internal::Decode(std::move(*f));
}

event::Signed Unverified::Reframed(event::Signed s, Bytes raw) {
  // The fields sit where they did, as s's frame is a prefix of raw.
  frame::Frame f = *frame::Parse(s.raw());
  f.raw = std::move(raw);
  return *event::internal::Decode(std::move(f));
}

}  // namespace vesk::testkit
