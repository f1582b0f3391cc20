/*
 * Parses and validates signed events. Parse runs frame::Parse and then verify, which re-encodes
 * the frame, decodes it with internal::Decode, checks the Ed25519 signature and finally demands
 * that the re-encoding match the raw bytes. Decode checks each field with checkField, records each
 * value's offset and length by tag, requires the mandatory fields and applies the event-level
 * rules of check. Reparse rebuilds only the offsets from bytes, checking their bounds, and the
 * accessors read fields through those offsets.
 */
#include "event/event.h"

#include <algorithm>

#include "platform/curve.h"
#include "platform/shared_copy.h"

namespace vesk::event {

namespace {

Error shape(std::string_view what) { return Errorf("%w: %s", {ErrBadShape, what}); }

// Ascending by oracle name, then by claim, both as unsigned bytes with a
// proper prefix first (std::string_view compares through char_traits, unsigned).
bool attestLess(const Attestation& a, const Attestation& b) {
  int c = std::string_view(a.oracle).compare(b.oracle);
  if (c != 0) return c < 0;
  // Claims compare lexicographically as bytes; two entries with the same oracle and claim are
  // neither less, which checkField rejects as not distinct.
  return a.claim < b.claim;
}

uint32_t readU32(const uint8_t* p) {
  // Big-endian: the bytes 0, 0, 1, 2 read as 258.
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// Each entry is a 1-byte name length, the name, a 4-byte big-endian claim length and the claim;
// for example 1, 'x', 0, 0, 0, 2 and then two claim bytes make one attestation of 8 bytes. Empty
// input gives an empty list.
Result<std::vector<Attestation>> decodeAttest(ByteView bytes) {
  std::vector<Attestation> list;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t n = bytes[at++];
    // Comparing against the bytes left, rather than adding to at, cannot overflow; a zero-length
    // name is refused.
    if (n == 0 || n > bytes.size() - at) return std::unexpected(shape("truncated oracle name"));
    Attestation a;
    a.oracle = AsText(bytes.subspan(at, n));
    at += n;
    if (bytes.size() - at < 4) return std::unexpected(shape("truncated attestation"));
    uint32_t m = readU32(bytes.data() + at);
    at += 4;
    if (m == 0 || m > bytes.size() - at) return std::unexpected(shape("truncated claim"));
    a.claim.assign(bytes.begin() + at, bytes.begin() + at + m);
    at += m;
    list.push_back(std::move(a));
    // Checked after the push, so exactly kMaxAttest entries pass and one more fails.
    if (list.size() > kMaxAttest) return std::unexpected(shape("too many attestations"));
  }
  return list;
}

Error check(const Signed& e) {
  std::string_view address = e.address(), verb = e.verb();
  // The order of these checks decides which error is reported when several apply.
  if (Error err = ValidAddress(address)) return err;
  if (Error err = ValidVerb(verb)) return err;
  if (e.payload().size() > kMaxPayload) {
    return Errorf("%w: payload over limit (%d)", {ErrBadShape, e.payload().size()});
  }
  bool reserved = IsReserved(verb);
  if (reserved && address != kCoreAddress) {
    return Errorf("%w: reserved verb must sit at address %q", {ErrBadShape, kCoreAddress});
  }
  // Core territory is "vesk" and everything below it.
  if (!reserved && ScopeCovers(kCoreAddress, address)) {
    return Errorf("%w: address %q is core territory", {ErrBadShape, kCoreAddress});
  }
  // Whether a carrier is present separates the genesis from every other event.
  if (e.carrier()) {
    if (verb == kGenesisVerb) return shape("a second genesis is not allowed");
    if (e.parents().empty()) return shape("a non-genesis event must have parents");
  } else {
    if (verb != kGenesisVerb) return shape("an event without a carrier must be genesis");
    if (e.authority()) return shape("genesis takes no external authority");
    if (!e.parents().empty()) return shape("genesis has no parents");
  }
  if (verb == kMergeVerb) {
    if (e.parents().size() < 2) return shape("merge with fewer than two parents");
    if (!e.payload().empty()) return shape("merge carries no payload");
  }
  // Grant and revoke payloads are decoded here, so a malformed one fails the parse with the
  // decoder's own error.
  if (verb == kGrantVerb) {
    if (auto g = DecodeGrant(e.payload()); !g) return g.error();
  }
  if (verb == kRevokeVerb) {
    if (auto r = DecodeRevoke(e.payload()); !r) return r.error();
  }
  return {};
}

// The faults of one field's value, in wire order.
Error checkField(const frame::Field& f) {
  ByteView v = f.value;
  switch (f.tag) {
    case tag::kCarrier:
      if (v.size() != frame::ID::kSize) return shape("carrier size");
      return {};
    case tag::kAuthor:
      if (v.size() != std::tuple_size_v<Key>) return shape("author key size");
      return {};
    case tag::kAuthority:
      if (v.size() != frame::ID::kSize) return shape("authority size");
      return {};
    case tag::kParents: {
      // The value is IDs laid end to end; any remainder is a partial ID.
      if (v.size() % frame::ID::kSize != 0) return shape("parents length");
      IDList parents(v);
      if (parents.size() > kMaxParents) {
        return Errorf("%w: parent count (%d)", {ErrBadShape, parents.size()});
      }
      for (size_t i = 1; i < parents.size(); ++i) {
        // Compare must return -1, so equal neighbours fail as well as ones out of order.
        if (parents[i - 1].Compare(parents[i]) != -1) {
          return shape("parents not ascending and distinct");
        }
      }
      return {};
    }
    case tag::kAddress:
    case tag::kVerb:
    case tag::kPayload:
      return {};
    case tag::kAttest: {
      auto list = decodeAttest(v);
      if (!list) return list.error();
      for (size_t i = 1; i < list->size(); ++i) {
        if (!attestLess((*list)[i - 1], (*list)[i])) {
          return shape("attestations not ordered and distinct");
        }
      }
      return {};
    }
    case tag::kFresh:
      if (v.size() != kFreshSize) {
        return Errorf("%w: freshness is %d bytes, want %d", {ErrBadShape, v.size(), kFreshSize});
      }
      return {};
    default:
      return Errorf("%w (tag=%d)", {ErrUnexpectedField, f.tag});
  }
}

}  // namespace

// Copies the field into a zeroed key; Decode has checked its size.
Key Signed::author() const {
  Key k{};
  ByteView v = field(tag::kAuthor);
  std::copy(v.begin(), v.end(), k.begin());
  return k;
}

std::optional<frame::ID> Signed::optionalID(frame::Tag t) const {
  ByteView v = field(t);
  if (v.empty()) return std::nullopt;
  return frame::ID::FromBytes(v);
}

std::vector<Attestation> Signed::attest() const {
  // Parse checked the list, so it decodes.
  return decodeAttest(field(tag::kAttest)).value_or(std::vector<Attestation>{});
}

std::array<uint8_t, kFreshSize> Signed::fresh() const {
  std::array<uint8_t, kFreshSize> out{};
  ByteView v = field(tag::kFresh);
  std::copy(v.begin(), v.end(), out.begin());
  return out;
}

namespace internal {

Result<Signed> Decode(frame::Frame f) {
  Signed s;
  // A frame that parsed is canonical: the magic and the kind, then each
  // record's 2-byte tag and 4-byte length right before its value.
  size_t at = 5;
  // Records start after 5 bytes of magic and kind, and each header is 6 bytes: with a first value
  // of 32 bytes, that value sits at offset 11 and the next header at 43. Offsets and lengths are
  // stored as 16-bit values, indexed by tag minus one.
  for (const frame::Field& field : f.fields) {
    if (Error err = checkField(field)) return std::unexpected(err);
    at += 6;
    s.at_[field.tag - 1] = {static_cast<uint16_t>(at), static_cast<uint16_t>(field.value.size())};
    at += field.value.size();
  }
  // Freshness is tested first, so a frame missing it and another required field reports "no
  // freshness".
  if (!f.fields.Has(tag::kFresh)) return std::unexpected(shape("no freshness"));
  if (!f.fields.Has(tag::kAuthor) || !f.fields.Has(tag::kAddress) || !f.fields.Has(tag::kVerb)) {
    return std::unexpected(shape("required field missing"));
  }
  s.id_ = f.id;
  s.raw_ = platform::SharedCopy(f.raw);
  s.size_ = static_cast<uint32_t>(f.raw.size());
  // Runs after raw_ is set, since check reads fields through the accessors, which resolve offsets
  // against raw_.
  if (Error err = check(s)) return std::unexpected(err);
  return s;
}

}  // namespace internal

namespace {

Result<Signed> verify(Result<frame::Frame> f) {
  if (!f) return std::unexpected(f.error());
  // Pure, so computed while the frame is whole and reported in its turn.
  Result<Bytes> canonical = frame::Reencode(*f);
  Result<Signed> s = internal::Decode(std::move(*f));
  if (!s) return s;
  ByteView raw = s->raw();
  // A bad signature is reported before any re-encoding failure or mismatch. The signature is the
  // last kSigSize bytes and covers everything before them.
  if (!platform::Ed25519Verify(s->author(), raw.first(raw.size() - frame::kSigSize),
                               raw.last(frame::kSigSize))) {
    return std::unexpected(ErrBadSignature);
  }
  if (!canonical) return std::unexpected(canonical.error());
  // Any byte that differs from the canonical encoding is refused, even under a valid signature.
  if (!std::ranges::equal(*canonical, s->raw())) {
    return std::unexpected(shape("non-canonical encoding"));
  }
  return s;
}

}  // namespace

Result<Signed> Parse(ByteView bytes) { return verify(frame::Parse(bytes)); }

Result<Signed> Parse(ByteView bytes, const frame::ID& id) {
  return verify(frame::Parse(bytes, id));
}

Result<Signed> Reparse(ByteView bytes, const frame::ID& id) {
  return Reparse(platform::SharedCopy(bytes), bytes.size(), id);
}

Result<Signed> Reparse(std::shared_ptr<const uint8_t[]> held, size_t size, const frame::ID& id) {
  // Only where each field sits, read off the records in place; the bounds
  // are still checked, so that no bytes can make a span reach outside.
  const ByteView bytes(held.get(), size);
  // The size must lie within the frame bounds and the byte at offset 4 must be the event kind.
  if (bytes.size() < frame::kMinFrame || bytes.size() > frame::kMaxFrame ||
      bytes[4] != frame::kEventKind) {
    return std::unexpected(shape("not a frame that parsed"));
  }
  Signed s;
  size_t at = 5, end = bytes.size() - frame::kSigSize;
  frame::Tag last = 0;
  while (at < end) {
    if (end - at < 6) return std::unexpected(shape("truncated record"));
    auto t = static_cast<frame::Tag>(bytes[at] << 8 | bytes[at + 1]);
    uint32_t n = readU32(bytes.data() + at + 2);
    at += 6;
    // Starting from last = 0, strictly ascending tags also refuse tag 0; a tag past kFresh, an
    // empty value, and a length reaching past the signature fail too.
    if (t <= last || t > tag::kFresh || n == 0 || n > end - at) {
      return std::unexpected(shape("not a frame that parsed"));
    }
    s.at_[t - 1] = {static_cast<uint16_t>(at), static_cast<uint16_t>(n)};
    at += n;
    last = t;
  }
  for (frame::Tag t : {tag::kAuthor, tag::kAddress, tag::kVerb, tag::kFresh}) {
    if (s.at_[t - 1].len == 0) return std::unexpected(shape("required field missing"));
  }
  // The ID is taken as given; no hash is computed here.
  s.id_ = id;
  s.raw_ = std::move(held);
  s.size_ = static_cast<uint32_t>(size);
  return s;
}

}  // namespace vesk::event
