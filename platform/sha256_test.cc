/*
 * Checks Sha256 on fixed inputs by comparing the hex encoding of each digest with a lowercase
 * expected string.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"
#include "platform/crypto.h"

namespace vesk::platform {
namespace {

// The examples of FIPS 180 for SHA-256.
TEST(Sha256, KnownAnswers) {
  // in is an owning std::string so that the million-byte case can be built at run time.
  struct Case {
    std::string in;
    std::string_view digest;
  } cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    // Only the first 16 input characters are printed on failure, keeping the message short for the
    // million-byte case.
    EXPECT_EQ(HexEncode(Sha256(AsBytes(c.in))), c.digest) << c.in.substr(0, 16);
  }
}

}  // namespace
}  // namespace vesk::platform
