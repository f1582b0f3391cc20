/*
 * Tests the decoding of grant and revoke payloads and the scope and verb predicates that grants
 * are checked with. Payloads are built either with frame::EncodeFields, which lets a test place
 * any tag and raw value, or with the testkit helpers, which encode a whole Grant or a revoke
 * target. Each fault case names the sentinel the error must wrap and, where given, its full
 * message, so a change to wording or to the order of checks shows up here.
 */
#include "event/grant.h"

#include <gtest/gtest.h>

#include <string>

#include "tools/testkit/testkit.h"

namespace vesk::event {
namespace {

// The Result is dereferenced without a check, so the fields given must be encodable: distinct
// tags, non-empty values, at most 16 of them.
Bytes Payload(const frame::Fields& fields) { return *frame::EncodeFields(fields); }

// Thirty-two non-zero bytes by default, the subject size the decoder accepts; Subject(31) gives
// the short-subject fault.
Bytes Subject(size_t n = 32) { return Bytes(n, 0x5A); }

// Every verb is "v" plus three digits, for example v100 to v132 for n=33, so byte order matches
// numeric order and the list is ascending and distinct as grants require.
std::vector<std::string> Numbered(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("v" + std::to_string(100 + i));
  return out;
}

// One full round trip through the testkit encoder, then a payload with only a subject to show the
// defaults of absent fields.
TEST(DecodeGrant, AllParts) {
  // Members in order: subject, scope, verbs, can_delegate; the verbs are given already ascending.
  Grant want{{}, "app/docs", {"edit", "read"}, true};
  want.subject.fill(7);
  auto g = DecodeGrant(testkit::GrantPayload(want));
  ASSERT_TRUE(g) << g.error().Message();
  EXPECT_EQ(g->subject, want.subject);
  EXPECT_EQ(g->scope, "app/docs");
  EXPECT_EQ(g->verbs, want.verbs);
  EXPECT_TRUE(g->can_delegate);

  // Only tag 1 is present, so scope, verbs and can_delegate must fall back to empty, empty and
  // false.
  auto bare = DecodeGrant(Payload({{grant_tag::kSubject, Subject()}}));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->scope, "");
  EXPECT_TRUE(bare->verbs.empty());
  EXPECT_FALSE(bare->can_delegate);
}

TEST(DecodeGrant, Faults) {
  using testkit::VerbList;
  // The "malformed list" payload is one record with tag 1 and a declared length of 0, so the
  // frame-level ErrEmptyField passes through DecodeGrant unchanged.
  struct Case {
    const char* name;
    Bytes payload;
    Error sentinel;
    std::string message;  // empty: only the sentinel is checked
  } cases[] = {
      {"empty payload", {}, ErrBadShape, "event: bad shape: grant without a subject"},
      {"no subject", Payload({{2, ToBytes("a")}, {3, VerbList({"x"})}, {4, {1}}}), ErrBadShape,
       "event: bad shape: grant without a subject"},
      {"short subject", Payload({{1, Subject(31)}}), ErrBadShape,
       "event: bad shape: subject key size"},
      {"tag 5", Payload({{1, Subject()}, {5, {1}}}), ErrUnexpectedField,
       "event: unknown field in grant (tag=5)"},
      {"malformed list", Bytes{0, 1, 0, 0, 0, 0}, frame::ErrEmptyField, ""},
      {"scope with trailing slash", Payload({{1, Subject()}, {2, ToBytes("a/")}}), ErrBadName,
       "event: bad name: empty address component"},
      {"scope with empty component", Payload({{1, Subject()}, {2, ToBytes("a//b")}}), ErrBadName,
       ""},
      {"verbs descending", Payload({{1, Subject()}, {3, VerbList({"b", "a"})}}), ErrBadShape,
       "event: bad shape: verbs not ordered and distinct"},
      {"verb twice", Payload({{1, Subject()}, {3, VerbList({"a", "a"})}}), ErrBadShape,
       "event: bad shape: verbs not ordered and distinct"},
      // Bytes compare unsigned: 0xC3 sorts after 'z'.
      {"verbs unsigned order", Payload({{1, Subject()}, {3, VerbList({"\xc3\xa9", "z"})}}),
       ErrBadShape, "event: bad shape: verbs not ordered and distinct"},
      {"33 verbs", Payload({{1, Subject()}, {3, VerbList(Numbered(33))}}), ErrBadShape,
       "event: bad shape: too many verbs in grant"},
      {"verb of length 0", Payload({{1, Subject()}, {3, {1, 'a', 0}}}), ErrBadShape,
       "event: bad shape: truncated verb list"},
      {"verb length past the end", Payload({{1, Subject()}, {3, {3, 'a', 'b'}}}), ErrBadShape,
       "event: bad shape: truncated verb list"},
      {"unknown reserved verb", Payload({{1, Subject()}, {3, VerbList({"vesk.admin"})}}),
       ErrBadName, "event: bad name: unknown reserved verb \"vesk.admin\""},
      {"verb with slash", Payload({{1, Subject()}, {3, VerbList({"a/b"})}}), ErrBadName, ""},
      {"can-delegate 0x00", Payload({{1, Subject()}, {4, {0}}}), ErrBadShape,
       "event: bad shape: can-delegate is 0x01 or absent"},
      {"can-delegate 0x02", Payload({{1, Subject()}, {4, {2}}}), ErrBadShape, ""},
      {"can-delegate two bytes", Payload({{1, Subject()}, {4, {1, 1}}}), ErrBadShape, ""},
      // Fields are taken in order: the bad scope is met before the missing subject.
      {"first fault wins", Payload({{2, ToBytes("/")}}), ErrBadName, ""},
  };
  for (const Case& c : cases) {
    auto g = DecodeGrant(c.payload);
    ASSERT_FALSE(g) << c.name;
    // Is matches the sentinel through any wrapping, so Errorf-wrapped faults pass.
    EXPECT_TRUE(Is(g.error(), c.sentinel)) << c.name << ": " << g.error().Message();
    if (!c.message.empty()) {
      EXPECT_EQ(g.error().Message(), c.message) << c.name;
    }
  }
}

// Boundaries of a valid verb list: 32 verbs, the most allowed since 33 fail; a prefix before its
// extension; unsigned byte order; and a known reserved verb, which decoding accepts.
TEST(DecodeGrant, VerbListAccepts) {
  struct Case {
    std::vector<std::string> verbs;
  } cases[] = {
      {Numbered(32)},
      {{"a", "ab"}},  // a proper prefix sorts first
      {{"z", "\xc3\xa9"}},
      {{"note", "vesk.grant"}},  // listed, though Allows never grants it
  };
  for (const Case& c : cases) {
    // Only the verbs are set; every other member keeps its default.
    Grant in;
    in.verbs = c.verbs;
    auto g = DecodeGrant(testkit::GrantPayload(in));
    // c.verbs[0] labels the case, so each case needs at least one verb.
    ASSERT_TRUE(g) << c.verbs[0] << ": " << g.error().Message();
    EXPECT_EQ(g->verbs, c.verbs);
  }
}

TEST(DecodeRevoke, Cases) {
  frame::ID target;
  // Hashing any fixed text gives a non-zero ID, which the target must be.
  target = frame::Hash(ToBytes("grant"));
  auto ok = DecodeRevoke(testkit::RevokePayload(target));
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, target);

  // An all-zero 32-byte target reports the same fault as no target at all; a 4-byte input is
  // shorter than a 6-byte record header, so the frame's truncation error comes through.
  struct Case {
    Bytes payload;
    Error sentinel;
    std::string message;
  } cases[] = {
      {{}, ErrBadShape, "event: bad shape: revoke without a target"},
      {Payload({{1, Bytes(32, 0)}}), ErrBadShape, "event: bad shape: revoke without a target"},
      {Payload({{1, Bytes(31, 1)}}), ErrBadShape, "event: bad shape: revoke target size"},
      {Payload({{1, Bytes(32, 1)}, {2, {1}}}), ErrUnexpectedField,
       "event: unknown field in revoke (tag=2)"},
      {Bytes{0, 1, 0, 0}, frame::ErrTruncatedField, "frame: truncated field"},
  };
  for (const Case& c : cases) {
    auto r = DecodeRevoke(c.payload);
    ASSERT_FALSE(r) << c.message;
    EXPECT_TRUE(Is(r.error(), c.sentinel)) << c.message;
    // Unlike the grant table, every case here checks the full message.
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

// Coverage is by whole "/" components: "a" covers "a" and "a/b" but not "ab", and the empty scope
// covers every address.
TEST(ScopeCovers, WholeComponents) {
  struct Case {
    std::string_view scope, address;
    bool covers;
  } cases[] = {
      {"a", "a", true},       {"a", "a/b", true},  {"a", "ab", false},  {"a", "b/a", false},
      {"", "a", true},        {"", "x/y/z", true}, {"a/b", "a", false}, {"a/b", "a/b/c/d", true},
      {"a/b", "a/bc", false}, {"a", "a/", true},  // predicates answer for any text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScopeCovers(c.scope, c.address), c.covers) << c.scope << " " << c.address;
  }
}

// The empty outer scope contains every scope, while the empty inner scope lies only within another
// empty scope, and "ab" is not within "a".
TEST(ScopeWithin, Cases) {
  struct Case {
    std::string_view inner, outer;
    bool within;
  } cases[] = {
      {"", "", true},     {"a/b", "", true},   {"", "a", false},   {"a", "a", true},
      {"a/b", "a", true}, {"a", "a/b", false}, {"ab", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScopeWithin(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
  }
}

// A grant with no verbs allows every verb except vesk.grant; listing vesk.grant still does not
// allow it.
TEST(Allows, ScopeAndVerbs) {
  Grant any{{}, "app", {}, false};
  Grant listed{{}, "", {"edit", "vesk.grant"}, false};
  struct Case {
    // A reference: the two grants above outlive the case array.
    const Grant& g;
    std::string_view address, verb;
    bool allows;
  } cases[] = {
      {any, "app", "note", true},        {any, "app/x", "anything", true},
      {any, "apps", "note", false},      {any, "other", "note", false},
      {any, "app", "vesk.grant", false}, {listed, "x/y", "edit", true},
      {listed, "x", "read", false},      {listed, "vesk", "vesk.grant", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.g.Allows(c.address, c.verb), c.allows) << c.address << " " << c.verb;
  }
}

// An empty inner list lies only within an empty outer list, and vesk.grant lies within a list only
// when that list names it.
TEST(VerbsWithin, Cases) {
  using V = std::vector<std::string>;
  struct Case {
    V inner, outer;
    bool within;
  } cases[] = {
      {{}, {}, true},
      {{"note"}, {}, true},
      {{"vesk.grant"}, {}, false},
      {{}, {"note"}, false},
      {{"a", "c"}, {"a", "b", "c"}, true},
      {{"a", "d"}, {"a", "b", "c"}, false},
      {{"vesk.grant"}, {"note", "vesk.grant"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VerbsWithin(c.inner, c.outer), c.within)
        << testing::PrintToString(c.inner) << " in " << testing::PrintToString(c.outer);
  }
}

}  // namespace
}  // namespace vesk::event
