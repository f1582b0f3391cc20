/*
 * Tests how share and unshare payloads decode and how a decoded covenant judges keys and
 * addresses. Each decoded part is compared with what went in. Fault cases sit in tables of Fault
 * rows, and ExpectFault checks each one for its sentinel and for whether the error is wrapped in
 * ErrBadPayload. The last tests carry the payloads inside signed events through event::Parse, to
 * show that the covenant address and verbs pass the event rules.
 */
#include "covenant/covenant.h"

#include <gtest/gtest.h>

#include <string>

#include "event/errors.h"
#include "event/event.h"
#include "tools/testkit/testkit.h"

namespace vesk::covenant {
namespace {

// Encodes a field list as the decoders read it; in the cases, tag 1 holds the subject, 2 the
// scope, 3 the seal key and 4 the room, as their fault messages show.
Bytes Payload(const frame::Fields& fields) { return *frame::EncodeFields(fields); }

Bytes Filled(size_t n, uint8_t v) { return Bytes(n, v); }

// An ID whose 32 bytes all equal v; any nonzero v gives a non-zero ID, which a room field needs.
frame::ID IDOf(uint8_t v) {
  std::array<uint8_t, 32> b;
  b.fill(v);
  return frame::ID(b);
}

// A payload holding only a subject leaves scope, seal key and room at their empty values, so its
// reach is the empty scope, which covers any address.
TEST(DecodeShare, SubjectAloneReachesEverything) {
  Share want;
  want.subject.fill(7);
  auto s = DecodeShare(testkit::SharePayload(want));
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->subject, want.subject);
  EXPECT_EQ(s->scope, "");
  EXPECT_TRUE(s->seal_to.empty());
  EXPECT_TRUE(s->room.IsZero());
  EXPECT_FALSE(s->Reach().IsRoom());
  EXPECT_TRUE(s->Reach().CoversAddress("any/address"));
}

TEST(DecodeShare, EveryPart) {
  // Aggregate order is subject, scope, seal key, room; the subject array is filled afterwards.
  Share scoped{{}, "app/docs", Filled(32, 0xAB), {}};
  scoped.subject.fill(1);
  auto s = DecodeShare(testkit::SharePayload(scoped));
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(s->scope, "app/docs");
  EXPECT_EQ(s->seal_to, Filled(32, 0xAB));

  Share room{{}, "", Filled(32, 0xCD), IDOf(9)};
  room.subject.fill(2);
  auto r = DecodeShare(testkit::SharePayload(room));
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->room, IDOf(9));
  EXPECT_TRUE(r->Reach().IsRoom());
  EXPECT_EQ(r->seal_to, Filled(32, 0xCD));
}

// One row of a fault table: the payload, the error it must match, and, when message is set, the
// exact text.
struct Fault {
  const char* name;
  Bytes payload;
  Error sentinel;
  std::string message;  // empty: only the sentinel is checked
};

// Every fault is ErrBadPayload except those of the field list and of the
// scope address, which arrive unwrapped, as their own packages made them.
void ExpectFault(const Error& err, const Fault& c) {
  // ASSERT returns only from this helper, so the calling loop goes on to the next case.
  ASSERT_TRUE(err) << c.name;
  EXPECT_TRUE(Is(err, c.sentinel)) << c.name << ": " << err.Message();
  // Both must be wrapped or both unwrapped: a field-list or scope error that came back wrapped
  // fails here, as does a payload fault that did not.
  EXPECT_EQ(Is(err, ErrBadPayload), Is(c.sentinel, ErrBadPayload)) << c.name;
  if (!c.message.empty()) {
    EXPECT_EQ(err.Message(), c.message) << c.name;
  }
}

TEST(DecodeShare, Faults) {
  Bytes subject = Filled(32, 5);
  Bytes room = Filled(32, 6);
  // The raw byte cases are single records of a 2-byte tag and a 4-byte big-endian length: tag 1
  // with length 0 is an empty field, and tag 1 with length 9 followed by one byte is truncated.
  Fault cases[] = {
      {"scope and room", Payload({{1, subject}, {2, ToBytes("app")}, {4, room}}), errScopeAndRoom,
       "covenant: bad payload: a covenant names a scope or one room, never both"},
      {"zero room", Payload({{1, subject}, {4, Bytes(32)}}), errEmptyRoom,
       "covenant: bad payload: a room that names no event"},
      {"room of 31 bytes", Payload({{1, subject}, {4, Filled(31, 6)}}), ErrBadPayload,
       "covenant: bad payload: room size"},
      {"subject of 31 bytes", Payload({{1, Filled(31, 5)}}), ErrBadPayload,
       "covenant: bad payload: subject key size"},
      {"seal key of 33 bytes", Payload({{1, subject}, {3, Filled(33, 1)}}), ErrBadPayload,
       "covenant: bad payload: seal key size"},
      {"tag 5", Payload({{1, subject}, {5, {1}}}), ErrBadPayload,
       "covenant: bad payload: unknown field (tag=5)"},
      {"tag 65535", Payload({{1, subject}, {65535, {1}}}), ErrBadPayload,
       "covenant: bad payload: unknown field (tag=65535)"},
      {"empty payload", {}, ErrBadPayload, "covenant: bad payload: share without a subject"},
      {"no subject", Payload({{2, ToBytes("app")}, {3, Filled(32, 1)}}), ErrBadPayload,
       "covenant: bad payload: share without a subject"},
      // Fields are decoded in order before the subject is missed.
      {"bad scope before missing subject", Payload({{2, ToBytes("a//b")}}), event::ErrBadName, ""},
      {"zero room before missing subject", Payload({{4, Bytes(32)}}), errEmptyRoom, ""},
      {"scope and room without a subject", Payload({{2, ToBytes("app")}, {4, room}}), ErrBadPayload,
       "covenant: bad payload: share without a subject"},
      {"tag 5 before missing subject", Payload({{5, {1}}}), ErrBadPayload,
       "covenant: bad payload: unknown field (tag=5)"},
      {"scope with trailing slash", Payload({{1, subject}, {2, ToBytes("app/")}}),
       event::ErrBadName, ""},
      {"empty field", Bytes{0, 1, 0, 0, 0, 0}, frame::ErrEmptyField, ""},
      {"truncated field", Bytes{0, 1, 0, 0, 0, 9, 1}, frame::ErrTruncatedField, ""},
  };
  for (const Fault& c : cases) ExpectFault(DecodeShare(c.payload).error(), c);
}

TEST(DecodeUnshare, Target) {
  auto t = DecodeUnshare(testkit::UnsharePayload(IDOf(3)));
  ASSERT_TRUE(t) << t.error().Message();
  EXPECT_EQ(*t, IDOf(3));
}

// A target of 32 zero bytes reads as no target at all, with the same message as an empty payload.
TEST(DecodeUnshare, Faults) {
  Fault cases[] = {
      {"empty payload", {}, ErrBadPayload, "covenant: bad payload: unshare without a target"},
      {"zero target", Payload({{1, Bytes(32)}}), ErrBadPayload,
       "covenant: bad payload: unshare without a target"},
      {"target of 31 bytes", Payload({{1, Filled(31, 1)}}), ErrBadPayload,
       "covenant: bad payload: target size"},
      {"tag 2", Payload({{2, Filled(32, 1)}}), ErrBadPayload,
       "covenant: bad payload: unknown field (tag=2)"},
      {"tag 2 after a target", Payload({{1, Filled(32, 1)}, {2, {1}}}), ErrBadPayload,
       "covenant: bad payload: unknown field (tag=2)"},
      {"empty field", Bytes{0, 1, 0, 0, 0, 0}, frame::ErrEmptyField, ""},
  };
  for (const Fault& c : cases) ExpectFault(DecodeUnshare(c.payload).error(), c);
}

// Covenant events are ordinary events: their address and verbs must pass the
// event rules, and their payloads come back whole.
TEST(Covenant, EventsCarryThePayloads) {
  testkit::KeyPair root = testkit::KeyPair::Named("root");
  testkit::SignedFrame genesis = testkit::Genesis(root);
  Share terms{{}, "app", Filled(32, 3), {}};
  terms.subject.fill(8);
  // The share's parent is the genesis; event::Parse rejects a non-genesis event without parents.
  auto share = event::Parse(
      testkit::EventBuilder(genesis.id).Parents({genesis.id}).Share(terms).Sign(root).raw);
  ASSERT_TRUE(share) << share.error().Message();
  // Parse has already refused reserved verbs outside the core address and any address in core
  // territory, so reaching here shows the covenant address and verb are ordinary.
  EXPECT_EQ(share->address(), kPeerAddress);
  EXPECT_EQ(share->verb(), kShareVerb);
  auto decoded = DecodeShare(share->payload());
  ASSERT_TRUE(decoded) << decoded.error().Message();
  EXPECT_EQ(decoded->subject, terms.subject);
  EXPECT_EQ(decoded->scope, "app");

  auto unshare = event::Parse(
      testkit::EventBuilder(genesis.id).Parents({share->id()}).Unshare(share->id()).Sign(root).raw);
  ASSERT_TRUE(unshare) << unshare.error().Message();
  EXPECT_EQ(unshare->verb(), kUnshareVerb);
  EXPECT_EQ(*DecodeUnshare(unshare->payload()), share->id());
}

// The key must match in every byte and in length: a changed last byte, or keys of 31, 33 or 0
// bytes, all fail.
TEST(Covenant, ForComparesTheWholeKey) {
  Covenant c;
  c.subject.fill(4);
  Bytes key(32, 4);
  EXPECT_TRUE(c.For(key));
  key[31] = 5;
  EXPECT_FALSE(c.For(key));
  EXPECT_FALSE(c.For(Bytes(31, 4)));
  EXPECT_FALSE(c.For(Bytes(33, 4)));
  EXPECT_FALSE(c.For({}));
}

TEST(Covenant, CoversByAddressAlone) {
  // Covenant aggregate order is id, subject, scope, seal key, room. A scope covers an address only
  // where the prefix ends at a slash, so "app" takes "app/x" but not "apple"; a room covenant
  // covers no address, though its reach keeps the room.
  Covenant scoped{IDOf(1), {}, "app", {}, {}};
  EXPECT_TRUE(scoped.Covers("app/x"));
  EXPECT_FALSE(scoped.Covers("apple"));
  Covenant everything{IDOf(1), {}, "", {}, {}};
  EXPECT_TRUE(everything.Covers("any"));
  Covenant room{IDOf(1), {}, "", {}, IDOf(2)};
  EXPECT_FALSE(room.Covers("any"));
  EXPECT_EQ(room.Reach().room, IDOf(2));
}

}  // namespace
}  // namespace vesk::covenant
