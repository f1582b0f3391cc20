/*
 * Quote walks s one rune at a time, keeping printable runes as their original bytes. It escapes
 * the usual controls, backslash and quote by name and other runes by code point, and each byte of
 * invalid UTF-8 separately. IsPrint decides which runes stay.
 */
#include "base/quote.h"

#include <cstdint>
#include <cstdio>

#include <utf8proc.h>

#include "base/utf8.h"

namespace vesk {

// Letters, marks, numbers, punctuation and symbols by the Unicode tables of
// utf8proc, and the ASCII space. Unassigned code points are none of these.
bool IsPrint(char32_t r) {
  // ASCII is decided directly: 0x20 through 0x7E, so controls and DEL are escaped.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if (r > 0x10FFFF) return false;
  utf8proc_category_t c = utf8proc_category(static_cast<utf8proc_int32_t>(r));
  return c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_SO;
}

namespace {

void AppendEscaped(std::string& out, char32_t r) {
  char buf[16];
  if (r < 0x80) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
  } else if (r < 0x10000) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
  }
  out += buf;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    // Only the size-1 error marks a bad byte; a real U+FFFD decodes with size 3 and is treated as
    // a rune.
    if (d.rune == utf8::kRuneError && d.size == 1) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<uint8_t>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    char32_t r = d.rune;
    switch (r) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (IsPrint(r)) {
          out.append(s.substr(i, d.size));
        } else {
          AppendEscaped(out, r);
        }
    }
    i += d.size;
  }
  out += '"';
  return out;
}

}  // namespace vesk
