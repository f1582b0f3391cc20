/*
 * Checks Pbkdf2Sha256 against every Wycheproof PBKDF2-HMAC-SHA256 vector, sizing the output from
 * dkLen. It also checks that zero iterations is refused.
 */
#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "platform/test_vectors.h"

namespace vesk::platform {
namespace {

TEST(Pbkdf2Sha256, Wycheproof) {
  auto doc = wycheproof::Load("pbkdf2_hmacsha256_test.json");
  ASSERT_TRUE(doc) << doc.error().Message();
  int run = 0;
  for (const json::Value& group : json::Find(*doc, "testGroups")->items) {
    for (const json::Value& t : json::Find(group, "tests")->items) {
      int64_t id = json::Find(t, "tcId")->i;
      auto password = wycheproof::Hex(t, "password");
      auto salt = wycheproof::Hex(t, "salt");
      auto dk = wycheproof::Hex(t, "dk");
      ASSERT_TRUE(password && salt && dk) << "tcId " << id;
      // Every vector is valid: the derived key must match.
      Bytes out(static_cast<size_t>(json::Find(t, "dkLen")->i));
      Error e =
          Pbkdf2Sha256(*password, *salt, static_cast<int>(json::Find(t, "iterationCount")->i), out);
      ASSERT_FALSE(e) << "tcId " << id << ": " << e.Message();
      EXPECT_EQ(out, *dk) << "tcId " << id;
      ++run;
    }
  }
  // Counting each run catches a file whose groups yield fewer tests than it declares.
  EXPECT_EQ(run, json::Find(*doc, "numberOfTests")->i);
}

TEST(Pbkdf2Sha256, RefusesZeroRounds) {
  Bytes out(32);
  // An Error that is set converts to true, so the call must fail when asked for no rounds.
  EXPECT_TRUE(Pbkdf2Sha256(AsBytes("p"), AsBytes("s"), 0, out));
}

}  // namespace
}  // namespace vesk::platform
