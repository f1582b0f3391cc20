/*
 * Checks HKDF and HMAC-SHA-256 against Wycheproof JSON vectors and fixed known answers, and checks
 * the keyed-once HmacSha256Key against the one-shot HmacSha256. Each Wycheproof test walks
 * testGroups and then tests, counts every case it runs, and compares that count with the file's
 * numberOfTests, so entries a loop skips cannot pass unnoticed.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include "base/hex.h"
#include "platform/test_vectors.h"

namespace vesk::platform {
namespace {

TEST(Hkdf, Wycheproof) {
  auto doc = wycheproof::Load("hkdf_sha256_test.json");
  ASSERT_TRUE(doc) << doc.error().Message();
  int run = 0;
  for (const json::Value& group : json::Find(*doc, "testGroups")->items) {
    for (const json::Value& t : json::Find(group, "tests")->items) {
      int64_t id = json::Find(t, "tcId")->i;
      auto ikm = wycheproof::Hex(t, "ikm");
      auto salt = wycheproof::Hex(t, "salt");
      auto info = wycheproof::Hex(t, "info");
      auto okm = wycheproof::Hex(t, "okm");
      ASSERT_TRUE(ikm && salt && info && okm) << "tcId " << id;
      // The vector's size becomes out's length, which is the only way Hkdf learns how many bytes
      // to derive.
      Bytes out(static_cast<size_t>(json::Find(t, "size")->i));
      Error err = Hkdf(*ikm, *salt, *info, out);
      // Counted before the invalid branch, so refused cases also add to the total checked against
      // numberOfTests.
      ++run;
      // For an invalid case only the error is required; out's bytes are not compared.
      if (json::Find(t, "result")->text == "invalid") {
        EXPECT_TRUE(err) << "tcId " << id;
        continue;
      }
      ASSERT_FALSE(err) << "tcId " << id << ": " << err.Message();
      EXPECT_EQ(out, *okm) << "tcId " << id;
    }
  }
  EXPECT_EQ(run, json::Find(*doc, "numberOfTests")->i);
}

// The expand step alone, on the pseudorandom key of RFC 5869 test case 1.
TEST(Hkdf, ExpandAlone) {
  Bytes prk = *HexDecode("077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  Bytes out(42);
  ASSERT_FALSE(HkdfExpand(prk, *HexDecode("f0f1f2f3f4f5f6f7f8f9"), out));
  EXPECT_EQ(HexEncode(out),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // One byte past the limit: 255 * 32 + 1 = 8161 against 8160, and the exact error text is
  // checked.
  Bytes too_long(255 * 32 + 1);
  EXPECT_EQ(HkdfExpand(prk, {}, too_long).Message(), "hkdf: 8161 output bytes, at most 8160");
}

TEST(HmacSha256, Wycheproof) {
  auto doc = wycheproof::Load("hmac_sha256_test.json");
  ASSERT_TRUE(doc) << doc.error().Message();
  int run = 0;
  for (const json::Value& group : json::Find(*doc, "testGroups")->items) {
    // tagSize is in bits, so 128 gives 16, and only that prefix of the 32-byte digest is compared
    // with the tag.
    size_t tag_size = static_cast<size_t>(json::Find(group, "tagSize")->i / 8);
    for (const json::Value& t : json::Find(group, "tests")->items) {
      int64_t id = json::Find(t, "tcId")->i;
      auto key = wycheproof::Hex(t, "key");
      auto msg = wycheproof::Hex(t, "msg");
      auto tag = wycheproof::Hex(t, "tag");
      ASSERT_TRUE(key && msg && tag) << "tcId " << id;
      Digest mac = HmacSha256(*key, *msg);
      bool match = Bytes(mac.begin(), mac.begin() + static_cast<ptrdiff_t>(tag_size)) == *tag;
      // A valid vector must match, and a vector with any other result must not.
      EXPECT_EQ(match, json::Find(t, "result")->text == "valid") << "tcId " << id;
      ++run;
    }
  }
  EXPECT_EQ(run, json::Find(*doc, "numberOfTests")->i);
}

TEST(HmacSha256Key, AgreesWithTheOneShotForEachMessage) {
  Bytes key(40, 0x0b);
  Result<HmacSha256Key> k = HmacSha256Key::New(key);
  ASSERT_TRUE(k);
  // All three messages go through the same key in turn, so state that one Sum left in the reused
  // contexts would show as a mismatch in a later one.
  for (std::string msg :
       {"", "object:", "a longer message than one block of sixty-four bytes....."}) {
    EXPECT_EQ(k->Sum(AsBytes(msg)), HmacSha256(key, AsBytes(msg))) << msg;
  }
}

}  // namespace
}  // namespace vesk::platform
