/*
 * Tests Parse and Reparse of event frames built with the testkit's EventBuilder and signed with
 * named key pairs. A shared root key and a genesis signed by it are built once and reused, and
 * Ordinary() chains each other event to that genesis. Accepts and Faults run tables of builders,
 * each signed by the root and parsed. Faults are matched by sentinel with Is and, where a message
 * is given, by exact text. Reparse is checked against Parse field by field, then against every
 * truncation and single-bit flip of each frame.
 */
#include "event/event.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tools/testkit/testkit.h"

namespace vesk::event {
namespace {

using testkit::EventBuilder;
using testkit::KeyPair;

// A function-local static, so the key pair is made once on first use and shared by every test.
const KeyPair& Root() {
  static const KeyPair k = KeyPair::Named("root");
  return k;
}

// The genesis is signed once by Root and reused; its ID is the carrier and first parent of every
// Ordinary event.
const testkit::SignedFrame& G() {
  static const testkit::SignedFrame g = testkit::Genesis(Root());
  return g;
}

// An ordinary event of G's ledger: "note" at "app", after the genesis.
EventBuilder Ordinary() { return EventBuilder(G().id).Parents({G().id}); }

// n distinct IDs in ascending order.
std::vector<frame::ID> IDs(size_t n) {
  std::vector<frame::ID> ids;
  // Hashing the decimal strings "0", "1", ... gives distinct IDs, and sorting makes them strictly
  // ascending as the parents field needs, so IDs(17) fails only on the count.
  for (size_t i = 0; i < n; ++i) ids.push_back(frame::Hash(ToBytes(std::to_string(i))));
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Thirty-two bytes of 0x11 with the first byte replaced, so two such IDs order by that first byte
// alone.
frame::ID Filled(uint8_t first) {
  std::array<uint8_t, 32> b{};
  b.fill(0x11);
  b[0] = first;
  return frame::ID(b);
}

Attestation A(std::string oracle, Bytes claim) { return {std::move(oracle), std::move(claim)}; }

// True only for the sentinel itself: an error that merely wraps it has a non-ok Unwrap and fails
// here, which tells a bare ErrBadSignature from a wrapped fault.
bool IsExactly(const Error& err, const Error& sentinel) {
  return Is(err, sentinel) && err.Unwrap().ok();
}

// The genesis has no carrier and carries the genesis verb, so IsGenesis holds and its parents are
// empty.
TEST(Parse, SmallestGenesis) {
  auto s = Parse(G().raw);
  ASSERT_TRUE(s) << s.error().Message();
  auto f = frame::Parse(G().raw);
  ASSERT_EQ(f->fields.size(), 4u);  // author, address, verb, freshness
  EXPECT_TRUE(s->IsGenesis());
  EXPECT_EQ(s->id(), G().id);
  EXPECT_EQ(ToBytes(s->raw()), G().raw);
  EXPECT_EQ(s->author(), Root().public_key());
  EXPECT_EQ(s->address(), "vesk");
  EXPECT_FALSE(s->carrier());
  EXPECT_TRUE(s->parents().empty());
}

TEST(Parse, EveryField) {
  // A grant by Root at scope "app" with an empty verb list and no delegation; only its ID is used
  // below, as the authority field.
  Grant grant{Root().public_key(), "app", {}, false};
  testkit::SignedFrame gr = Ordinary().Grant(grant).Sign(Root());
  KeyPair alice = KeyPair::Named("alice");
  std::vector<frame::ID> parents = IDs(16);
  // Every field at once and at its limits: 16 parents and a 4096-byte payload. Attestations ascend
  // by oracle, then by claim, so the two "clock" entries order by claim. Whether alice may write
  // under that grant is left to the ledger, so Parse accepts her event.
  testkit::SignedFrame e = EventBuilder(G().id)
                               .Authority(gr.id)
                               .Parents(parents)
                               .Address("app/docs")
                               .Verb("edit")
                               .Payload(Bytes(kMaxPayload, 'p'))
                               .Attest({A("clock", {1}), A("clock", {2}), A("notary", {3})})
                               .Fresh({9, 8, 7, 6})
                               .Sign(alice);
  auto s = Parse(e.raw);
  ASSERT_TRUE(s) << s.error().Message();
  const Signed& ev = *s;
  EXPECT_FALSE(s->IsGenesis());
  EXPECT_EQ(ev.carrier(), G().id);
  EXPECT_EQ(ev.author(), alice.public_key());
  EXPECT_EQ(ev.authority(), gr.id);
  // IDList iterators read one 32-byte ID per step, so the range copies back into the same vector
  // it was built from.
  EXPECT_EQ(std::vector<frame::ID>(ev.parents().begin(), ev.parents().end()), parents);
  EXPECT_EQ(ev.address(), "app/docs");
  EXPECT_EQ(ev.verb(), "edit");
  EXPECT_EQ(Bytes(ev.payload().begin(), ev.payload().end()), Bytes(kMaxPayload, 'p'));
  EXPECT_EQ(ev.attest(),
            (std::vector<Attestation>{A("clock", {1}), A("clock", {2}), A("notary", {3})}));
  EXPECT_EQ(ev.fresh(), (std::array<uint8_t, 4>{9, 8, 7, 6}));
  // The ID is frame::Hash of the complete raw frame.
  EXPECT_EQ(s->id(), frame::Hash(e.raw));
}

TEST(Parse, Accepts) {
  // Each builder below is valid. Several are ordering edges: a proper prefix sorts first and bytes
  // compare unsigned, so 0x80 follows 0x7f and an oracle name whose first byte is above 0x7f
  // follows "z". "vesky/x" is not core territory because the byte after "vesk" is not "/". The
  // reserved verbs appear at "vesk" with the shape each needs: two parents for a merge, a payload
  // for a grant or revoke.
  struct Case {
    const char* name;
    EventBuilder b;
  } cases[] = {
      {"16 parents", Ordinary().Parents(IDs(16))},
      // Parents compare as unsigned bytes: 0x7f.. before 0x80..
      {"unsigned parent order", Ordinary().Parents({Filled(0x7f), Filled(0x80)})},
      {"one oracle, two claims", Ordinary().Attest({A("o", {0x61}), A("o", {0x62})})},
      {"oracle prefix first", Ordinary().Attest({A("ab", {9}), A("abc", {1})})},
      {"claim prefix first", Ordinary().Attest({A("o", {0x61}), A("o", {0x61, 0x00})})},
      {"unsigned oracle order", Ordinary().Attest({A("z", {1}), A("\xc3\xa9", {1})})},
      {"oracle not validated", Ordinary().Attest({A(std::string("\xff\x00\t", 3), {1})})},
      {"next to core territory", Ordinary().Address("vesky/x")},
      {"payload at limit", Ordinary().Payload(Bytes(4096, 1))},
      {"merge", Ordinary().Parents(IDs(2)).Address("vesk").Verb("vesk.merge")},
      {"grant", Ordinary().Grant({{}, "app", {"note"}, true})},
      {"revoke", Ordinary().Revoke(G().id)},
      {"genesis with payload and attestations",
       EventBuilder().Address("vesk").Verb("vesk.genesis").Payload({1}).Attest({A("o", {1})})},
  };
  for (const Case& c : cases) {
    // Each case is signed by Root; a failure prints the case name and the error message.
    auto s = Parse(c.b.Sign(Root()).raw);
    EXPECT_TRUE(s) << c.name << ": " << s.error().Message();
  }
}

// Reparse gives back what Parse gave, field for field; bytes cut or spoilt
// anywhere give an error or a record whose fields lie inside them.
TEST(Reparse, GivesWhatParseGave) {
  // Five frames: the genesis, a plain event, one with 16 parents and two attestations, a grant,
  // and one by another author at the payload limit.
  std::vector<testkit::SignedFrame> frames = {
      G(),
      Ordinary().Sign(Root()),
      Ordinary().Parents(IDs(16)).Attest({A("o", {1}), A("p", {2})}).Sign(Root()),
      Ordinary().Grant({{}, "app", {"note"}, true}).Sign(Root()),
      EventBuilder(G().id)
          .Authority(G().id)
          .Parents(IDs(3))
          .Payload(Bytes(kMaxPayload, 'p'))
          .Sign(KeyPair::Named("alice")),
  };
  for (const testkit::SignedFrame& f : frames) {
    Result<Signed> want = Parse(f.raw);
    ASSERT_TRUE(want) << want.error().Message();
    // Reparse reads only where fields sit, so on the very bytes Parse accepted it must give back
    // every accessor's value unchanged.
    Result<Signed> got = Reparse(f.raw, f.id);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->id(), want->id());
    EXPECT_EQ(ToBytes(got->raw()), ToBytes(want->raw()));
    EXPECT_EQ(got->carrier(), want->carrier());
    EXPECT_EQ(got->author(), want->author());
    EXPECT_EQ(got->authority(), want->authority());
    EXPECT_TRUE(std::ranges::equal(got->parents(), want->parents()));
    EXPECT_EQ(got->address(), want->address());
    EXPECT_EQ(got->verb(), want->verb());
    EXPECT_TRUE(std::ranges::equal(got->payload(), want->payload()));
    EXPECT_EQ(got->attest(), want->attest());
    EXPECT_EQ(got->fresh(), want->fresh());

    // For each byte position i: the frame cut to its first i bytes, and the frame with bit 0 or
    // bit 7 of byte i flipped, so three Reparse calls per byte of each frame.
    for (size_t i = 0; i < f.raw.size(); ++i) {
      // The cast to long gives the iterator offset a signed type.
      std::vector<Bytes> variants = {Bytes(f.raw.begin(), f.raw.begin() + static_cast<long>(i))};
      for (uint8_t flip : {0x01, 0x80}) {
        variants.push_back(f.raw);
        variants.back()[i] ^= flip;
      }
      for (const Bytes& v : variants) {
        Result<Signed> s = Reparse(v, f.id);
        // Reparse may reject spoilt bytes or accept them as nonsense; either is allowed, but an
        // accepted record must not point outside its own bytes.
        if (!s) continue;
        ByteView raw = s->raw();
        // Address and verb are text views over the frame; an empty part is passed, since its data
        // pointer need not lie in raw.
        for (ByteView part : {s->payload(), AsBytes(s->address()), AsBytes(s->verb())}) {
          EXPECT_TRUE(part.empty() || (part.data() >= raw.data() &&
                                       part.data() + part.size() <= raw.data() + raw.size()));
        }
      }
    }
  }
}

TEST(Parse, Faults) {
  // Nine one-letter oracles "a" to "i" in ascending order: valid entries, but one more than
  // kMaxAttest.
  std::vector<Attestation> nine;
  for (char c = 'a'; c < 'a' + 9; ++c) nine.push_back(A(std::string(1, c), {1}));
  // Each case names the sentinel the error must wrap and, when message is non-empty, the exact
  // text; an empty message checks the sentinel only.
  struct Case {
    const char* name;
    EventBuilder b;
    Error sentinel;
    std::string message;
  } cases[] = {
      // Fields, in wire order.
      {"tag 10", Ordinary().Set(10, {1}), ErrUnexpectedField, "event: unknown field (tag=10)"},
      {"tag 0", Ordinary().Set(0, {1}), ErrUnexpectedField, "event: unknown field (tag=0)"},
      {"foreign tag before missing freshness", Ordinary().Set(12, {1}).Drop(9), ErrUnexpectedField,
       ""},
      {"carrier size", Ordinary().Set(1, Bytes(31, 1)), ErrBadShape,
       "event: bad shape: carrier size"},
      {"author size", Ordinary().Set(2, Bytes(33, 1)), ErrBadShape,
       "event: bad shape: author key size"},
      {"authority size", Ordinary().Set(3, {1}), ErrBadShape, "event: bad shape: authority size"},
      {"parents of 33 bytes", Ordinary().Set(4, Bytes(33, 1)), ErrBadShape,
       "event: bad shape: parents length"},
      {"17 parents", Ordinary().Parents(IDs(17)), ErrBadShape,
       "event: bad shape: parent count (17)"},
      {"parent twice", Ordinary().Parents({G().id, G().id}), ErrBadShape,
       "event: bad shape: parents not ascending and distinct"},
      {"parents descending", Ordinary().Parents({Filled(0x80), Filled(0x7f)}), ErrBadShape,
       "event: bad shape: parents not ascending and distinct"},
      {"attestation twice", Ordinary().Attest({A("o", {1}), A("o", {1})}), ErrBadShape,
       "event: bad shape: attestations not ordered and distinct"},
      {"oracle longer first", Ordinary().Attest({A("abc", {1}), A("ab", {1})}), ErrBadShape,
       "event: bad shape: attestations not ordered and distinct"},
      {"claims descending", Ordinary().Attest({A("o", {2}), A("o", {1, 5})}), ErrBadShape,
       "event: bad shape: attestations not ordered and distinct"},
      {"claim of length 0", Ordinary().Set(8, {1, 'o', 0, 0, 0, 0}), ErrBadShape,
       "event: bad shape: truncated claim"},
      {"claim past the end", Ordinary().Set(8, {1, 'o', 0, 0, 0, 2, 'c'}), ErrBadShape,
       "event: bad shape: truncated claim"},
      {"claim length cut", Ordinary().Set(8, {1, 'o', 0, 0, 0}), ErrBadShape,
       "event: bad shape: truncated attestation"},
      {"oracle past the end", Ordinary().Set(8, {5, 'o', 'r'}), ErrBadShape,
       "event: bad shape: truncated oracle name"},
      {"oracle of length 0", Ordinary().Set(8, {0, 0, 0, 0, 1, 'c'}), ErrBadShape,
       "event: bad shape: truncated oracle name"},
      {"9 attestations", Ordinary().Attest(nine), ErrBadShape,
       "event: bad shape: too many attestations"},
      {"freshness of 3", Ordinary().Set(9, {1, 2, 3}), ErrBadShape,
       "event: bad shape: freshness is 3 bytes, want 4"},
      // Presence.
      {"no freshness, nothing else", Ordinary().Drop(2).Drop(5).Drop(6).Drop(9), ErrBadShape,
       "event: bad shape: no freshness"},
      {"no verb", Ordinary().Drop(6), ErrBadShape, "event: bad shape: required field missing"},
      {"no author", Ordinary().Drop(2), ErrBadShape, "event: bad shape: required field missing"},
      {"no address", Ordinary().Drop(5), ErrBadShape, "event: bad shape: required field missing"},
      // Shape.
      {"bad address", Ordinary().Address("a//b"), ErrBadName,
       "event: bad name: empty address component"},
      {"bad verb", Ordinary().Verb("vesk.grants"), ErrBadName, ""},
      {"payload over limit", Ordinary().Payload(Bytes(4097, 1)), ErrBadShape,
       "event: bad shape: payload over limit (4097)"},
      {"reserved verb off core", Ordinary().Address("app").Verb("vesk.merge"), ErrBadShape,
       "event: bad shape: reserved verb must sit at address \"vesk\""},
      {"ordinary verb at vesk", Ordinary().Address("vesk"), ErrBadShape,
       "event: bad shape: address \"vesk\" is core territory"},
      {"ordinary verb below vesk", Ordinary().Address("vesk/x"), ErrBadShape,
       "event: bad shape: address \"vesk\" is core territory"},
      {"second genesis", Ordinary().Address("vesk").Verb("vesk.genesis"), ErrBadShape,
       "event: bad shape: a second genesis is not allowed"},
      {"no parents", EventBuilder(G().id), ErrBadShape,
       "event: bad shape: a non-genesis event must have parents"},
      {"no carrier", EventBuilder(), ErrBadShape,
       "event: bad shape: an event without a carrier must be genesis"},
      {"genesis with authority",
       EventBuilder().Address("vesk").Verb("vesk.genesis").Authority(G().id), ErrBadShape,
       "event: bad shape: genesis takes no external authority"},
      {"genesis with parents",
       EventBuilder().Address("vesk").Verb("vesk.genesis").Parents({G().id}), ErrBadShape,
       "event: bad shape: genesis has no parents"},
      {"merge of one", Ordinary().Address("vesk").Verb("vesk.merge"), ErrBadShape,
       "event: bad shape: merge with fewer than two parents"},
      {"merge with payload",
       Ordinary().Parents(IDs(2)).Address("vesk").Verb("vesk.merge").Payload({1}), ErrBadShape,
       "event: bad shape: merge carries no payload"},
      {"grant without payload", Ordinary().Address("vesk").Verb("vesk.grant"), ErrBadShape,
       "event: bad shape: grant without a subject"},
      {"revoke without payload", Ordinary().Address("vesk").Verb("vesk.revoke"), ErrBadShape,
       "event: bad shape: revoke without a target"},
      {"malformed grant payload", Ordinary().Address("vesk").Verb("vesk.grant").Payload({1}),
       frame::ErrTruncatedField, "frame: truncated field"},
      // A bad name is found before the signature is looked at.
      {"bad name, forged", Ordinary().Address("a/").Author(KeyPair::Named("x").public_key()),
       ErrBadName, ""},
  };
  // Some cases pin the order of checks: an unknown tag is reported before a missing freshness, a
  // missing freshness before other missing fields, and a bad name before a forged signature. In
  // the hand-made attestation bytes, {1,'o',0,0,0,0} has a claim length of 0, {1,'o',0,0,0,2,'c'}
  // promises two claim bytes but holds one, and {1,'o',0,0,0} cuts the 4-byte length short. A
  // malformed grant payload fails in frame::DecodeFields, and that frame error passes through.
  for (const Case& c : cases) {
    // ASSERT_FALSE ends the loop at the first case that parses, since s then holds no error to
    // inspect.
    auto s = Parse(c.b.Sign(Root()).raw);
    ASSERT_FALSE(s) << c.name;
    EXPECT_TRUE(Is(s.error(), c.sentinel)) << c.name << ": " << s.error().Message();
    if (!c.message.empty()) {
      EXPECT_EQ(s.error().Message(), c.message) << c.name;
    }
  }
}

TEST(Parse, Signature) {
  KeyPair other = KeyPair::Named("other");
  // The author field claims Root's key but another key signs, so verification fails with
  // ErrBadSignature unwrapped.
  auto forged = Parse(Ordinary().Author(Root().public_key()).Sign(other).raw);
  ASSERT_FALSE(forged);
  EXPECT_TRUE(IsExactly(forged.error(), ErrBadSignature));

  Bytes raw = Ordinary().Sign(Root()).raw;
  Bytes bad_sig = raw;
  // Flipping a byte 10 from the end breaks the signature and also changes the ID, as the ID hashes
  // the complete frame.
  bad_sig[bad_sig.size() - 10] ^= 0x01;
  EXPECT_TRUE(IsExactly(Parse(bad_sig).error(), ErrBadSignature));
  EXPECT_NE(frame::Hash(bad_sig), frame::Hash(raw));

  // A changed signed byte (here in the freshness) breaks the signature too.
  Bytes bad_body = raw;
  bad_body[bad_body.size() - 65] ^= 0x01;
  EXPECT_TRUE(IsExactly(Parse(bad_body).error(), ErrBadSignature));
}

// A low-order key verifies as RFC 8032 has it: whether its author may write
// is the ledger's question, not the parser's.
TEST(Parse, IdentityKeySigns) {
  auto s = Parse(
      Ordinary().Author(testkit::kIdentityKey).Sign(testkit::kIdentitySignature).raw);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->author(), testkit::kIdentityKey);
}

TEST(Parse, FrameErrorsPassUnchanged) {
  Bytes raw = G().raw;
  // A changed first byte fails the frame's magic check, and that frame error surfaces through
  // Parse; 68 zero bytes give ErrTooShort exactly, with nothing wrapped around it.
  raw[0] = 'X';
  EXPECT_TRUE(Is(Parse(raw).error(), frame::ErrBadMagic));
  EXPECT_TRUE(IsExactly(Parse(Bytes(68, 0)).error(), frame::ErrTooShort));
}

}  // namespace
}  // namespace vesk::event
