/*
 * Validates the addresses and verbs that events carry. validText first checks the whole text is
 * UTF-8, then walks it code point by code point against kRefused. ValidAddress and ValidVerb check
 * length, then the text, then their own shape rules, and return at the first fault, always
 * wrapping ErrBadName.
 */
#include "event/name.h"

#include "base/utf8.h"
#include "event/name_internal.h"

namespace vesk::event {

namespace internal {

namespace {

// An inclusive range of code points.
struct Range {
  char32_t lo, hi;
};

// Control characters, combining marks, invisible and direction-changing
// characters, variation selectors, the byte-order mark, the replacement
// character and tag characters, in ascending order.
constexpr Range kRefused[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD},
    {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x0670, 0x0670}, {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8},
    {0x06EA, 0x06ED}, {0x0711, 0x0711}, {0x0730, 0x074A}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x2069}, {0x20D0, 0x20F0},
    {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xFFFD, 0xFFFD}, {0xE0000, 0xE007F},
};

}  // namespace

// The early return relies on kRefused being ascending and non-overlapping. For U+00A0: 0xA0 is
// above 0x9F, so {0x7F,0x9F} is passed; the next lo, 0x300, exceeds it, so the result is false.
bool badRune(char32_t r) {
  for (const Range& range : kRefused) {
    if (r < range.lo) return false;
    if (r <= range.hi) return true;
  }
  return false;
}

bool knownReserved(std::string_view verb) {
  return verb == kGenesisVerb || verb == kGrantVerb || verb == kRevokeVerb || verb == kMergeVerb;
}

Error validText(std::string_view text) {
  if (!utf8::Valid(text)) return Errorf("%w: invalid UTF-8", {ErrBadName});
  // Valid has already passed, so every lead byte starts a complete sequence and i lands on each
  // boundary.
  for (size_t i = 0; i < text.size();) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    // ASCII is decoded in place; DecodeRune is only called for multi-byte sequences.
    utf8::Decoded d = c < 0x80 ? utf8::Decoded{c, 1} : utf8::DecodeRune(text.substr(i));
    if (badRune(d.rune)) {
      // %04X pads to four hex digits but prints more when needed, as in U+E0001.
      return Errorf("%w: disallowed rune U+%04X", {ErrBadName, static_cast<uint32_t>(d.rune)});
    }
    i += d.size;
  }
  return {};
}

}  // namespace internal

Error ValidAddress(std::string_view text) {
  // Length is checked in bytes before any UTF-8 check, so 255 bytes plus "\xff" report the length.
  if (text.empty() || text.size() > 255) {
    return Errorf("%w: address length (%d)", {ErrBadName, text.size()});
  }
  // The runes are checked before the components, so "/\t" reports the tab, not the empty
  // component.
  if (Error e = internal::validText(text)) return e;
  for (size_t start = 0;;) {
    size_t slash = text.find('/', start);
    // When no slash is left, slash - start is huge and substr stops at the end, giving the last
    // component.
    std::string_view c = text.substr(start, slash - start);
    // Catches a leading slash, a trailing slash and "//".
    if (c.empty()) return Errorf("%w: empty address component", {ErrBadName});
    if (c.size() > 64) {
      return Errorf("%w: address component too long (%d)", {ErrBadName, c.size()});
    }
    // Only exact "." and ".." are refused; "..." is valid.
    if (c == "." || c == "..") return Errorf("%w: address component %q", {ErrBadName, c});
    // c is non-empty here, so front and back are in range.
    if (c.front() == ' ' || c.back() == ' ') {
      return Errorf("%w: leading or trailing space in address component", {ErrBadName});
    }
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

Error ValidVerb(std::string_view text) {
  // The length check comes first, so 64 bytes followed by "/" report length 65, not the slash.
  if (text.empty() || text.size() > 64) {
    return Errorf("%w: verb length (%d)", {ErrBadName, text.size()});
  }
  if (Error e = internal::validText(text)) return e;
  if (text.find('/') != std::string_view::npos) return Errorf("%w: \"/\" in verb", {ErrBadName});
  // "vesk." alone is reserved but not one of the four, so it fails.
  if (IsReserved(text) && !internal::knownReserved(text)) {
    return Errorf("%w: unknown reserved verb %q", {ErrBadName, text});
  }
  return {};
}

// A case-sensitive byte prefix: "vesk" and "Vesk.grant" are not reserved.
bool IsReserved(std::string_view verb) { return verb.starts_with("vesk."); }

}  // namespace vesk::event
