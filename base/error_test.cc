/*
 * Checks that errors compare by identity, not text. The empty Error means no error, and %w keeps a
 * sentinel findable through two layers while %v does not. Format handles signs, zero-padded hex,
 * quoting, %% and a missing argument.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Made once, so every Is check below compares against this one node.
const Error kSentinel = Error::New("pkg: sentinel");

TEST(Error, EmptyIsNoError) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_EQ(e.Message(), "");
  EXPECT_TRUE(Is(e, Error()));
  EXPECT_FALSE(Is(e, kSentinel));
}

TEST(Error, WrapKeepsIdentityThroughLayers) {
  Error once = Errorf("%w (tag=%d)", {kSentinel, 7});
  Error twice = Errorf("outer: %w", {once});
  EXPECT_EQ(once.Message(), "pkg: sentinel (tag=7)");
  EXPECT_EQ(twice.Message(), "outer: pkg: sentinel (tag=7)");
  EXPECT_TRUE(Is(twice, kSentinel));
  EXPECT_TRUE(Is(twice, once));
  // Is follows wraps in one direction only: the sentinel does not contain the error that wraps it.
  EXPECT_FALSE(Is(kSentinel, once));
  // Same text is not the same error.
  EXPECT_FALSE(Is(Error::New("pkg: sentinel"), kSentinel));
  // %v and %s insert the text without wrapping.
  EXPECT_FALSE(Is(Errorf("x: %v", {kSentinel}), kSentinel));
}

TEST(Format, Verbs) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Format("%d %d", {-5, 42u}), "-5 42"},
      {Format("0x%02x", {uint8_t{2}}), "0x02"},
      {Format("U+%04X", {0x200Du}), "U+200D"},
      {Format("U+%04X", {0xE0001u}), "U+E0001"},
      {Format("%q", {"a\tb\"\\"}), "\"a\\tb\\\"\\\\\""},
      {Format("%s%%", {"x"}), "x%"},
      {Format("%s", {}), "%!s(MISSING)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace vesk
