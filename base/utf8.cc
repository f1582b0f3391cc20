/*
 * Decodes and checks UTF-8 and trims Unicode white space. DecodeRune rejects bad lead bytes,
 * overlong forms, surrogates and values above U+10FFFF, and always consumes one byte on failure.
 * TrimSpace strips forward with DecodeRune and backward with LastRune. Invalid bytes decode as
 * kRuneError, which is never space, so trimming stops at them.
 */
#include "base/utf8.h"

#include <cstdint>

namespace vesk::utf8 {

namespace {

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+2000 through U+200A; the zero-width space U+200B is excluded.
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The last rune of a non-empty s, decoded from its nearest start byte.
Decoded LastRune(std::string_view s) {
  size_t start = s.size() - 1;
  if (static_cast<unsigned char>(s[start]) < 0x80) return {static_cast<char32_t>(s[start]), 1};
  // A rune has at most four bytes, so the search for its start byte goes back no further than
  // size-4.
  size_t limit = s.size() >= 4 ? s.size() - 4 : 0;
  while (start > limit && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  Decoded d = DecodeRune(s.substr(start));
  // The rune found must end exactly at the end, or the last byte stands alone: in "x\xa0", 'x'
  // ends at 1, not 2.
  if (start + d.size != s.size()) return {kRuneError, 1};
  return d;
}

}  // namespace

Decoded DecodeRune(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  size_t n;
  char32_t r;
  char32_t min;
  // Lead bytes C0 and C1 could only start overlong forms and F5 upward exceeds U+10FFFF, so they
  // fall to the error below.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2, r = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3, r = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4, r = c0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  // A truncated sequence consumes only its lead byte, so decoding resumes at the next byte.
  if (s.size() < n) return {kRuneError, 1};
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return {kRuneError, 1};
    r = (r << 6) | (b(i) & 0x3F);
  }
  // E0 80 80 decodes to 0, below min 0x800, so it is overlong; ED A0 80 gives the surrogate
  // U+D800.
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
  return {r, n};
}

bool Valid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<uint8_t>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = DecodeRune(s.substr(i));
    // A decoded U+FFFD of size 3 is valid text; only the size-1 error marks a failure.
    if (d.rune == kRuneError && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty()) {
    Decoded d = DecodeRune(s);
    if (!IsSpace(d.rune)) break;
    s.remove_prefix(d.size);
  }
  while (!s.empty()) {
    Decoded d = LastRune(s);
    if (!IsSpace(d.rune)) break;
    s.remove_suffix(d.size);
  }
  return s;
}

}  // namespace vesk::utf8
