/*
 * Tests name validation through tables of input texts and the message suffix each should yield
 * after "event: bad name: ", an empty suffix meaning valid. The refused code points are typed out
 * again as an independent copy, and each range's endpoints and neighbours are checked against it.
 * The internal helpers are also tested directly.
 */
#include "event/name.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"
#include "event/name_internal.h"

namespace vesk::event {
namespace {

// The UTF-8 encoding of one code point.
std::string Rune(char32_t r) {
  std::string s;
  utf8::AppendRune(s, r);
  return s;
}

struct NameCase {
  std::string text;
  std::string message;  // empty: valid
};

void ExpectNames(Error (*valid)(std::string_view), const std::vector<NameCase>& cases) {
  for (const NameCase& c : cases) {
    Error e = valid(c.text);
    if (c.message.empty()) {
      EXPECT_FALSE(e) << c.text << ": " << e.Message();
    } else {
      EXPECT_TRUE(Is(e, ErrBadName)) << c.text;
      // Every fault must wrap ErrBadName and carry the shared prefix.
      EXPECT_EQ(e.Message(), "event: bad name: " + c.message) << c.text;
    }
  }
}

TEST(ValidAddress, Cases) {
  // The longest component; c64 + "c" makes 65 bytes.
  std::string c64(64, 'c');
  // Four components of 63 bytes and three slashes make 255 bytes.
  std::string a255 = std::string(63, 'a') + "/" + std::string(63, 'a') + "/" +
                     std::string(63, 'a') + "/" + std::string(63, 'a');
  ASSERT_EQ(a255.size(), 255u);
  // Rune(0xA0), the no-break space, lies outside every refused range, so it is valid.
  ExpectNames(ValidAddress, {
                                {"vesk", ""},
                                {"vesk/x", ""},
                                {"a b/c", ""},
                                {"...", ""},
                                {c64 + "/" + c64, ""},
                                {a255, ""},
                                {Rune(0xA0) + "a", ""},
                                {"", "address length (0)"},
                                {a255 + "a", "address length (256)"},
                                {a255 + "\xff", "address length (256)"},
                                {"x/" + c64 + "c", "address component too long (65)"},
                                {"/a", "empty address component"},
                                {"a/", "empty address component"},
                                {"a//b", "empty address component"},
                                {"/", "empty address component"},
                                {"a/./b", "address component \".\""},
                                {"a/../b", "address component \"..\""},
                                {" a", "leading or trailing space in address component"},
                                {"a/b ", "leading or trailing space in address component"},
                                {"a/ /b", "leading or trailing space in address component"},
                                {"a\tb", "disallowed rune U+0009"},
                                {"a" + Rune(0x200D), "disallowed rune U+200D"},
                                {Rune(0xE0001), "disallowed rune U+E0001"},
                                {Rune(0xFFFD), "disallowed rune U+FFFD"},
                                {"a\xff", "invalid UTF-8"},
                                // The whole text is checked for UTF-8 before any rune.
                                {"\t\xff", "invalid UTF-8"},
                                // Names come before the shape of components.
                                {"/\t", "disallowed rune U+0009"},
                            });
}

TEST(ValidVerb, Cases) {
  ExpectNames(ValidVerb, {
                             {"note", ""},
                             {"vesk.genesis", ""},
                             {"vesk.grant", ""},
                             {"vesk.revoke", ""},
                             {"vesk.merge", ""},
                             {"vesk", ""},
                             {"veskgrant", ""},
                             {std::string(64, 'v'), ""},
                             {"vesk.grants", "unknown reserved verb \"vesk.grants\""},
                             {"vesk.", "unknown reserved verb \"vesk.\""},
                             {"a/b", "\"/\" in verb"},
                             {"", "verb length (0)"},
                             {std::string(64, 'v') + "/", "verb length (65)"},
                             {"a\nb", "disallowed rune U+000A"},
                             {"\xc3", "invalid UTF-8"},
                         });
}

TEST(IsReserved, Prefix) {
  EXPECT_TRUE(IsReserved("vesk."));
  EXPECT_TRUE(IsReserved("vesk.anything"));
  EXPECT_FALSE(IsReserved("vesk"));
  EXPECT_FALSE(IsReserved("Vesk.grant"));
  EXPECT_FALSE(IsReserved(""));
}

// The refused set, typed from the table of refused code points.
constexpr char32_t kRefused[][2] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},
    {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8},
    {0x06EA, 0x06ED}, {0x0711, 0x0711}, {0x0730, 0x074A}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x2069}, {0x20D0, 0x20F0},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xFFFD, 0xFFFD}, {0xE0000, 0xE007F},
};

// A plain membership test that assumes no ordering, used as the oracle for badRune.
bool InTable(char32_t r) {
  for (const auto& range : kRefused) {
    if (r >= range[0] && r <= range[1]) return true;
  }
  return false;
}

// Each endpoint must be refused both by badRune and by validText; the leading "x" keeps the rune
// out of first position.
TEST(BadRune, BothEndsOfEachRangeAndTheirNeighbours) {
  for (const auto& range : kRefused) {
    for (char32_t r : {range[0], range[1]}) {
      EXPECT_TRUE(internal::badRune(r)) << std::hex << uint32_t{r};
      // "x" + Rune(r) keeps the refused rune off the front of the text.
      Error e = internal::validText("x" + Rune(r));
      EXPECT_TRUE(Is(e, ErrBadName)) << std::hex << uint32_t{r};
    }
    // A neighbour is compared with InTable, not assumed allowed, so the check holds even if it
    // falls inside another range.
    for (char32_t r : {range[0] - 1, range[1] + 1}) {
      // For the range starting at 0, range[0] - 1 wraps to the largest char32_t, so it is skipped.
      if (range[0] == 0 && r == range[0] - 1) continue;
      EXPECT_EQ(internal::badRune(r), InTable(r)) << std::hex << uint32_t{r};
    }
  }
  // Points just outside the ranges: 0x2065 sits in the gap between 0x2064 and 0x2066, 0xFFFC and
  // 0xFFFE flank 0xFFFD, 0xE0100 is above the tag range and 0x10FFFF is the highest code point.
  for (char32_t r : {0x20, 0x7E, 0xA0, 0x2065, 0xFFFC, 0xFFFE, 0xE0100, 0x10FFFF}) {
    EXPECT_FALSE(internal::badRune(r)) << std::hex << uint32_t{r};
    EXPECT_FALSE(internal::validText(Rune(r))) << std::hex << uint32_t{r};
  }
}

TEST(KnownReserved, ExactlyFour) {
  for (std::string_view v : {"vesk.genesis", "vesk.grant", "vesk.revoke", "vesk.merge"}) {
    EXPECT_TRUE(internal::knownReserved(v)) << v;
  }
  // Near misses must fail: the match is exact and case-sensitive.
  for (std::string_view v : {"vesk.", "vesk.grants", "vesk.Grant", "vesk.genesi"}) {
    EXPECT_FALSE(internal::knownReserved(v)) << v;
  }
}

}  // namespace
}  // namespace vesk::event
