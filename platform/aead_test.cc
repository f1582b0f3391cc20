#include "platform/aead.h"

#include <gtest/gtest.h>

#include "platform/test_vectors.h"

namespace vesk::platform {
namespace {

// Only the groups with a 256-bit key, a 96-bit nonce and a 128-bit tag fit the
// adapter (66 vectors). The others are still run, to see that the adapter
// refuses them: New takes only 32-byte keys, and Seal and Open take only
// 12-byte nonces (other lengths go through GHASH, which nothing here uses).
TEST(Aes256Gcm, Wycheproof) {
  auto doc = wycheproof::Load("aes_gcm_test.json");
  ASSERT_TRUE(doc) << doc.error().Message();
  int applied = 0, refused = 0;
  for (const json::Value& group : json::Find(*doc, "testGroups")->items) {
    bool fits = json::Find(group, "keySize")->i == 256 && json::Find(group, "ivSize")->i == 96 &&
                json::Find(group, "tagSize")->i == 128;
    for (const json::Value& t : json::Find(group, "tests")->items) {
      int64_t id = json::Find(t, "tcId")->i;
      auto key = wycheproof::Hex(t, "key");
      auto iv = wycheproof::Hex(t, "iv");
      auto aad = wycheproof::Hex(t, "aad");
      auto msg = wycheproof::Hex(t, "msg");
      auto ct = wycheproof::Hex(t, "ct");
      auto tag = wycheproof::Hex(t, "tag");
      ASSERT_TRUE(key && iv && aad && msg && ct && tag) << "tcId " << id;
      Bytes sealed = *ct;
      sealed.insert(sealed.end(), tag->begin(), tag->end());
      auto gcm = Aes256Gcm::New(*key);
      if (!fits) {
        ++refused;
        if (key->size() != Aes256Gcm::kKeySize) {
          EXPECT_FALSE(gcm) << "tcId " << id;
          continue;
        }
        ASSERT_TRUE(gcm) << "tcId " << id;
        EXPECT_FALSE(gcm->Seal(*iv, *msg, *aad)) << "tcId " << id;
        EXPECT_TRUE(Is(gcm->Open(*iv, sealed, *aad).error(), ErrAuth)) << "tcId " << id;
        continue;
      }
      ++applied;
      ASSERT_TRUE(gcm) << "tcId " << id;
      auto opened = gcm->Open(*iv, sealed, *aad);
      if (json::Find(t, "result")->text == "invalid") {
        EXPECT_TRUE(Is(opened.error(), ErrAuth)) << "tcId " << id;
        continue;
      }
      ASSERT_TRUE(opened) << "tcId " << id;
      EXPECT_EQ(*opened, *msg) << "tcId " << id;
      EXPECT_EQ(*gcm->Seal(*iv, *msg, *aad), sealed) << "tcId " << id;
    }
  }
  EXPECT_EQ(applied, 66);
  EXPECT_EQ(applied + refused, json::Find(*doc, "numberOfTests")->i);
}

}  // namespace
}  // namespace vesk::platform
