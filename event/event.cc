#include "event/event.h"

#include <algorithm>

#include "platform/curve.h"

namespace vesk::event {

namespace {

Error shape(std::string_view what) { return Errorf("%w: %s", {ErrBadShape, what}); }

// Ascending by oracle name, then by claim, both as unsigned bytes with a
// proper prefix first (std::string_view compares through char_traits, unsigned).
bool attestLess(const Attestation& a, const Attestation& b) {
  int c = std::string_view(a.oracle).compare(b.oracle);
  if (c != 0) return c < 0;
  return a.claim < b.claim;
}

uint32_t readU32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

Result<std::vector<Attestation>> decodeAttest(ByteView bytes) {
  std::vector<Attestation> list;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t n = bytes[at++];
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
    if (list.size() > kMaxAttest) return std::unexpected(shape("too many attestations"));
  }
  return list;
}

Error check(const Event& e) {
  if (Error err = ValidAddress(e.address)) return err;
  if (Error err = ValidVerb(e.verb)) return err;
  if (e.payload.size() > kMaxPayload) {
    return Errorf("%w: payload over limit (%d)", {ErrBadShape, e.payload.size()});
  }
  bool reserved = IsReserved(e.verb);
  if (reserved && e.address != kCoreAddress) {
    return Errorf("%w: reserved verb must sit at address %q", {ErrBadShape, kCoreAddress});
  }
  // Core territory is "vesk" and everything below it.
  if (!reserved && ScopeCovers(kCoreAddress, e.address)) {
    return Errorf("%w: address %q is core territory", {ErrBadShape, kCoreAddress});
  }
  if (e.carrier) {
    if (e.verb == kGenesisVerb) return shape("a second genesis is not allowed");
    if (e.parents.empty()) return shape("a non-genesis event must have parents");
  } else {
    if (e.verb != kGenesisVerb) return shape("an event without a carrier must be genesis");
    if (e.authority) return shape("genesis takes no external authority");
    if (!e.parents.empty()) return shape("genesis has no parents");
  }
  if (e.verb == kMergeVerb) {
    if (e.parents.size() < 2) return shape("merge with fewer than two parents");
    if (!e.payload.empty()) return shape("merge carries no payload");
  }
  if (e.verb == kGrantVerb) {
    if (auto g = DecodeGrant(e.payload); !g) return g.error();
  }
  if (e.verb == kRevokeVerb) {
    if (auto r = DecodeRevoke(e.payload); !r) return r.error();
  }
  return {};
}

// Fills the event from the frame's fields, in wire order.
Error decodeFields(const frame::Fields& fields, Event& e) {
  for (const frame::Field& f : fields) {
    ByteView v = f.value;
    switch (f.tag) {
      case tag::kCarrier:
        if (v.size() != frame::ID::kSize) return shape("carrier size");
        e.carrier = frame::ID::FromBytes(v);
        break;
      case tag::kAuthor:
        if (v.size() != e.author.size()) return shape("author key size");
        std::copy(v.begin(), v.end(), e.author.begin());
        break;
      case tag::kAuthority:
        if (v.size() != frame::ID::kSize) return shape("authority size");
        e.authority = frame::ID::FromBytes(v);
        break;
      case tag::kParents: {
        if (v.size() % frame::ID::kSize != 0) return shape("parents length");
        size_t k = v.size() / frame::ID::kSize;
        if (k > kMaxParents) return Errorf("%w: parent count (%d)", {ErrBadShape, k});
        e.parents.reserve(k);
        for (size_t i = 0; i < k; ++i) {
          frame::ID id = frame::ID::FromBytes(v.subspan(i * frame::ID::kSize));
          if (i > 0 && e.parents.back().Compare(id) != -1) {
            return shape("parents not ascending and distinct");
          }
          e.parents.push_back(id);
        }
        break;
      }
      case tag::kAddress:
        e.address = AsText(v);
        break;
      case tag::kVerb:
        e.verb = AsText(v);
        break;
      case tag::kPayload:
        e.payload.assign(v.begin(), v.end());
        break;
      case tag::kAttest: {
        auto list = decodeAttest(v);
        if (!list) return list.error();
        for (size_t i = 1; i < list->size(); ++i) {
          if (!attestLess((*list)[i - 1], (*list)[i])) {
            return shape("attestations not ordered and distinct");
          }
        }
        e.attest = std::move(*list);
        break;
      }
      case tag::kFresh:
        if (v.size() != kFreshSize) {
          return Errorf("%w: freshness is %d bytes, want %d", {ErrBadShape, v.size(), kFreshSize});
        }
        std::copy(v.begin(), v.end(), e.fresh.begin());
        break;
      default:
        return Errorf("%w (tag=%d)", {ErrUnexpectedField, f.tag});
    }
  }
  return {};
}

}  // namespace

Result<Signed> Parse(ByteView bytes) {
  auto f = frame::Parse(bytes);
  if (!f) return std::unexpected(f.error());
  Event e;
  if (Error err = decodeFields(f->fields, e)) return std::unexpected(err);
  if (!f->fields.Has(tag::kFresh)) return std::unexpected(shape("no freshness"));
  if (!f->fields.Has(tag::kAuthor) || !f->fields.Has(tag::kAddress) || !f->fields.Has(tag::kVerb)) {
    return std::unexpected(shape("required field missing"));
  }
  if (Error err = check(e)) return std::unexpected(err);
  if (!platform::Ed25519Verify(e.author, f->signed_part(), f->sig())) {
    return std::unexpected(ErrBadSignature);
  }
  auto canonical = frame::Reencode(*f);
  if (!canonical) return std::unexpected(canonical.error());
  if (*canonical != f->raw) return std::unexpected(shape("non-canonical encoding"));
  return Signed{f->id, std::move(f->raw), std::move(e)};
}

}  // namespace vesk::event
