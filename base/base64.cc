/*
 * Converts bytes to and from padded base64 with the standard 64-character alphabet. Encoding packs
 * each three input bytes into 24 bits and writes four 6-bit digits, ending a one- or two-byte tail
 * with '='. Decoding shifts digits into an accumulator and writes bytes each time four positions
 * fill. Padding ends the data, so only CR and LF may follow it, and each failure names a byte
 * offset.
 */
#include "base/base64.h"

namespace vesk {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error Corrupt(size_t at) {
  return Errorf("illegal base64 data at input byte %d", {static_cast<uint64_t>(at)});
}

}  // namespace

std::string Base64Encode(ByteView b) {
  std::string out;
  // Four characters per started group of three: 5 bytes give (5+2)/3*4 = 8, as in "aGVsbG8=".
  out.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= b.size(); i += 3) {
    uint32_t v = b[i] << 16 | b[i + 1] << 8 | b[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = b.size() - i;
  if (rest > 0) {
    // For "hello" the tail "lo" (rest 2) gives "bG8="; a one-byte tail gives two digits and "==".
    uint32_t v = b[i] << 16 | (rest == 2 ? b[i + 1] << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<Bytes> Base64Decode(std::string_view s) {
  Bytes out;
  out.reserve(s.size() / 4 * 3);
  uint32_t acc = 0;
  int have = 0;      // digits in the current quantum
  int padding = 0;   // "=" seen in the current quantum
  size_t pos = 0;
  auto skip_newlines = [&] {
    while (pos < s.size() && (s[pos] == '\r' || s[pos] == '\n')) ++pos;
  };
  while (true) {
    skip_newlines();
    if (pos == s.size()) break;
    // The offset of this character itself, so "aG!s" reports byte 2.
    size_t at = pos;
    char c = s[pos++];
    if (padding > 0) {
      // Only a second "=" may follow the first, and only after two digits.
      if (c != '=' || have != 2) return std::unexpected(Corrupt(at));
      padding = 2;
      have = 4;
    } else if (c == '=') {
      if (have < 2) return std::unexpected(Corrupt(at));
      padding = 1;
      if (have == 3) have = 4;
    } else {
      int v = Value(c);
      if (v < 0) return std::unexpected(Corrupt(at));
      acc = acc << 6 | static_cast<uint32_t>(v);
      ++have;
    }
    if (have == 4) {
      int digits = 4 - padding;
      // Shifts a padded quantum as if zero digits filled the padded places: "bG8=" holds 18 bits,
      // shifted by 6 to 24, and its top two bytes are the data.
      acc <<= 6 * padding;
      out.push_back(static_cast<uint8_t>(acc >> 16));
      if (digits > 2) out.push_back(static_cast<uint8_t>(acc >> 8));
      if (digits > 3) out.push_back(static_cast<uint8_t>(acc));
      if (padding > 0) {
        skip_newlines();
        if (pos != s.size()) return std::unexpected(Corrupt(pos));
        return out;
      }
      acc = 0;
      have = 0;
    } else if (padding == 1 && have == 2) {
      // "xx=" must be followed by a second "=".
      skip_newlines();
      if (pos == s.size()) return std::unexpected(Corrupt(pos));
    }
  }
  if (have != 0) return std::unexpected(Corrupt(s.size()));
  return out;
}

}  // namespace vesk
