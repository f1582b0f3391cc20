#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"
#include "platform/curve.h"
#include "platform/test_vectors.h"

namespace vesk::platform {
namespace {

TEST(Ed25519Verify, Wycheproof) {
  auto doc = wycheproof::Load("ed25519_test.json");
  ASSERT_TRUE(doc) << doc.error().Message();
  int run = 0;
  for (const json::Value& group : json::Find(*doc, "testGroups")->items) {
    auto pk = wycheproof::Hex(*json::Find(group, "publicKey"), "pk");
    ASSERT_TRUE(pk);
    for (const json::Value& t : json::Find(group, "tests")->items) {
      int64_t id = json::Find(t, "tcId")->i;
      auto msg = wycheproof::Hex(t, "msg");
      auto sig = wycheproof::Hex(t, "sig");
      ASSERT_TRUE(msg && sig) << "tcId " << id;
      bool want = json::Find(t, "result")->text == "valid";
      EXPECT_EQ(Ed25519Verify(*pk, *msg, *sig), want)
          << "tcId " << id << ": " << json::Find(t, "comment")->text;
      ++run;
    }
  }
  EXPECT_EQ(run, json::Find(*doc, "numberOfTests")->i);
}

// Every edge case of the points A and R. RFC 8032 refuses the non-canonical
// encodings, and its cofactorless equation the vectors whose low-order parts
// do not cancel; every low-order point encoded canonically is accepted.
TEST(Ed25519Verify, EdgeCaseVectors) {
  auto doc = testdata::Load("cctv-ed25519/ed25519vectors.json");
  ASSERT_TRUE(doc) << doc.error().Message();
  int accepted = 0;
  for (const json::Value& v : doc->items) {
    int64_t number = json::Find(v, "number")->i;
    auto key = testdata::Hex(v, "key");
    auto sig = testdata::Hex(v, "sig");
    ASSERT_TRUE(key && sig) << "vector " << number;
    std::string flags;
    bool want = true;
    for (const json::Value& flag : json::Find(v, "flags")->items) {
      flags += " " + flag.text;
      want = want && flag.text != "non_canonical_A" && flag.text != "non_canonical_R" &&
             flag.text != "low_order_residue";
    }
    bool got = Ed25519Verify(*key, AsBytes(json::Find(v, "msg")->text), *sig);
    EXPECT_EQ(got, want) << "vector " << number << ":" << flags;
    accepted += got;
  }
  EXPECT_EQ(doc->items.size(), 914u);
  EXPECT_EQ(accepted, 172);
}

// The identity as key and as R, with S = 0, satisfies [S]B = R + [k]A for
// every message; so does S = L, which only the range check refuses, and so
// do the key's other encodings, which only strict decoding refuses.
TEST(Ed25519Verify, IdentityKey) {
  const std::string identity = "01" + std::string(62, '0');
  const std::string zero(64, '0');
  // L = 2^252 + 27742317777372353535851937790883648493, little-endian.
  const std::string l = "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010";
  // The identity as y = p + 1, and as y = 1 with the sign bit of x set.
  const std::string above_p = "ee" + std::string(60, 'f') + "7f";
  const std::string negative_zero = "01" + std::string(60, '0') + "80";
  struct Case {
    const char* name;
    std::string key, sig;
    bool want;
  } cases[] = {
      {"canonical", identity, identity + zero, true},
      {"S = L", identity, identity + l, false},
      {"key with y = p + 1", above_p, identity + zero, false},
      {"key with x = -0", negative_zero, identity + zero, false},
  };
  for (const Case& c : cases) {
    for (std::string_view msg : {"", "event"}) {
      EXPECT_EQ(Ed25519Verify(*HexDecode(c.key), AsBytes(msg), *HexDecode(c.sig)), c.want)
          << c.name << ", message \"" << msg << "\"";
    }
  }
}

TEST(Ed25519Verify, WrongSizes) {
  Bytes key(32, 1), sig(64, 2);
  EXPECT_FALSE(Ed25519Verify(Bytes(31, 1), {}, sig));
  EXPECT_FALSE(Ed25519Verify(key, {}, Bytes(63, 2)));
  EXPECT_FALSE(Ed25519Verify(key, {}, Bytes(65, 2)));
}

}  // namespace
}  // namespace vesk::platform
