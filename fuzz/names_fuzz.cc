// Address and verb validation against a second, deliberately plain reading of
// the rules: both must agree on every input, and every refusal is a bad name.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "event/name.h"
#include "fuzz/check.h"

using namespace vesk;

namespace {

// The refused code points, as inclusive ranges.
constexpr std::pair<char32_t, char32_t> kRefused[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},
    {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8},
    {0x06EA, 0x06ED}, {0x0711, 0x0711}, {0x0730, 0x074A}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x2069}, {0x20D0, 0x20F0},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xFFFD, 0xFFFD}, {0xE0000, 0xE007F},
};

// Scans the inclusive ranges in turn, so their order does not matter; a one-point range such as
// 0x05BF to 0x05BF refuses just that code point.
bool Refused(char32_t r) {
  for (auto [lo, hi] : kRefused) {
    if (r >= lo && r <= hi) return true;
  }
  return false;
}

// Well-formed UTF-8 (RFC 3629) with no refused code point.
bool GoodText(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Each byte is read as unsigned, so the comparisons against 0x80 and above hold where char is
    // signed.
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t c = b(i);
    size_t n;
    char32_t r;
    if (c < 0x80) {
      n = 1, r = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 2, r = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3, r = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4, r = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut short by the end of the input is refused.
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) return false;
      r = (r << 6) | (b(i + k) & 0x3F);
    }
    // Refuses overlong three- and four-byte forms and values past the Unicode range: E0 80 80
    // decodes to 0, and F4 90 80 80 decodes to 0x110000.
    if ((n == 3 && r < 0x800) || (n == 4 && (r < 0x10000 || r > 0x10FFFF))) return false;
    // UTF-16 surrogate halves are not code points and are refused.
    if (r >= 0xD800 && r <= 0xDFFF) return false;
    if (Refused(r)) return false;
    i += n;
  }
  return true;
}

bool GoodAddress(std::string_view s) {
  // The 255 limit counts bytes, not code points.
  if (s.empty() || s.size() > 255 || !GoodText(s)) return false;
  for (;;) {
    // Splits on '/'. A leading, trailing or doubled slash yields an empty component, which is
    // refused: in "a//b" the second component is empty.
    size_t slash = s.find('/');
    std::string_view c = s.substr(0, slash);
    if (c.empty() || c.size() > 64 || c == "." || c == "..") return false;
    // The space test applies to each component, so "a/ b" is refused.
    if (c.front() == ' ' || c.back() == ' ') return false;
    if (slash == std::string_view::npos) return true;
    s.remove_prefix(slash + 1);
  }
}

bool GoodVerb(std::string_view s) {
  if (s.empty() || s.size() > 64 || !GoodText(s)) return false;
  if (s.find('/') != std::string_view::npos) return false;
  // Any verb outside the "vesk." prefix passes; inside it, only the four listed verbs do.
  if (!s.starts_with("vesk.")) return true;
  return s == "vesk.genesis" || s == "vesk.grant" || s == "vesk.revoke" || s == "vesk.merge";
}

}  // namespace

// The same bytes are checked both as an address and as a verb.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  Error addr = event::ValidAddress(text);
  VESK_CHECK(addr.ok() == GoodAddress(text));
  // Any refusal must carry ErrBadName and no other error.
  VESK_CHECK(addr.ok() || Is(addr, event::ErrBadName));

  Error verb = event::ValidVerb(text);
  VESK_CHECK(verb.ok() == GoodVerb(text));
  VESK_CHECK(verb.ok() || Is(verb, event::ErrBadName));

  // IsReserved must be exactly the "vesk." prefix test, with no other rule.
  VESK_CHECK(event::IsReserved(text) == text.starts_with("vesk."));
  return 0;
}
