/*
 * Tests ID text forms and the zero ID, unsigned bytewise order within and across 64-bit words,
 * parse errors by length and by digit, and reading IDs from JSON.
 */
#include "frame/id.h"

#include <gtest/gtest.h>

#include "tools/testkit/id_json.h"

namespace vesk::frame {
namespace {

// All bytes are zero but byte i, so each order case turns on one position and value alone.
ID WithByte(size_t i, uint8_t v) {
  std::array<uint8_t, 32> b{};
  b[i] = v;
  return ID(b);
}

TEST(ID, TextForms) {
  std::array<uint8_t, 32> b{};
  b[0] = 0x01, b[1] = 0x23, b[2] = 0xab, b[3] = 0xcd;
  ID id(b);
  EXPECT_EQ(id.String(), "0123abcd" + std::string(56, '0'));
  EXPECT_EQ(id.Short(), "0123abcd");
  ID zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.String(), std::string(64, '0'));
  EXPECT_EQ(zero.Short(), "00000000");
  EXPECT_EQ(testkit::MarshalJSON(zero), "\"" + std::string(64, '0') + "\"");
  EXPECT_EQ(*ParseID(std::string(64, '0')), zero);
}

TEST(ID, CompareIsUnsignedBytewise) {
  // 0x80 above 0x7f shows the order is unsigned; signed bytes would put it below.
  EXPECT_EQ(WithByte(0, 0x80).Compare(WithByte(0, 0x7f)), 1);
  EXPECT_EQ(WithByte(31, 1).Compare(WithByte(31, 2)), -1);
  EXPECT_EQ(WithByte(5, 9).Compare(WithByte(5, 9)), 0);
  // An earlier byte decides over a later one, within a word and across words.
  EXPECT_EQ(WithByte(0, 1).Compare(WithByte(7, 0xff)), 1);
  EXPECT_EQ(WithByte(8, 1).Compare(WithByte(15, 0xff)), 1);
  // Bytes 7 and 8 fall in different words of Compare's loop, so the earlier word must decide.
  EXPECT_EQ(WithByte(7, 1).Compare(WithByte(8, 0xff)), 1);
  EXPECT_TRUE(WithByte(31, 1) != WithByte(30, 1));
  EXPECT_TRUE(WithByte(17, 3) == WithByte(17, 3));
}

TEST(ID, ParseErrors) {
  EXPECT_EQ(ParseID("").error().Message(), "id: bad length (0, want 64)");
  EXPECT_EQ(ParseID(std::string(65, 'a')).error().Message(), "id: bad length (65, want 64)");
  // 'g' is not a hex digit, so text of the right length still fails in decoding.
  EXPECT_TRUE(ParseID(std::string(63, 'a') + "g").error().Message().starts_with("id: "));
  // 64 bytes of two-byte characters pass the length test and fail decoding.
  std::string multi;
  for (int i = 0; i < 32; ++i) multi += "\xc3\xa9";
  auto r = ParseID(multi);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Message().starts_with("id: encoding/hex"));
  auto upper = ParseID("ABCDEF" + std::string(58, '0'));
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->String(), "abcdef" + std::string(58, '0'));
}

TEST(ID, UnmarshalJSON) {
  ID id = WithByte(0, 7);
  // A JSON number fails, and id keeps its earlier value.
  EXPECT_TRUE(testkit::UnmarshalJSON("12", id));
  EXPECT_EQ(id, WithByte(0, 7));
  Error e = testkit::UnmarshalJSON("null", id);
  // null fails like empty text, with the length error.
  EXPECT_EQ(e.Message(), "id: bad length (0, want 64)");
  EXPECT_FALSE(testkit::UnmarshalJSON("\"" + std::string(64, 'F') + "\"", id));
  EXPECT_EQ(id.String(), std::string(64, 'f'));
}

}  // namespace
}  // namespace vesk::frame
