/*
 * Checks HmacSha256 and Pbkdf2Sha256 against Wycheproof JSON vectors, case by case. Each group's
 * tests are decoded from hex, run, and counted. The total must equal the file's numberOfTests, so
 * no case is silently skipped. One more test checks that zero iterations is refused.
 */
#include <gtest/gtest.h>

#include "platform/crypto.h"
#include "platform/wycheproof.h"

namespace vesk::platform {
namespace {

TEST(HmacSha256, Wycheproof) {
  auto doc = wycheproof::Load("hmac_sha256_test.json");
  ASSERT_TRUE(doc) << doc.error().Message();
  int run = 0;
  for (const json::Value& group : json::Find(*doc, "testGroups")->items) {
    // Groups with a 128-bit tag compare the first half of the MAC.
    size_t tag_size = static_cast<size_t>(json::Find(group, "tagSize")->i / 8);
    for (const json::Value& t : json::Find(group, "tests")->items) {
      int64_t id = json::Find(t, "tcId")->i;
      auto key = wycheproof::Hex(t, "key");
      auto msg = wycheproof::Hex(t, "msg");
      auto tag = wycheproof::Hex(t, "tag");
      ASSERT_TRUE(key && msg && tag) << "tcId " << id;
      // Any result text other than "valid" sets want to false, so the truncated MAC must then
      // differ from the tag.
      bool want = json::Find(t, "result")->text == "valid";
      Digest mac = HmacSha256(*key, *msg);
      EXPECT_EQ(ConstantTimeEqual(ByteView(mac).first(tag_size), *tag), want) << "tcId " << id;
      ++run;
    }
  }
  // A count short of numberOfTests shows that some vectors in the file were never exercised.
  EXPECT_EQ(run, json::Find(*doc, "numberOfTests")->i);
}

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
  EXPECT_EQ(run, json::Find(*doc, "numberOfTests")->i);
}

TEST(Pbkdf2Sha256, RefusesZeroRounds) {
  Bytes out(32);
  // An Error that is set converts to true, so this expects Pbkdf2Sha256 to report a failure for 0
  // iterations.
  EXPECT_TRUE(Pbkdf2Sha256(AsBytes("p"), AsBytes("s"), 0, out));
}

}  // namespace
}  // namespace vesk::platform
