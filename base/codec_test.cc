#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/hex.h"
#include "base/quote.h"
#include "base/utf8.h"

namespace vesk {
namespace {

TEST(Quote, Escapes) {
  struct {
    std::string in, want;
  } cases[] = {
      {"VSK2", "\"VSK2\""},
      {std::string("\x00\x01\x7f", 3), "\"\\x00\\x01\\x7f\""},
      {"\xff"
       "a",
       "\"\\xffa\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"\xe2\x80\x8d", "\"\\u200d\""},
      {"\xc2\xa0", "\"\\u00a0\""},
      // Format characters outside the common blocks.
      {"\xe0\xa3\xa2", "\"\\u08e2\""},
      {"\xf0\x9d\x85\xb3", "\"\\U0001d173\""},
      {"\n", "\"\\n\""},
      // Unassigned, private use and separators are escaped; marks, symbols and
      // letters of every plane stand as they are.
      {"\xcd\xb8", "\"\\u0378\""},
      {"\xf1\x80\x80\x80\xf3\xa0\x80\x80", "\"\\U00040000\\U000e0000\""},
      {"\xee\x80\x80\xf4\x8f\xbf\xbf", "\"\\ue000\\U0010ffff\""},
      {"\xe2\x80\xa8\xe3\x80\x80", "\"\\u2028\\u3000\""},
      {"e\xcc\x81 \xf0\x9f\x98\x80 \xf0\xa0\x80\x80",
       "\"e\xcc\x81 \xf0\x9f\x98\x80 \xf0\xa0\x80\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Hex, RoundTripAndErrors) {
  Bytes b = {0x01, 0x23, 0xab, 0xcd};
  EXPECT_EQ(HexEncode(b), "0123abcd");
  EXPECT_EQ(*HexDecode("0123ABcd"), b);
  struct {
    std::string in, want;
  } bad[] = {
      {"0g", "encoding/hex: invalid byte: U+0067 'g'"},
      {"0\xc3\xa9", "encoding/hex: invalid byte: U+00E9 '\xc3\xa9'"},
      // A character that cannot be shown is named by its number alone, and a
      // byte that is no UTF-8 by its value, so the message stays one clean line.
      {"0\n", "encoding/hex: invalid byte: U+000A"},
      {"0\xe2\x80\xa8", "encoding/hex: invalid byte: U+2028"},
      {"0\xff", "encoding/hex: invalid byte: 0xff"},
  };
  for (const auto& c : bad) EXPECT_EQ(HexDecode(c.in).error().Message(), c.want) << c.in;
  EXPECT_EQ(HexDecode("abc").error().Message(), "encoding/hex: odd length hex string");
  EXPECT_EQ(HexDecode("").value(), Bytes{});
}

TEST(Base64, PaddingNewlinesAndErrors) {
  EXPECT_EQ(Base64Encode(ToBytes("hello")), "aGVsbG8=");
  struct {
    std::string in;
    bool ok;
    std::string want;
  } cases[] = {
      {"aGVsbG8=", true, "hello"},   {"aGVs\r\nbG8=", true, "hello"},
      {"aGVsbA==", true, "hell"},    {"", true, ""},
      {"aGVsbG8", false, ""},        {"aGVsbA=", false, ""},
      {"aGVsbA=x", false, ""},       {"aGVs bG8=", false, ""},
      {"aGVsbG8=\n", true, "hello"},
  };
  for (const auto& c : cases) {
    auto r = Base64Decode(c.in);
    EXPECT_EQ(r.has_value(), c.ok) << c.in;
    if (r && c.ok) {
      EXPECT_EQ(std::string(r->begin(), r->end()), c.want) << c.in;
    }
  }
  EXPECT_EQ(Base64Decode("aG!s").error().Message(), "illegal base64 data at input byte 2");
}

TEST(TrimSpace, UnicodeWhiteSpace) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {" \t\n\v\f\rx\r\n", "x"},
      {"\xc2\x85\xc2\xa0x\xe2\x80\x80\xe2\x80\x8a\xe2\x80\xa8\xe2\x80\xa9\xe2\x80\xaf", "x"},
      {"\xe1\x9a\x80\xe2\x81\x9f\xe3\x80\x80x", "x"},
      // Not white space: a zero-width space, a byte-order mark, broken UTF-8.
      {"\xe2\x80\x8bx\xef\xbb\xbf", "\xe2\x80\x8bx\xef\xbb\xbf"},
      {" \x80x\xa0 ", "\x80x\xa0"},
      {" ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8::TrimSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace vesk
