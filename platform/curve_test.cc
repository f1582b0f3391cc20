/*
 * Tests X25519 against Wycheproof's vectors and by agreement between two fresh key pairs. The
 * Wycheproof test records the tcId of every case X25519 refuses. It allows a refusal only where
 * the result is not "valid" and an acceptance only where it is not "invalid". At the end it
 * requires the refused ids to equal the keys of kRefused exactly, so a case newly refused or newly
 * accepted fails either way.
 */
#include "platform/curve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/test_vectors.h"

namespace vesk::platform {
namespace {

// Vectors that Wycheproof marks "acceptable" and libsodium refuses: each peer
// key is of low order, so the shared secret would be all zeros and carry
// nothing of either private key.
const std::map<int64_t, const char*> kRefused = {
    {32, "public key 0"},
    {33, "public key 1"},
    {63, "low-order point"},
    {64, "low-order point"},
    {65, "low-order point on the twist"},
    {66, "low-order point, non-canonical"},
    {67, "low-order point, non-canonical"},
    {68, "low-order point on the twist, non-canonical"},
    {69, "low-order point"},
    {70, "low-order point"},
    {71, "low-order point on the twist"},
    {72, "low-order point"},
    {73, "low-order point"},
    {74, "low-order point"},
    {75, "low-order point"},
    {76, "low-order point"},
    {77, "low-order point"},
    {78, "low-order point on the twist"},
    {79, "low-order point"},
    {80, "low-order point"},
    {81, "low-order point"},
    {82, "low-order point"},
    {83, "public key 0, non-canonical (p)"},
    {84, "public key 0, non-canonical"},
    {85, "public key 1, non-canonical (p + 1)"},
    {86, "public key 1, non-canonical"},
    {117, "small low-order point from the multiplication edge cases"},
    {118, "small low-order point from the multiplication edge cases"},
    {154, "low-order point on the twist from the multiplication edge cases"},
    {165, "low-order point where D = 0 in the doubling"},
    {166, "low-order point where D = 0 in the doubling"},
};

TEST(X25519, Wycheproof) {
  auto doc = wycheproof::Load("x25519_test.json");
  ASSERT_TRUE(doc) << doc.error().Message();
  int run = 0;
  std::set<int64_t> refused;
  for (const json::Value& group : json::Find(*doc, "testGroups")->items) {
    for (const json::Value& t : json::Find(group, "tests")->items) {
      int64_t id = json::Find(t, "tcId")->i;
      auto priv = wycheproof::Hex(t, "private");
      auto pub = wycheproof::Hex(t, "public");
      auto want = wycheproof::Hex(t, "shared");
      ASSERT_TRUE(priv && pub && want) << "tcId " << id;
      const std::string& result = json::Find(t, "result")->text;
      ++run;
      // A refusal is an Error in the Result; its message is printed if the vector was meant to be
      // valid.
      auto shared = X25519(*priv, *pub);
      if (!shared) {
        refused.insert(id);
        EXPECT_NE(result, "valid") << "tcId " << id << ": " << shared.error().Message();
        continue;
      }
      EXPECT_NE(result, "invalid") << "tcId " << id;
      // The secret's view is copied into Bytes so it can be compared with the vector's bytes.
      EXPECT_EQ(Bytes(shared->view().begin(), shared->view().end()), *want) << "tcId " << id;
    }
  }
  EXPECT_EQ(run, json::Find(*doc, "numberOfTests")->i);
  std::set<int64_t> listed;
  for (const auto& [id, reason] : kRefused) listed.insert(id);
  // Only the ids are compared; the reasons in kRefused are for the reader.
  EXPECT_EQ(refused, listed);
}

TEST(X25519, KeyPairsAgree) {
  auto a = X25519Generate();
  auto b = X25519Generate();
  ASSERT_TRUE(a && b);
  // The public key that X25519Generate returns must be the one X25519Public derives from the same
  // private key.
  EXPECT_EQ(*X25519Public(a->private_key.view()), a->public_key);
  auto ab = X25519(a->private_key.view(), b->public_key);
  auto ba = X25519(b->private_key.view(), a->public_key);
  ASSERT_TRUE(ab && ba);
  // Both sides must derive the same secret, each from its own private key and the other's public
  // key.
  EXPECT_TRUE(std::ranges::equal(ab->view(), ba->view()));
  // Lengths of 31 and 33 bytes are refused by the size checks before any multiplication.
  EXPECT_FALSE(X25519(Bytes(31), b->public_key));
  EXPECT_FALSE(X25519(a->private_key.view(), Bytes(33)));
}

}  // namespace
}  // namespace vesk::platform
